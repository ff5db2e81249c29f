// Distortion kernels of the encoder: every vector form against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/common_block.h"
#include "common/simd.h"
#include "enc/enc_kernels.h"
#include "enc/quant_kernels.h"
#include "enc/quantize.h"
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
  const int widths[] = {1, 4, 7, 8, 12, 16, 17, 24, 31, 32, 40, 48, 64, 75};
  const int heights[] = {1, 2, 3, 4, 8, 16, 64};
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

TEST(EncKernels, FourWaySadEqualsFourSads) {
  const unsigned seed = test_seed("four-way sad");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Each form also as its choice for the shape.
  struct form_t {
    const char* name;
    sad_x4_fn fn;
    sad_x4_pick_fn pick;
    unsigned cpu;
  };
  std::vector<form_t> forms = {{"plain", sad_x4_plain, sad_x4_for_plain, 0}};
#if defined(__x86_64__) || defined(__i386__)
  forms.push_back({"sse2", sad_x4_sse2, sad_x4_for_sse2, CPU_SSE2});
  forms.push_back({"avx2", sad_x4_avx2, sad_x4_for_avx2, CPU_AVX2});
#endif
  const int widths[] = {1, 4, 7, 8, 12, 16, 24, 32, 48, 64};
  const int heights[] = {1, 2, 3, 4, 8, 16, 17, 32, 64};
  for (const form_t& f : forms) {
    if (f.cpu && !(cpu_flags() & f.cpu)) continue;
    for (int w : widths)
      for (int h : heights)
        for (int p = 0; p < 4; p++) {
          // One plane holds the four references; it ends at the last sample
          // the farthest one reads, so an over-read trips ASan.
          const int astride = w + 5, bstride = w + 19;
          std::vector<uint8_t> a((size_t)astride * (h - 1) + w), b((size_t)bstride * (h + 2) + w + 7);
          for (auto& v : a) v = p == 1 ? 255 : p == 2 ? 0 : (uint8_t)rng();
          for (auto& v : b) v = p == 1 ? 0 : p == 2 ? 255 : p == 3 ? (uint8_t)(rng() & 1) * 255 : (uint8_t)rng();
          const uint8_t* refs[4] = {b.data(), b.data() + 7, b.data() + bstride + 3, b.data() + 3 * bstride - 12 + 7};
          if (h == 1) refs[3] = b.data() + 5;
          for (int picked = 0; picked <= 1; picked++) {
            int got[6] = {-1, -1, -1, -1, -1, -1};
            (picked ? f.pick(w, h) : f.fn)(a.data(), astride, refs, bstride, w, h, got + 1);
            EXPECT_EQ(got[0], -1) << f.name;
            EXPECT_EQ(got[5], -1) << f.name;
            for (int k = 0; k < 4; k++)
              ASSERT_EQ(got[1 + k], sad_calc_plain(a.data(), refs[k], astride, bstride, w, h))
                  << f.name << (picked ? " for the shape " : " ") << w << "x" << h << " pattern " << p
                  << " reference " << k;
          }
        }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Every block size, the extremes both ways round; the source ends at its
// last sample read and the output lies between guard values.
TEST(EncKernels, ResidualFormsEqualPlain) {
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "CPU without AVX2";
  const unsigned seed = test_seed("residual");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int size : {4, 8, 12, 16, 32, 64})
    for (int p = 0; p < 4; p++) {
      const int stride = size + 9;
      std::vector<uint8_t> orig((size_t)stride * (size - 1) + size), pred((size_t)(size * size));
      for (auto& v : orig) v = p == 1 ? 255 : p == 2 ? 0 : (uint8_t)rng();
      for (auto& v : pred) v = p == 1 ? 0 : p == 2 ? 255 : p == 3 ? (uint8_t)(rng() & 1) * 255 : (uint8_t)rng();
      const size_t n = (size_t)(size * size);
      std::vector<int16_t> want(n + 32, 0x5a5a), got(n + 32, 0x5a5a);
      residual_plain(want.data() + 16, pred.data(), orig.data(), size, stride);
      residual_avx2(got.data() + 16, pred.data(), orig.data(), size, stride);
      ASSERT_EQ(got, want) << size << "x" << size << " pattern " << p;
      for (size_t i = 0; i < n; i++) {
        const size_t r = i / (size_t)size, c = i % (size_t)size;
        ASSERT_EQ(want[16 + i], orig[r * (size_t)stride + c] - pred[i]) << size << " at " << i;
      }
    }
}
#endif

TEST(EncKernels, LargestSums) {
  // 64x64 of 255 against 0 through the selected forms.
  std::vector<uint8_t> a(64 * 64, 255), b(64 * 64, 0);
  EXPECT_EQ(sad_calc(a.data(), b.data(), 64, 64, 64, 64), 64 * 64 * 255);
  // 4096 x 65025 = 266342400, which still fits a 32-bit int.
  EXPECT_EQ(ssd_calc(a.data(), b.data(), 64, 64, 64, 64), 64 * 64 * 255 * 255);
  // The operands swapped: the sum must not depend on which side is larger.
  EXPECT_EQ(sad_calc(b.data(), a.data(), 64, 64, 64, 64), 64 * 64 * 255);
  // The third reference is the block itself, so its result must be 0 between neighbours at the
  // maximum. That shows results are neither mixed up nor carried from one reference to the next.
  const uint8_t* refs[4] = {b.data(), b.data(), a.data(), b.data()};
  int s4[4];
  sad_x4_calc(a.data(), 64, refs, 64, 64, 64, s4);
  EXPECT_EQ(s4[0], 64 * 64 * 255);
  EXPECT_EQ(s4[2], 0);
}

// Requires each vector form to return the same position as the plain one for the same
// coefficients, scan order and threshold amin. The plain form is the yardstick and not in the
// list, so without vector forms the test is skipped.
TEST(EncKernels, QuantLastPositionFormsEqualPlain) {
  const unsigned seed = test_seed("quantiser last position");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  struct form_t {
    const char* name;
    last_pos_fn fn;
    unsigned cpu;
  };
  std::vector<form_t> forms;
#if defined(__x86_64__) || defined(__i386__)
  forms.push_back({"sse4.1", last_pos_sse41, CPU_SSE41});
  forms.push_back({"avx2", last_pos_avx2, CPU_AVX2});
#endif
  int tested = 0;
  for (const form_t& f : forms) {
    if (!(cpu_flags() & f.cpu)) continue;
    tested++;
    for (int qsize : {4, 8, 16}) {
      // The scan table must belong to the block size, as it has one entry per coefficient.
      const uint16_t* scan = qsize == 4 ? zigzag16 : qsize == 8 ? zigzag64 : zigzag256;
      // A stride equal to the size is a packed block; 64 leaves the small block inside a wider
      // one, with other coefficients between its rows that must be ignored.
      for (int stride : {qsize, 64}) {
        // The block ends at its last coefficient, so an over-read trips ASan.
        std::vector<int16_t> c((size_t)stride * (qsize - 1) + qsize);
        // Captures the block by reference, so each call tests what c holds at that moment.
        auto expect_same = [&](int32_t amin, const char* what) {
          ASSERT_EQ(f.fn(c.data(), stride, qsize, scan, amin), last_pos_plain(c.data(), stride, qsize, scan, amin))
              << f.name << " " << qsize << "x" << qsize << " stride " << stride << " amin " << amin << ": " << what;
        };
        for (int round = 0; round < 50; round++) {
          // The three ranges take turns: -32768..32767, then -32..31, then -2..1. The narrow ones
          // make small thresholds fall near the end of the scan or match nothing at all.
          const int range = round % 3 == 0 ? 65536 : round % 3 == 1 ? 64 : 4;
          for (auto& v : c) v = (int16_t)((int)(rng() % (uint32_t)range) - range / 2);
          // Thresholds may exceed what int16_t holds. Only -32768 reaches 32768 in magnitude, and
          // no coefficient reaches 40000.
          for (int32_t amin : {1, 2, 17, 31, 32767, 32768, 40000}) expect_same(amin, "random");
        }
        // One coefficient at each position, just at and just under the threshold.
        for (int r = 0; r < qsize; r++)
          for (int k = 0; k < qsize; k++) {
            std::fill(c.begin(), c.end(), 0);
            // The magnitude 32768 does not fit int16_t, so a form that takes the absolute value in
            // signed 16 bits and lets it wrap would miss this coefficient.
            c[(size_t)(r * stride + k)] = -32768;
            expect_same(32768, "-32768 alone");
            c[(size_t)(r * stride + k)] = 100;
            // Equal to the threshold here and one below it in the next call, so a form that
            // confuses "at least" with "greater than" fails in one of them.
            expect_same(100, "at");
            expect_same(101, "under");
          }
      }
    }
  }
  if (!tested) GTEST_SKIP() << "CPU without vector forms";
}

// Scan-order gather and levels, each vector form against the plain one:
// every block size with its scan, every scan length (so every tail),
// random and small inputs, the 16-bit extremes, and the QPs and offsets of
// intra and inter blocks. Guards after the n outputs must keep their fill.
TEST(EncKernels, QuantLevelsFormsEqualPlain) {
  const unsigned seed = test_seed("quant levels");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
#if defined(__x86_64__) || defined(__i386__)
  struct form_t {
    const char* name;
    quant_levels_fn fn;
    unsigned cpu;
  };
  const form_t forms[] = {{"sse4.1", quant_levels_sse41, CPU_SSE41}, {"avx2", quant_levels_avx2, CPU_AVX2}};
  int tested = 0;
  for (const form_t& f : forms) {
    if (!(cpu_flags() & f.cpu)) continue;
    tested++;
    for (int L = 2; L <= 6; L++) {
      const int size = 4 << (L - 2), qsize = size < 16 ? size : 16;
      const int* off = scan_offset_table(qsize, size);
      std::vector<int16_t> block((size_t)(size * size));
      for (int qp : {0, 5, 22, 37, 51})
        for (int intra = 0; intra <= 1; intra++) {
          const int shift2 = 21 + qp / 6 - L, unit = 1 << (shift2 - 8);
          const int32_t scale = gquant_table[qp % 6], o0 = (intra ? 102 : 51) * unit, o1 = (intra ? 115 : 90) * unit;
          for (int n = 1; n <= qsize * qsize; n += n < 20 ? 1 : 13)
            for (int pattern = 0; pattern < 4; pattern++) {
              for (auto& v : block)
                v = (int16_t)(pattern == 0   ? (int)(int16_t)(uint16_t)rng()
                              : pattern == 1 ? (int)(rng() % 401) - 200
                              : pattern == 2 ? ((rng() & 1) ? -32768 : 32767)
                                             : (int)(rng() % 3) - 1);
              std::vector<int32_t> c_want((size_t)n + 8, 0x5a5a5a5a), q_want(c_want), c_got(c_want), q_got(c_want);
              const int32_t any_want =
                  quant_levels_plain(block.data(), off, c_want.data(), q_want.data(), n, scale, shift2, o0, o1);
              const int32_t any_got = f.fn(block.data(), off, c_got.data(), q_got.data(), n, scale, shift2, o0, o1);
              const auto where = testing::Message() << f.name << " size " << size << " qp " << qp << " intra "
                                                    << intra << " n " << n << " pattern " << pattern;
              ASSERT_EQ(any_got, any_want) << where;
              ASSERT_EQ(c_got, c_want) << where;
              ASSERT_EQ(q_got, q_want) << where;
            }
        }
    }
  }
  if (!tested) GTEST_SKIP() << "CPU without vector forms";
#else
  GTEST_SKIP() << "no vector forms";
#endif
}

// Squares summed modulo 2^32: random blocks, all -32768 (the one wrapping
// pair), all 32767, and the strides of the square and of a 64 block.
TEST(EncKernels, SquareSumFormsEqualPlain) {
  const unsigned seed = test_seed("square sum");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
#if defined(__x86_64__) || defined(__i386__)
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "CPU without AVX2";
  for (int qsize : {4, 8, 16})
    for (int stride : {qsize, 64}) {
      // The block ends at its last coefficient, so an over-read trips ASan.
      std::vector<int16_t> c((size_t)stride * (qsize - 1) + qsize);
      // Pattern 3 mixes -32768 and 32767, so neighbours with and without the wrapping case meet in
      // one block. Pattern 4 uses -3..3, where sums stay small and nothing wraps.
      for (int pattern = 0; pattern < 5; pattern++) {
        for (auto& v : c)
          v = pattern == 0   ? (int16_t)(uint16_t)rng()
              : pattern == 1 ? (int16_t)-32768
              : pattern == 2 ? (int16_t)32767
              : pattern == 3 ? (int16_t)((rng() & 1) ? -32768 : 32767)
                             : (int16_t)((int)(rng() % 7) - 3);
        const uint32_t want = square_sum_plain(c.data(), stride, qsize);
        ASSERT_EQ(square_sum_avx2(c.data(), stride, qsize), want)
            << qsize << "x" << qsize << " stride " << stride << " pattern " << pattern;
        if (pattern == 1) {
          // Checks the plain sum against arithmetic. Each square is 2^30, so 16 of them make 2^34,
          // which is 0 modulo 2^32, and the larger blocks give 0 as well. The product is formed in
          // 64 bits and cut to 32 only at the end.
          ASSERT_EQ(want, (uint32_t)((uint64_t)qsize * (uint64_t)qsize * (1u << 30)));
        }
      }
    }
#else
  GTEST_SKIP() << "no vector forms";
#endif
}

// The four quarters' SSDs: against the whole-block SSD of each quarter,
// plain and vector, with opposite extremes beside each quarter and past the
// block's right edge in the source, which any stray read would add in.
TEST(EncKernels, QuarterSsdEqualsSsdOfEachQuarter) {
  const unsigned seed = test_seed("quarter ssd");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  struct form_t {
    const char* name;
    quarter_ssd_fn fn;
    unsigned cpu;
  };
  std::vector<form_t> forms = {{"plain", quarter_ssd_plain, 0}};
#if defined(__x86_64__) || defined(__i386__)
  forms.push_back({"avx2", quarter_ssd_avx2, CPU_AVX2});
#endif
  for (const form_t& f : forms) {
    if (f.cpu && !(cpu_flags() & f.cpu)) continue;
    for (int size : {8, 16, 32, 64}) {
      const int h = size / 2, ostride = size + 24;
      // Both end at the last sample read, so an over-read trips ASan.
      std::vector<uint8_t> o((size_t)ostride * (size - 1) + size), p((size_t)size * size);
      for (int pattern = 0; pattern < 4; pattern++) {
        for (size_t i = 0; i < o.size(); i++) {
          const bool inside = (int)(i % ostride) < size;
          const uint32_t r = rng();
          o[i] = !inside ? 255 : pattern == 0 ? (uint8_t)r : pattern == 1 ? 255 : pattern == 2 ? 0 : (uint8_t)(r & 1) * 255;
        }
        for (auto& v : p) {
          const uint32_t r = rng();
          v = pattern == 0 ? (uint8_t)r : pattern == 1 ? 0 : pattern == 2 ? 255 : (uint8_t)(r & 2 ? 255 : 0);
        }
        uint32_t got[6] = {7, 7, 7, 7, 7, 7};
        f.fn(o.data(), ostride, p.data(), size, got + 1);
        EXPECT_EQ(got[0], 7u) << f.name;
        EXPECT_EQ(got[5], 7u) << f.name;
        for (int k = 0; k < 4; k++) {
          const int oy = (k >> 1) * h, ox = (k & 1) * h;
          const uint32_t want = (uint32_t)ssd_calc_plain(o.data() + oy * ostride + ox, p.data() + oy * size + ox,
                                                         ostride, size, h, h);
          EXPECT_EQ(got[1 + k], want) << f.name << " size " << size << " quarter " << k << " pattern " << pattern;
        }
      }
    }
  }
}
