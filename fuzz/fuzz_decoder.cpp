// The decoder through its public API, as the program uses it. Input byte 0
// chooses the run: bit 0 the plain (0) or the vector kernels, bits 1-2 the
// size of the chunks the stream is sent in, bit 3 YUV4MPEG2 output, and
// bits 4-7 = 0 (one input in 16) decode a second time with the other
// kernels and three threads, which must give the same pictures and the
// same end. The rest is
// the stream. Pictures beyond 256x256 and frames beyond the 8th are not
// decoded, so that an execution stays short. The pictures go through the
// program's frame writer and its MD5.
// Seed corpus: fuzz/corpus/fuzz_decoder (streams from make_gen_stream and
// the encoder, behind one choice byte).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/frame_writer.h"
#include "apps/md5.h"
#include "vuro/decoder.h"

namespace {

constexpr int MAX_FRAMES = 8;

struct run_result_t {
  std::string md5;
  int frames = 0;
  int end = 0;  // the last return code
};

run_result_t decode(const uint8_t* data, size_t size, unsigned cpu_mask, size_t chunk, bool y4m, int threads) {
  static FILE* sink = std::fopen("/dev/null", "wb");
  run_result_t r;
  vuro_decoder_settings settings;
  vuro_decoder_default_settings(&settings);
  settings.cpu_mask = cpu_mask;
  settings.threads = threads;
  settings.memory_limit = 64u << 20;
  vuro_decoder* dec = nullptr;
  if (vuro_decoder_open(&dec, &settings) != VURO_OK) std::abort();
  vuro::frame_writer_t out;
  out.file = sink;
  out.y4m = y4m;
  out.use_md5 = true;
  bool begun = false;
  size_t sent = 0;
  for (;;) {
    vuro_picture pic;
    int rc = vuro_decoder_receive_picture(dec, &pic);
    if (rc == VURO_ERROR_AGAIN) {
      if (sent < size) {
        const size_t n = std::min(chunk, size - sent);
        rc = vuro_decoder_send_data(dec, data + sent, n);
        sent += n;
      } else {
        rc = vuro_decoder_send_end(dec);
      }
      if (rc == VURO_OK) continue;
    }
    if (rc == VURO_OK) {
      if (!begun) {
        vuro::begin_output(&out, pic.width, pic.height);
        begun = true;
      }
      vuro::write_output_frame(&out, pic);
      if (++r.frames < MAX_FRAMES) continue;
    }
    r.end = rc;
    break;
  }
  vuro_decoder_close(&dec);
  r.md5 = vuro::md5_hex(&out.md5);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t choice = data[0];
  data++;
  size--;
  // Width and height are the stream's first two 16-bit fields.
  const unsigned width = (unsigned)data[0] << 8 | data[1];
  const unsigned height = (unsigned)data[2] << 8 | data[3];
  if (width * height > 256u * 256u) return 0;
  // Chunks make the decoder retry frames that ran past the data; small
  // ones would make an execution quadratic in the stream length.
  static const size_t chunks[4] = {1u << 30, 1u << 30, 333, 4096};
  const size_t chunk = chunks[(choice >> 1) & 3];
  const bool y4m = (choice >> 3) & 1;
  const unsigned mask = choice & 1 ? VURO_CPU_ALL : 0u;
  run_result_t a = decode(data, size, mask, chunk, y4m, 1);
  if ((choice >> 4) == 0) {
    run_result_t b = decode(data, size, mask ^ VURO_CPU_ALL, chunk, y4m, 3);
    if (a.md5 != b.md5 || a.frames != b.frames || a.end != b.end) {
      std::fprintf(stderr, "one thread and three threads with the other kernels differ: %s %d %d / %s %d %d\n", a.md5.c_str(), a.frames,
                   a.end, b.md5.c_str(), b.frames, b.end);
      std::abort();
    }
  }
  return 0;
}
