// The encoder program's input reader: the YUV4MPEG2 probe on the first
// bytes, then the frames (markers with any parameters, partial frames) as
// the program reads them, from a file and from a stream of the same bytes,
// which must agree. Byte 0 is -skip (0-3), byte 1 the group size choice;
// the rest is the input. Pictures beyond 64x64 are not read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/app_common.h"
#include "apps/enc_options.h"
#include "apps/frame_source.h"
#include "apps/y4m.h"

namespace {

struct read_result_t {
  int probe = 0;
  int64_t frames = 0;
  std::string error;
  std::vector<uint8_t> pixels;
};

read_result_t read_input(const uint8_t* data, size_t size, int skip, int reorder, bool stream) {
  read_result_t r;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return r;
  vuro::app_params params;
  params.width = 16;
  params.height = 8;
  params.skip = skip;
  params.num_reorder_pics = reorder;
  vuro::frame_source_t src;
  if (stream) {
    r.probe = vuro::open_stream_source(&src, f, &params);
  } else {
    r.probe = vuro::probe_y4m_bytes(&params, data, std::min(size, vuro::Y4M_PROBE_BYTES));
    vuro::open_file_source(&src, f);
  }
  const uint64_t area = (uint64_t)params.width * params.height;
  if (r.probe == 0 && params.width % 8 == 0 && params.height % 8 == 0 && area > 0 && area <= 64 * 64) {
    vuro::start_frame_source(&src, &params);
    vuro::app_frame_t frame;
    frame.create((int)params.width, (int)params.height);
    for (int64_t k = skip; k < skip + 64 && vuro::frames_available(&src, k); k++) {
      vuro::read_source_frame(&src, (int)k, &frame);
      r.pixels.insert(r.pixels.end(), frame.data.begin(), frame.data.end());
      r.frames++;
    }
    r.error = src.error;
  }
  std::fclose(f);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int reorder[4] = {0, 1, 3, 15};
  const int skip = data[0] & 3, nrp = reorder[data[1] & 3];
  read_result_t a = read_input(data + 2, size - 2, skip, nrp, false);
  read_result_t b = read_input(data + 2, size - 2, skip, nrp, true);
  if (a.probe != b.probe || a.frames != b.frames || a.error != b.error || a.pixels != b.pixels) {
    std::fprintf(stderr, "file and stream differ: %d %lld '%s' / %d %lld '%s'\n", a.probe, (long long)a.frames,
                 a.error.c_str(), b.probe, (long long)b.frames, b.error.c_str());
    std::abort();
  }
  return 0;
}
