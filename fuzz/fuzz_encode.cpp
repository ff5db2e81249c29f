// The encoder through its public API on tiny pictures (8x8 up to 40x40,
// odd multiples of 8 among them, up to 6 frames) with settings drawn from the input; the
// stream is decoded through the public API and the decoded pictures must
// equal the encoder's reconstructions byte for byte. Bytes 0-11 are the
// settings, the rest the pictures' samples (repeated as needed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "vuro/decoder.h"
#include "vuro/encoder.h"

namespace {

// Packs the three planes without stride padding, so two pictures compare equal whenever their
// visible samples do, whatever their strides.
std::vector<uint8_t> picture_bytes(const vuro_picture& p) {
  std::vector<uint8_t> out;
  for (int c = 0; c < 3; c++) {
    const int w = c ? p.width / 2 : p.width, h = c ? p.height / 2 : p.height;
    for (int y = 0; y < h; y++) out.insert(out.end(), p.planes[c] + (ptrdiff_t)y * p.strides[c], p.planes[c] + (ptrdiff_t)y * p.strides[c] + w);
  }
  return out;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Twelve settings bytes plus at least one sample, since the sample index below is taken modulo
  // num_samples.
  if (size < 13) return 0;
  const uint8_t* b = data;
  vuro_encoder_settings s;
  vuro_encoder_default_settings(&s);
  // Both sizes come from one byte: 7 gives width 8 * (1 + 2) = 24 and height 8 * (1 + 1) = 16.
  s.width = 8u * (1 + b[0] % 5);
  s.height = 8u * (1 + (b[0] / 5) % 5);
  s.qp = b[1] % 52;
  static const int reorder[5] = {0, 1, 3, 7, 15};
  s.num_reorder_pics = reorder[b[2] % 5];
  s.max_num_ref = 1 + (b[2] / 5) % 4;
  // With reordering on, a drawn reference count of 1 is raised to 2.
  if (s.num_reorder_pics && s.max_num_ref < 2) s.max_num_ref = 2;
  s.HQperiod = s.num_reorder_pics ? 1 : 1 + (b[3] & 15);
  s.enable_tb_split = b[4] & 1;
  s.enable_pb_split = (b[4] >> 1) & 1;
  s.enable_bipred = (b[4] >> 2) & 1;
  s.deblocking = (b[4] >> 3) & 1;
  s.clpf = (b[4] >> 4) & 1;
  s.use_block_contexts = (b[4] >> 5) & 1;
  s.rdoq = (b[4] >> 6) & 1;
  s.intra_rdo = (b[4] >> 7) & 1;
  s.max_delta_qp = b[5] & 3;
  s.encoder_speed = (b[5] >> 2) & 3;
  const int sub_gop = s.num_reorder_pics + 1;
  // The period is zero or a whole number of sub-groups: 3 reordered pictures and a high nibble of
  // 2 give 4 * 2 = 8.
  s.intra_period = (b[5] >> 4) == 0 ? 0 : sub_gop * (b[5] >> 4);
  // The remainder 0 to 20 is shifted to an offset of -10 to 10.
  s.dqpI = (int)(b[6] % 21) - 10;
  s.dqpP = (int)(b[7] % 21) - 10;
  s.dqpB = (int)(b[8] % 21) - 10;
  s.mqpP = 0.5f + (float)(b[9] & 15) / 8;
  s.mqpB = 0.5f + (float)(b[9] >> 4) / 8;
  s.lambda_coeffP = (float)(b[10] & 15) / 4;
  s.lambda_coeffB = (float)(b[10] >> 4) / 4;
  s.early_skip_thr = (float)(b[11] & 7) / 2;
  s.cpu_mask = (b[11] & 8) ? VURO_CPU_ALL : 0u;
  // This byte is shared: bits 0-2 are the skip threshold, bit 3 the kernels, and the high nibble
  // gives 1 to 6 frames.
  const int frames = 1 + (b[11] >> 4) % 6;
  s.snrcalc = 0;
  const uint8_t* samples = data + 12;
  const size_t num_samples = size - 12;

  vuro_encoder* enc = nullptr;
  // Drawn settings may be an invalid combination, so a refusal here ends the run without counting
  // as a failure.
  if (vuro_encoder_open(&enc, &s, nullptr, 0) != VURO_OK) return 0;
  std::vector<uint8_t> stream;
  // Keyed by display number because packets can arrive in coding order, while the decoder's
  // pictures are matched in output order.
  std::map<int64_t, std::vector<uint8_t>> recon;  // display number -> picture
  const int w = (int)s.width, h = (int)s.height;
  std::vector<uint8_t> pic_mem((size_t)w * h * 3 / 2);
  size_t pos = 0;
  // Appends the ready packets to the stream and keeps a copy of each frame's reconstruction. Any
  // ending other than "need input" or "finished" aborts.
  auto drain = [&] {
    vuro_packet pk;
    int rc;
    while ((rc = vuro_encoder_receive_packet(enc, &pk)) == VURO_OK) {
      stream.insert(stream.end(), pk.data, pk.data + pk.size);
      if (pk.frame_type != VURO_FRAME_NONE) recon[pk.display_num] = picture_bytes(pk.recon);
    }
    if (rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF) fail(vuro_encoder_last_error(enc));
  };
  // One pass more than there are frames: the last sends a null picture, which flushes the encoder.
  for (int f = 0; f <= frames; f++) {
    vuro_picture pic{};
    if (f < frames) {
      // pos runs on from frame to frame, so short inputs repeat but successive pictures can still
      // differ.
      for (uint8_t& v : pic_mem) v = samples[pos++ % num_samples];
      pic.planes[0] = pic_mem.data();
      pic.planes[1] = pic.planes[0] + w * h;
      pic.planes[2] = pic.planes[1] + w * h / 4;
      pic.strides[0] = w;
      pic.strides[1] = pic.strides[2] = w / 2;
      pic.width = w;
      pic.height = h;
    }
    if (vuro_encoder_send_picture(enc, f < frames ? &pic : nullptr) != VURO_OK) fail(vuro_encoder_last_error(enc));
    drain();
  }
  vuro_encoder_close(&enc);

  vuro_decoder_settings ds;
  vuro_decoder_default_settings(&ds);
  // The exclusive or turns 0 into VURO_CPU_ALL and the reverse, so a mismatch between plain and
  // vector kernels shows up as a picture difference.
  ds.cpu_mask = s.cpu_mask ^ VURO_CPU_ALL;  // the other kernels than the encoder's
  vuro_decoder* dec = nullptr;
  if (vuro_decoder_open(&dec, &ds) != VURO_OK) fail("decoder open");
  if (vuro_decoder_send_data(dec, stream.data(), stream.size()) != VURO_OK || vuro_decoder_send_end(dec) != VURO_OK)
    fail(vuro_decoder_last_error(dec));
  int64_t n = 0;
  for (;;) {
    vuro_picture out;
    int rc = vuro_decoder_receive_picture(dec, &out);
    if (rc == VURO_ERROR_EOF) break;
    if (rc != VURO_OK) fail(vuro_decoder_last_error(dec));
    // The n-th picture out must be display number n; a missing entry fails just as differing
    // samples do.
    auto it = recon.find(n++);
    if (it == recon.end() || it->second != picture_bytes(out)) fail("decoded picture differs from the reconstruction");
  }
  vuro_decoder_close(&dec);
  // The loop catches extra or wrong pictures; this catches an early end of the output.
  if (n != (int64_t)recon.size()) fail("decoded fewer pictures than coded");
  return 0;
}
