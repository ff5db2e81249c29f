#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/simd.h"
#include "common/transform.h"
#include "helper_seed.h"

using namespace vuro;

namespace {

struct tables_t {
  transform_dsp_t plain, vec;
};

// The tables are stored by value because the second vuro_dsp_init call changes what transform_dsp
// reports. The order also leaves the vector kernels selected for later tests.
tables_t both_tables() {
  tables_t t;
  vuro_dsp_init(0);
  t.plain = transform_dsp();
  vuro_dsp_init(1);
  t.vec = transform_dsp();
  return t;
}

// Inputs of a size x size block: random in [lo, hi], the two extremes
// flat, and alternating extremes.
std::vector<std::vector<int16_t>> inputs(int size, int lo, int hi, std::mt19937& rng) {
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<std::vector<int16_t>> v;
  for (int i = 0; i < 4; i++) {
    std::vector<int16_t> b(size * size);
    for (auto& x : b) x = (int16_t)d(rng);
    v.push_back(b);
  }
  v.emplace_back(size * size, (int16_t)hi);
  v.emplace_back(size * size, (int16_t)lo);
  v.emplace_back(size * size, (int16_t)0);
  std::vector<int16_t> alt(size * size);
  // The parity of r ^ c equals that of r + c, so this is a checkerboard of hi and lo.
  for (int r = 0; r < size; r++)
    for (int c = 0; c < size; c++) alt[r * size + c] = (int16_t)(((r ^ c) & 1) ? lo : hi);
  v.push_back(alt);
  return v;
}

// Keeps only the top-left n x n.
std::vector<int16_t> corner(std::vector<int16_t> b, int size, int n) {
  for (int r = 0; r < size; r++)
    for (int c = 0; c < size; c++)
      if (r >= n || c >= n) b[r * size + c] = 0;
  return b;
}

}  // namespace

// An output block between guard bands: the kernels write size x size
// values at data(); the bands before and after must stay untouched.
struct guarded_block_t {
  static constexpr int BAND = 64;
  static constexpr int16_t GUARD = 0x1234;
  std::vector<int16_t> mem;
  int n;
  explicit guarded_block_t(int size) : mem((size_t)(size * size + 2 * BAND), GUARD), n(size * size) {}
  int16_t* data() { return mem.data() + BAND; }
  // Returns a copy without the bands, so the comparison of two blocks does not involve guard
  // values.
  std::vector<int16_t> block() const { return {mem.begin() + BAND, mem.begin() + BAND + n}; }
  bool bands_intact() const {
    for (int i = 0; i < BAND; i++)
      if (mem[(size_t)i] != GUARD || mem[(size_t)(BAND + n + i)] != GUARD) return false;
    return true;
  }
};

TEST(TransformKernels, VectorFormsMatchPlain) {
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "CPU without AVX2";
  const unsigned seed = test_seed("transform kernels");
  std::mt19937 rng(seed);
  const tables_t t = both_tables();
  for (int i = 0; i < 5; i++) {
    const int size = 4 << i;
    for (int fast = 0; fast <= 1; fast++)
      for (const auto& b : inputs(size, -255, 255, rng)) {
        guarded_block_t a(size), v(size);
        t.plain.forward[i](b.data(), a.data(), fast);
        t.vec.forward[i](b.data(), v.data(), fast);
        EXPECT_EQ(a.block(), v.block()) << "forward size " << size << " fast " << fast << " seed " << seed;
        EXPECT_TRUE(a.bands_intact() && v.bands_intact()) << "forward size " << size << " seed " << seed;
      }
    for (int range : {600, 32767})
      for (const auto& c : inputs(size, -range - (range == 32767), range, rng)) {
        guarded_block_t a(size), v(size);
        t.plain.inverse[i](c.data(), a.data());
        t.vec.inverse[i](c.data(), v.data());
        EXPECT_EQ(a.block(), v.block()) << "inverse size " << size << " range " << range << " seed " << seed;
        const std::vector<int16_t> c4 = corner(c, size, 4);
        t.plain.inverse_4x4[i](c4.data(), a.data());
        t.vec.inverse_4x4[i](c4.data(), v.data());
        EXPECT_EQ(a.block(), v.block()) << "inverse 4x4-only size " << size << " range " << range << " seed " << seed;
        const std::vector<int16_t> c8 = corner(c, size, 8);
        t.plain.inverse_8x8[i](c8.data(), a.data());
        t.vec.inverse_8x8[i](c8.data(), v.data());
        EXPECT_EQ(a.block(), v.block()) << "inverse 8x8-only size " << size << " range " << range << " seed " << seed;
        EXPECT_TRUE(a.bands_intact() && v.bands_intact()) << "inverse size " << size << " seed " << seed;
      }
  }
}

// The residuals that drive each frequency's sums to their extremes: +-255
// with the signs of one basis row across and another down (in g x g groups
// for the reduced large transforms), and their negation. The first pass's
// outputs reach their largest magnitudes here, which the vector forms add
// in pairs in 16 bits.
TEST(TransformKernels, ForwardMatchesPlainAtBasisSignExtremes) {
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "CPU without AVX2";
  const tables_t t = both_tables();
  for (int i = 0; i < 5; i++) {
    const int size = 4 << i, q = size < 16 ? size : 16;
    for (int fast = 0; fast <= (size >= 32); fast++) {
      const int g = fast ? size / 16 : 1, n = size / g;
      const int16_t* m = transform_table[__builtin_ctz((unsigned)n) - 2];
      for (int k1 = 0; k1 < q; k1++)
        for (int k2 : {0, k1, q - 1})
          for (int sign : {1, -1}) {
            std::vector<int16_t> b((size_t)(size * size));
            for (int r = 0; r < size; r++)
              for (int c = 0; c < size; c++) {
                const int s = (m[k1 * n + c / g] < 0 ? -1 : 1) * (m[k2 * n + r / g] < 0 ? -1 : 1);
                b[(size_t)(r * size + c)] = (int16_t)(255 * s * sign);
              }
            guarded_block_t a(size), v(size);
            t.plain.forward[i](b.data(), a.data(), fast);
            t.vec.forward[i](b.data(), v.data(), fast);
            ASSERT_EQ(a.block(), v.block()) << "size " << size << " fast " << fast << " rows " << k1 << ", " << k2
                                            << " sign " << sign;
          }
    }
  }
}
