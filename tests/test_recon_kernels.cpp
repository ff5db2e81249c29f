// The decoder's reconstruction kernels: every vector form against the
// plain one, with guard bands around each output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/quant.h"
#include "common/simd.h"
#include "common/transform.h"
#include "helper_seed.h"

using namespace vuro;

#if defined(__x86_64__) || defined(__i386__)
namespace {

// PITCH equals 64 + 2 * MARGIN, so even the widest block, 64 samples, keeps 8 guard entries on
// either side of each row.
constexpr int PITCH = 80, MARGIN = 8;
constexpr uint8_t GUARD = 0xa5;

// Sample planes and levels of one input pattern.
struct inputs_t {
  std::vector<uint8_t> pred = std::vector<uint8_t>(PITCH * 64);
  std::vector<int16_t> res = std::vector<int16_t>(64 * 64);
};

// Patterns 1 to 3 push the sums out of the 8-bit range: 0 + 600 ends above 255, 255 - 600 below 0,
// and pattern 3 mixes both extremes. A range of 32767 also makes 255 + 32767 = 33022, which no
// longer fits in 16 signed bits.
inputs_t make_inputs(int pattern, int range, std::mt19937& rng) {
  std::uniform_int_distribution<int> d(-range, range);
  inputs_t in;
  for (size_t i = 0; i < in.pred.size(); i++) {
    // PITCH is even, so the low bit is row xor column, a checkerboard of 0 and 255.
    const int alt = (int)((i / PITCH) ^ i) & 1;
    in.pred[i] = pattern == 0 ? (uint8_t)rng() : pattern == 1 ? 0 : pattern == 2 ? 255 : (uint8_t)(alt * 255);
  }
  for (size_t i = 0; i < in.res.size(); i++) {
    const int alt = (int)((i / 64) ^ i) & 1;
    in.res[i] = (int16_t)(pattern == 0 ? d(rng) : pattern == 1 ? range : pattern == 2 ? -range : (alt ? range : -range));
  }
  return in;
}

// A w x h block at pitch entries a row, starting MARGIN rows and MARGIN
// entries into buf; every other entry must still be GUARD.
template <typename T>
bool guards_intact(const std::vector<T>& buf, int w, int h, int pitch) {
  const size_t off = (size_t)MARGIN * pitch + MARGIN;
  T g;
  // Filling byte by byte makes the guard fit either entry type: 0xa5 for samples, 0xa5a5 for
  // 16-bit levels.
  std::memset(&g, GUARD, sizeof g);
  for (size_t i = 0; i < buf.size(); i++) {
    // Testing i >= off first matters because i - off is unsigned and would wrap. With pitch 80 and
    // w 4, off is 648: entries 648 to 651 are inside, 652 to 727 are guards, and 728 starts the
    // next row.
    const bool inside = i >= off && (i - off) / pitch < (size_t)h && (i - off) % pitch < (size_t)w;
    if (!inside && buf[i] != g) return false;
  }
  return true;
}

}  // namespace

TEST(ReconKernels, VectorFormsEqualPlain) {
  // The AVX2 kernels are called directly below, so a CPU without them has to leave before the
  // first call.
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "CPU without AVX2";
  const unsigned seed = test_seed("reconstruction kernels");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const recon_dsp_t plain{dequant_area_c, add_residual_c, add_dc_c};
  const recon_dsp_t vec{dequant_area_avx2, add_residual_avx2, add_dc_avx2};
  const int rows = 64 + 2 * MARGIN;
  for (int size : {4, 8, 16, 32, 64})
    for (int pattern = 0; pattern < 4; pattern++)
      for (int range : {600, 32767}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " pattern " << pattern << " range " << range);
        const inputs_t in = make_inputs(pattern, range, rng);
        std::vector<uint8_t> out[2];
        for (int f = 0; f < 2; f++) {
          const recon_dsp_t& k = f ? vec : plain;
          out[f].assign(PITCH * rows, GUARD);
          k.add_residual(out[f].data() + MARGIN * PITCH + MARGIN, PITCH, in.pred.data(), PITCH, in.res.data(), size);
        }
        EXPECT_EQ(out[0], out[1]) << "add_residual";
        // The comparison above already spans the margins; this check adds the case where both
        // forms overwrite the same guard entry.
        EXPECT_TRUE(guards_intact(out[1], size, size, PITCH)) << "add_residual";
        // In place: the prediction is the output.
        for (int f = 0; f < 2; f++) {
          const recon_dsp_t& k = f ? vec : plain;
          out[f].assign(PITCH * rows, GUARD);
          uint8_t* d = out[f].data() + MARGIN * PITCH + MARGIN;
          // Source and destination are the same here, so the prediction has to be in the block's
          // place before the call.
          for (int r = 0; r < size; r++) std::memcpy(d + r * PITCH, in.pred.data() + r * PITCH, size);
          k.add_residual(d, PITCH, d, PITCH, in.res.data(), size);
        }
        EXPECT_EQ(out[0], out[1]) << "add_residual in place";
        for (int f = 0; f < 2; f++) {
          const recon_dsp_t& k = f ? vec : plain;
          out[f].assign(PITCH * rows, GUARD);
          // The DC is the first residual entry: random in pattern 0, +range in pattern 1, -range
          // in patterns 2 and 3.
          k.add_dc(out[f].data() + MARGIN * PITCH + MARGIN, PITCH, in.pred.data(), PITCH, in.res[0], size);
        }
        EXPECT_EQ(out[0], out[1]) << "add_dc " << in.res[0];
        EXPECT_TRUE(guards_intact(out[1], size, size, PITCH)) << "add_dc";
        for (int n : {4, 8, 16}) {
          if (n > size) continue;
          for (int qp : {0, 22, 51}) {
            std::vector<int16_t> deq[2];
            for (int f = 0; f < 2; f++) {
              // Rows here are size entries apart, without side margins, so the start offset can
              // run past a row: at size 4 it is 8 * 4 + 8 = 40, the start of row 10. The fill must
              // stay GUARD repeated in both bytes, or guards_intact fails.
              deq[f].assign((size + 2 * MARGIN) * size, (int16_t)0xa5a5);
              (f ? vec : plain).dequant(in.res.data(), deq[f].data() + MARGIN * size + MARGIN, qp, size, n);
            }
            EXPECT_EQ(deq[0], deq[1]) << "dequant n " << n << " qp " << qp;
            EXPECT_TRUE(guards_intact(deq[1], n, n, size)) << "dequant n " << n << " qp " << qp;
          }
        }
      }
}

// The partial inverse transforms equal the full one on blocks whose
// nonzero levels lie in their corner, and the flat residual of a DC-only
// block equals the full transform's.
TEST(ReconKernels, PartialInverseTransformsEqualFull) {
  const unsigned seed = test_seed("partial inverse transforms");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int simd = 0; simd <= 1; simd++) {
    // Switches the shared kernel table, so the full and the partial transform both run in the
    // chosen form.
    vuro_dsp_init(simd);
    for (int i = 0; i < 5; i++) {
      // The index i also selects the full transform below, so entries 0 to 4 must stay in the
      // order 4, 8, 16, 32, 64.
      const int size = 4 << i;
      for (int k : {1, 4, 8, 16}) {
        if (k > size) continue;
        for (int range : {600, 32767}) {
          std::uniform_int_distribution<int> d(-range, range);
          std::vector<int16_t> c((size_t)size * size, 0);
          for (int r = 0; r < k; r++)
            for (int x = 0; x < k; x++) c[r * size + x] = (int16_t)d(rng);
          std::vector<int16_t> full((size_t)size * size), part((size_t)size * size);
          transform_dsp().inverse[i](c.data(), full.data());
          // The smallest corner passed is 4, so a lone DC goes through as a 4x4 corner.
          inverse_transform_area(c.data(), part.data(), size, k < 4 ? 4 : k);
          EXPECT_EQ(full, part) << "size " << size << " corner " << k << " simd " << simd;
          if (k == 1) {
            for (int16_t v : full) ASSERT_EQ(v, inverse_dc(c[0])) << "size " << size << " dc " << c[0];
          }
        }
      }
    }
  }
  // Leaves the vector setting on for tests that run later in the same process.
  vuro_dsp_init(1);
}
#endif
