// Distortion kernels of the encoder: every vector form against the plain one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/simd.h"
#include "enc/enc_kernels.h"
#include "helper_seed.h"

using namespace vuro;

#if defined(__x86_64__) || defined(__i386__)
TEST(EncKernels, VectorFormsEqualPlain) {
  const unsigned seed = test_seed("distortion kernels");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const struct {
    const char* name;
    sad_fn plain, vec;
    unsigned cpu;
  } kernels[] = {{"sad sse2", sad_calc_plain, sad_calc_sse2, CPU_SSE2},
                 {"ssd sse2", ssd_calc_plain, ssd_calc_sse2, CPU_SSE2},
                 {"sad avx2", sad_calc_plain, sad_calc_avx2, CPU_AVX2},
                 {"ssd avx2", ssd_calc_plain, ssd_calc_avx2, CPU_AVX2}};
  const char* patterns[] = {"random", "flat", "255 against 0", "0 against 255", "random 0/255",
                            "near equal"};
  // Odd widths and heights reach every tail path; 16 wide takes two rows
  // per step, so odd heights leave one over.
  const int widths[] = {1, 4, 7, 8, 12, 16, 17, 24, 31, 32, 40, 48, 64};
  const int heights[] = {1, 3, 4, 16, 64};
  int tested = 0;
  for (const auto& k : kernels) {
    if (!(cpu_flags() & k.cpu)) continue;
    tested++;
    for (int w : widths)
      for (int h : heights) {
        // Buffers end at the last sample read, so an over-read there trips
        // ASan; before the first row and between the rows lie guard bands
        // of opposite extremes, which any read of them would add to the sum.
        const int astride = w + 3, bstride = w + 13, band = 32;
        std::vector<uint8_t> a_mem(band + (size_t)astride * (h - 1) + w), b_mem(band + (size_t)bstride * (h - 1) + w);
        struct view_t {
          uint8_t* base;
          size_t n;
          uint8_t* begin() { return base; }
          uint8_t* end() { return base + n; }
          uint8_t* data() { return base; }
          size_t size() const { return n; }
          uint8_t& operator[](size_t i) { return base[i]; }
        } a{a_mem.data() + band, a_mem.size() - band}, b{b_mem.data() + band, b_mem.size() - band};
        auto set_bands = [&] {
          for (int i = 0; i < band; i++) a_mem[(size_t)i] = 255, b_mem[(size_t)i] = 0;
          for (int r = 0; r + 1 < h; r++) {
            for (int c = w; c < astride; c++) a[(size_t)(r * astride + c)] = 255;
            for (int c = w; c < bstride; c++) b[(size_t)(r * bstride + c)] = 0;
          }
        };
        for (int p = 0; p < 6; p++) {
          for (auto& v : a) {
            uint32_t r = rng();
            v = p == 0 ? (uint8_t)r : p == 1 ? 77 : p == 2 ? 255 : p == 3 ? 0 : (r & 1) * 255;
          }
          for (size_t i = 0; i < b.size(); i++) {
            uint32_t r = rng();
            int near = a[i % a.size()] + (int)(r % 3) - 1;
            b[i] = p == 0   ? (uint8_t)r
                   : p == 1 ? 77
                   : p == 2 ? 0
                   : p == 3 ? 255
                   : p == 4 ? (r & 1) * 255
                            : (uint8_t)(near < 0 ? 0 : near > 255 ? 255 : near);
          }
          set_bands();
          const int want = k.plain(a.data(), b.data(), astride, bstride, w, h);
          ASSERT_EQ(k.vec(a.data(), b.data(), astride, bstride, w, h), want)
              << k.name << " " << w << "x" << h << " " << patterns[p];
        }
      }
  }
  if (!tested) GTEST_SKIP() << "CPU without vector forms";
}
#endif

TEST(EncKernels, LargestSums) {
  // 64x64 of 255 against 0 through the selected forms.
  std::vector<uint8_t> a(64 * 64, 255), b(64 * 64, 0);
  EXPECT_EQ(sad_calc(a.data(), b.data(), 64, 64, 64, 64), 64 * 64 * 255);
  EXPECT_EQ(ssd_calc(a.data(), b.data(), 64, 64, 64, 64), 64 * 64 * 255 * 255);
  EXPECT_EQ(sad_calc(b.data(), a.data(), 64, 64, 64, 64), 64 * 64 * 255);
}
