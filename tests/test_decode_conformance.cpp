// Streams of random decisions decode to exactly the video their generator
// reconstructed, for every combination of the sequence switches.
#include <gtest/gtest.h>

#include <string>

#include "common/simd.h"
#include "tests/helper_stream_gen.h"

using namespace vuro_test;

namespace {

// Names the seed, size and switches of a failing stream so that it can be generated again. Text
// beyond the buffer is cut off, not written past its end.
std::string describe(const gen_params& p) {
  const auto& s = p.seq;
  char buf[200];
  snprintf(buf, sizeof(buf),
           "%dx%d seed %u pb %d tb %d deblock %d clpf %d ctx %d bipred %d refs %d dqp %d reorder %d",
           s.width, s.height, p.seed, s.pb_split_enable, s.tb_split_enable, s.deblocking, s.clpf,
           s.use_block_contexts, s.enable_bipred, s.max_num_ref, s.max_delta_qp,
           s.num_reorder_pics);
  return buf;
}

// First differing byte as frame, plane and sample, for a readable failure.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                             int width, int height) {
  size_t frame = (size_t)width * height * 3 / 2;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    if (a[i] == b[i]) continue;
    // With 64x64 frames of 6144 bytes, byte 11000 is in frame 1 at offset 4856. That lies between
    // 4096 and 5120, so in U, at 760 within the plane: row 23, column 24 of 32.
    size_t f = i / frame, o = i % frame, luma = (size_t)width * height;
    const char* plane = o < luma ? "Y" : o < luma * 5 / 4 ? "U" : "V";
    size_t po = o < luma ? o : (o - luma) % (luma / 4);
    int w = o < luma ? width : width / 2;
    return "frame " + std::to_string(f) + " plane " + plane + " row " + std::to_string(po / w) +
           " col " + std::to_string(po % w) + ": " + std::to_string(a[i]) + " vs " +
           std::to_string(b[i]);
  }
  // Reached when the shorter output is a prefix of the longer one, or when both are equal.
  return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
}

// A failed assertion leaves only this function, so callers that loop must ask HasFatalFailure
// before going on.
void expect_conforms(const gen_params& p) {
  SCOPED_TRACE(describe(p));
  gen_stream g = generate_stream(p);
  // Two empty videos would compare equal, so an empty one is refused first.
  ASSERT_GT(g.frames_out, 0);
  decode_result d = decode_in_memory(g.bytes);
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.yuv.size(), g.yuv.size()) << first_difference(d.yuv, g.yuv, p.seq.width, p.seq.height);
  ASSERT_TRUE(d.yuv == g.yuv) << first_difference(d.yuv, g.yuv, p.seq.width, p.seq.height);
}

// The kernel choice outlasts the test, so the destructor puts the plain kernels back even when an
// assertion returns early.
struct dsp_guard {
  ~dsp_guard() { vuro::vuro_dsp_init(0); }
};

}  // namespace

TEST(DecodeConformance, EveryFlagCombinationAndSize) {
  const struct {
    int width, height, frames;
  } sizes[] = {{64, 64, 6},  {72, 40, 6}, {200, 104, 4},
               {176, 144, 3}, {8, 8, 4},   {40, 72, 4}};  // the last two: no whole superblock
  for (const auto& s : sizes) {
    // Counting up to the mask reaches every combination only while its flags fill the low bits
    // without gaps.
    for (unsigned flags = 0; flags <= GEN_ALL_FLAGS; flags++) {
      gen_params p;
      // Widths differ between the sizes, so each stream gets its own seed: width 72 with flags 5
      // gives 72005.
      p.seed = 1000 * s.width + flags;
      p.seq = gen_sequence(s.width, s.height, flags, p.seed);
      p.num_frames = s.frames;
      expect_conforms(p);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Longer runs through the frame order: groups of 16, up to 17 buffers of
// references, reference entries naming old frames.
TEST(DecodeConformance, LongGroups) {
  for (uint32_t seed = 1; seed <= 6; seed++) {
    gen_params p;
    p.seed = seed;
    p.seq = gen_sequence(64, 64, GEN_ALL_FLAGS, seed);
    // Set after gen_sequence, whose result replaces the whole header. Odd seeds get groups of 16,
    // even ones groups of 8, and 33 frames are two groups of 16 and one more.
    p.seq.num_reorder_pics = seed % 2 ? 15 : 7;
    p.seq.max_num_ref = 4;
    p.num_frames = 33;
    expect_conforms(p);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The generator runs the plain kernels, the decoder the vector ones.
TEST(DecodeConformance, VectorKernelsDecodeAlike) {
  dsp_guard restore;
  for (uint32_t seed = 1; seed <= 8; seed++) {
    gen_params p;
    p.seed = seed;
    // Seeds 1 to 8 give the flag sets 7, 14, 21 and so on up to 56.
    p.seq = gen_sequence(200, 104, seed * 7 % 64, seed);
    p.num_frames = 4;
    // Needed in every round, because the round before left the vector kernels switched on. The
    // generator must finish before the switch below.
    vuro::vuro_dsp_init(0);
    gen_stream g = generate_stream(p);
    vuro::vuro_dsp_init(1);
    decode_result d = decode_in_memory(g.bytes);
    SCOPED_TRACE(describe(p));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_TRUE(d.yuv == g.yuv) << first_difference(d.yuv, g.yuv, 200, 104);
  }
}

// 720 rows are 11 superblocks of 64 and 16 rows over, so the bottom superblocks are cut by the
// picture edge.
TEST(DecodeConformance, LargePicture) {
  for (unsigned flags : {0u, (unsigned)GEN_ALL_FLAGS}) {
    gen_params p;
    p.seed = 77 + flags;
    p.seq = gen_sequence(1280, 720, flags, p.seed);
    p.seq.num_reorder_pics = 0;
    p.num_frames = 2;
    expect_conforms(p);
    if (::testing::Test::HasFatalFailure()) return;
  }
}
