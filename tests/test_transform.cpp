/*
 * Checks the forward and inverse transforms against direct matrix products written out here, and
 * the matrices against literal rows, a cosine rule and their symmetry. forward_formula and
 * inverse_formula compute the expected blocks in 64-bit sums from the same transform_table.
 * for_each_form selects the plain and then the vector kernels through vuro_dsp_init, which changes
 * state shared by the whole program, and runs the same comparison on each. Further tests cover the
 * clamp between the passes, flat blocks, ignored coefficients and the classes of check_nz_area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/common_block.h"
#include "common/simd.h"
#include "common/transform.h"

using namespace vuro;

namespace {

const int kSizes[] = {4, 8, 16, 32, 64};

// Coefficients kept per side: a block has at most 16 x 16 of them, so sizes 32 and 64 keep only
// the low frequencies.
int qsize(int size) { return size < 16 ? size : 16; }

// M[k][n] of the size-point matrix, straight from the table.
int mat(int size, int k, int n) { return transform_table[log2i((uint32_t)size) - 2][k * size + n]; }

// The forward formula as a plain matrix product, 64-bit sums.
std::vector<int> forward_formula(const std::vector<int16_t>& block, int size, int fast) {
  // The first shift is log2 of the size and the second is 5 more, so for size 4 they are 2 and 7.
  // They grow with the size to keep the output scale the same for all sizes.
  int q = qsize(size), p = size, s1 = (int)log2i((uint32_t)size), s2 = s1 + 5;
  std::vector<long long> x(size * size);
  for (int i = 0; i < size * size; i++) x[i] = block[i];
  // The fast form first sums g x g groups into a 16 x 16 block and then uses the 16-point matrix.
  // Sums of 4 or 16 samples are 2 or 4 bits larger, so the first shift rises from 4 to 6 or 8.
  // Sizes below 32 ignore the flag.
  if (fast && size >= 32) {
    int g = size / 16;
    p = 16;
    s1 = size == 32 ? 6 : 8;
    s2 = 9;
    std::vector<long long> red(256, 0);
    for (int r = 0; r < size; r++)
      for (int c = 0; c < size; c++) red[(r / g) * 16 + c / g] += block[r * size + c];
    x = red;
  }
  std::vector<long long> t(q * p);
  for (int k = 0; k < q; k++)
    for (int r = 0; r < p; r++) {
      long long s = 0;
      for (int c = 0; c < p; c++) s += mat(p, k, c) * x[r * p + c];
      // Half the divisor is added before the shift to round. A flat block of 255 at size 4 gives
      // 64 * 4 * 255 >> 2 = 16320, the bound checked below, which leaves the intermediate values
      // well inside 16 bits.
      t[k * p + r] = (s + (1 << (s1 - 1))) >> s1;
      EXPECT_LE(std::llabs(t[k * p + r]), 16320);
    }
  std::vector<int> out(q * q);
  for (int k = 0; k < q; k++)
    for (int k2 = 0; k2 < q; k2++) {
      long long s = 0;
      for (int r = 0; r < p; r++) s += mat(p, k2, r) * t[k * p + r];
      // k is the horizontal frequency from the first pass and k2 the vertical one. t holds one
      // line per k, so writing to row k2, column k puts the result back in row-major order.
      out[k2 * q + k] = (int)((s + (1 << (s2 - 1))) >> s2);
    }
  return out;
}

// The inverse formula, reading only the top-left q x q.
std::vector<int> inverse_formula(const std::vector<int16_t>& coeff, int size) {
  int q = qsize(size);
  std::vector<long long> t(size * q);
  for (int c = 0; c < q; c++)
    for (int r = 0; r < size; r++) {
      long long s = 0;
      // Coefficients lie at a pitch of size even though only q columns are read, whereas t is
      // packed at a pitch of q.
      for (int k = 0; k < q; k++) s += mat(size, k, r) * coeff[k * size + c];
      long long v = (s + 64) >> 7;
      // The clamp is part of the defined result: the second pass takes 16-bit input, and an
      // unclamped reference would differ for large coefficients.
      t[r * q + c] = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    }
  std::vector<int> out(size * size);
  for (int r = 0; r < size; r++)
    for (int c = 0; c < size; c++) {
      long long s = 0;
      for (int k = 0; k < q; k++) s += mat(size, k, c) * t[r * q + k];
      // No clamp is needed here. With at most 16 terms, matrix entries up to 91 and 16-bit inputs,
      // the result stays near 16 * 91 * 32768 / 4096 = 11648.
      out[r * size + c] = (int)((s + 2048) >> 12);
    }
  return out;
}

// Residual fixtures: random, the two flat extremes and a +-255 checkerboard
// (all energy in the highest frequencies).
std::vector<std::vector<int16_t>> residual_cases(int size, std::mt19937& rng) {
  std::uniform_int_distribution<int> d(-255, 255);
  std::vector<std::vector<int16_t>> cases;
  for (int i = 0; i < 3; i++) {
    std::vector<int16_t> b(size * size);
    for (auto& v : b) v = (int16_t)d(rng);
    cases.push_back(b);
  }
  cases.emplace_back(size * size, (int16_t)255);
  cases.emplace_back(size * size, (int16_t)-255);
  std::vector<int16_t> chk(size * size);
  for (int r = 0; r < size; r++)
    for (int c = 0; c < size; c++) chk[r * size + c] = (int16_t)(((r + c) & 1) ? -255 : 255);
  cases.push_back(chk);
  return cases;
}

}  // namespace

TEST(TransformMatrix, EqualsCoreMatricesAndConstructionRule) {
  const int m4[4][4] = {{64, 64, 64, 64}, {83, 36, -36, -83}, {64, -64, -64, 64}, {36, -83, 83, -36}};
  const int m8[8][8] = {{64, 64, 64, 64, 64, 64, 64, 64},     {89, 75, 50, 18, -18, -50, -75, -89},
                        {83, 36, -36, -83, -83, -36, 36, 83}, {75, -18, -89, -50, 50, 89, 18, -75},
                        {64, -64, -64, 64, 64, -64, -64, 64}, {50, -89, 18, 75, -75, -18, 89, -50},
                        {36, -83, 83, -36, -36, 83, -83, 36}, {18, -50, 75, -89, 89, -75, 50, -18}};
  // Only the first half of each odd row is listed; the second half is its mirror image with the
  // sign flipped.
  const int r16_1[8] = {90, 87, 80, 70, 57, 43, 25, 9};
  const int r32_1[16] = {90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4};
  const int r32_3[16] = {90, 82, 67, 46, 22, -4, -31, -54, -73, -85, -90, -88, -78, -61, -38, -13};
  for (int k = 0; k < 4; k++)
    for (int n = 0; n < 4; n++) EXPECT_EQ(g1mat_hevc[k][n], m4[k][n]);
  for (int k = 0; k < 8; k++)
    for (int n = 0; n < 8; n++) EXPECT_EQ(g2mat_hevc[k][n], m8[k][n]);
  for (int n = 0; n < 8; n++) {
    EXPECT_EQ(g3mat_hevc[1][n], r16_1[n]);
    EXPECT_EQ(g3mat_hevc[1][15 - n], -r16_1[n]);
  }
  for (int n = 0; n < 16; n++) {
    EXPECT_EQ(g4mat_hevc[1][n], r32_1[n]);
    EXPECT_EQ(g4mat_hevc[1][31 - n], -r32_1[n]);
    EXPECT_EQ(g4mat_hevc[3][n], r32_3[n]);
    EXPECT_EQ(g4mat_hevc[3][31 - n], -r32_3[n]);
  }
  // Smaller matrices are rows 0, 32/N, ... of the 32-point one; the 64-point
  // even rows repeat the 32-point rows.
  for (int size : {4, 8, 16, 32})
    for (int k = 0; k < size; k++)
      for (int n = 0; n < size; n++) {
        // For size 4, row k = 1 is row 8 of the 32-point matrix and row 16 of the 64-point one,
        // each cut to its first 4 columns.
        EXPECT_EQ(mat(size, k, n), g4mat_hevc[k * 32 / size][n]) << size << " " << k << " " << n;
        EXPECT_EQ(g5mat_hevc[2 * k * 32 / size][n], mat(size, k, n));
      }
  // The odd entries of the first column follow the cosine, bar two.
  for (int m = 1; m < 64; m += 2) {
    // The rule rounds 64 * sqrt(2) * cos(m * pi / 128). It gives 90 for m = 1 and 15 for m = 57,
    // while the table holds 91 and 16, hence the two exceptions.
    int want = (int)std::lround(64 * std::sqrt(2.0) * std::cos(m * M_PI / 128));
    if (m == 1) want = 91;
    if (m == 57) want = 16;
    EXPECT_EQ(g5mat_hevc[m][0], want) << m;
  }
  // Rows are symmetric (even k) or antisymmetric (odd k).
  for (int k = 0; k < 64; k++)
    for (int n = 0; n < 32; n++) EXPECT_EQ(g5mat_hevc[k][63 - n], (k & 1 ? -1 : 1) * g5mat_hevc[k][n]);
}

// Runs body once with the plain kernels and once with the vector ones.
template <typename F>
void for_each_form(F body) {
  for (int simd = 0; simd <= 1; simd++) {
    vuro_dsp_init(simd);
    body(simd);
  }
  // Leaves the vector kernels selected, so later tests do not depend on which form ran last.
  vuro_dsp_init(1);
}

TEST(Transform, ForwardMatchesFormula) {
  const unsigned seed = 12345;
  std::mt19937 rng(seed);
  for_each_form([&](int simd) {
    for (int size : kSizes)
      for (int fast = 0; fast <= 1; fast++)
        for (const auto& block : residual_cases(size, rng)) {
          const int q = qsize(size);
          // The fill value shows whether transform writes outside the top-left q x q, which it
          // must leave alone for sizes 32 and 64.
          std::vector<int16_t> coeff(size * size, (int16_t)0x5a5a);
          transform(block.data(), coeff.data(), size, fast);
          std::vector<int> want = forward_formula(block, size, fast);
          // Mismatches are counted so that a bad block gives one message with its size, form and
          // seed instead of one for each sample.
          int bad = 0;
          for (int r = 0; r < size; r++)
            for (int c = 0; c < size; c++) {
              int got = coeff[r * size + c];
              int exp = (r < q && c < q) ? want[r * q + c] : 0x5a5a;  // outside untouched
              bad += got != exp;
            }
          EXPECT_EQ(bad, 0) << "size " << size << " fast " << fast << " simd " << simd << " seed " << seed;
        }
  });
}

TEST(Transform, InverseMatchesFormula) {
  const unsigned seed = 777;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> full(-32768, 32767), small(-600, 600);
  for_each_form([&](int simd) {
    for (int size : kSizes) {
      // Full-range inputs hit the clamp; small ones are typical levels; the
      // 4x4-only ones take the reduced path of 8x8 and 16x16.
      for (int kind = 0; kind < 4; kind++) {
        // Bit 0 of kind picks full-range or small values, and kinds 2 and 3 fill only the 4 x 4
        // corner. The rest stays zero.
        std::vector<int16_t> coeff(size * size, 0);
        for (int r = 0; r < size; r++)
          for (int c = 0; c < size; c++) {
            if (kind >= 2 && (r >= 4 || c >= 4)) continue;
            coeff[r * size + c] = (int16_t)(kind & 1 ? full(rng) : small(rng));
          }
        std::vector<int16_t> block(size * size, 0);
        inverse_transform(coeff.data(), block.data(), size);
        std::vector<int> want = inverse_formula(coeff, size);
        int bad = 0;
        for (int i = 0; i < size * size; i++) bad += block[i] != want[i];
        EXPECT_EQ(bad, 0) << "size " << size << " kind " << kind << " simd " << simd << " seed " << seed;
      }
    }
  });
}

TEST(Transform, VerticalPassClampOn4x4) {
  int16_t coeff[16] = {32767, 0, 0, 0, 32767};
  int16_t block[16];
  inverse_transform(coeff, block, 4);
  // Row 0 sums to (64 + 83) * 32767, which is about 37631 after the first shift and is clamped to
  // 32767; the second pass then gives 512. Without the clamp it would be 588. Row 3 uses 64 - 83 =
  // -19 and gives -76.
  const int rows[4] = {512, 400, 112, -76};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(block[r * 4 + c], rows[r]) << r << " " << c;
}

TEST(Transform, FlatBlockRoundTrip) {
  for (int size : kSizes)
    for (int v : {255, -255, 1, -7})
      for (int fast = 0; fast <= 1; fast++) {
        std::vector<int16_t> block(size * size, (int16_t)v), coeff(size * size, 0), back(size * size);
        transform(block.data(), coeff.data(), size, fast);
        const int q = qsize(size);
        // Both passes together scale a flat block by 128, so 255 becomes 32640 and just fits 16
        // bits. Going back, 32640 * 64 >> 7 = 16320 and 16320 * 64 >> 12 = 255, so the round trip
        // is exact.
        EXPECT_EQ(coeff[0], 128 * v) << size << " " << fast;
        int nonzero = 0;
        for (int r = 0; r < q; r++)
          for (int c = 0; c < q; c++) nonzero += (r || c) && coeff[r * size + c];
        EXPECT_EQ(nonzero, 0) << size << " " << fast;
        inverse_transform(coeff.data(), back.data(), size);
        EXPECT_EQ(back, block) << size << " " << v;
      }
}

TEST(Transform, InverseIgnoresCoefficientsOutside16x16) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> d(-2000, 2000);
  for (int size : {32, 64}) {
    std::vector<int16_t> coeff(size * size, 0), noisy;
    for (int r = 0; r < 16; r++)
      for (int c = 0; c < 16; c++) coeff[r * size + c] = (int16_t)d(rng);
    noisy = coeff;
    // noisy differs from coeff only outside the corner, so equal outputs show that those positions
    // are not read.
    for (int r = 0; r < size; r++)
      for (int c = 0; c < size; c++)
        if (r >= 16 || c >= 16) noisy[r * size + c] = (int16_t)d(rng);
    std::vector<int16_t> a(size * size), b(size * size);
    inverse_transform(coeff.data(), a.data(), size);
    inverse_transform(noisy.data(), b.data(), size);
    EXPECT_EQ(a, b) << size;
  }
}

TEST(Transform, CheckNzAreaClasses) {
  struct nz_case_t {
    int size, row, col, want;  // row -1: all zero
  };
  // The class is the smallest corner holding all nonzero values. An all-zero block counts as DC
  // only. A 4x4 block with more than the DC reports COEFF_ALL, while a full 8x8 block reports
  // COEFF_8x8_ONLY.
  const nz_case_t cases[] = {
      {16, -1, 0, COEFF_DC_ONLY}, {16, 0, 0, COEFF_DC_ONLY},  {16, 3, 3, COEFF_4x4_ONLY},
      {16, 4, 0, COEFF_8x8_ONLY}, {16, 7, 7, COEFF_8x8_ONLY}, {16, 0, 8, COEFF_ALL},
      {16, 15, 15, COEFF_ALL},    {8, 0, 1, COEFF_4x4_ONLY},  {8, 4, 0, COEFF_8x8_ONLY},
      {8, 7, 7, COEFF_8x8_ONLY},  {4, -1, 0, COEFF_DC_ONLY},  {4, 0, 0, COEFF_DC_ONLY},
      {4, 1, 0, COEFF_ALL},
  };
  for (const auto& t : cases) {
    std::vector<int16_t> coeff(t.size * t.size, 0);
    if (t.row >= 0) coeff[t.row * t.size + t.col] = -3;
    EXPECT_EQ(check_nz_area(coeff.data(), t.size), t.want) << t.size << " " << t.row << " " << t.col;
  }
  // The DC plus a coefficient inside 4x4 is still 4x4-only.
  std::vector<int16_t> coeff(64, 0);
  coeff[0] = 5;
  coeff[2 * 8 + 1] = 1;
  EXPECT_EQ(check_nz_area(coeff.data(), 8), COEFF_4x4_ONLY);
}
