#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "common/common_block.h"
#include "common/quant.h"
#include "common/transform.h"
#include "enc/putbits.h"
#include "enc/quantize.h"
#include "enc/write_coeff.h"
#include "helper_seed.h"

using namespace vuro;

namespace {

const uint16_t* scan_for(int size) { return size == 4 ? zigzag16 : size == 8 ? zigzag64 : zigzag256; }

// Places values given in scan order into a size x size block.
std::vector<int16_t> from_scan(std::initializer_list<int> scan, int size) {
  const int q = size < 16 ? size : 16;
  std::vector<int16_t> block(size * size, 0);
  std::vector<int> s(scan);
  s.resize(q * q, 0);
  for (int r = 0; r < q; r++)
    for (int c = 0; c < q; c++) block[r * size + c] = (int16_t)s[scan_for(q)[r * q + c]];
  return block;
}

std::vector<int> to_scan(const std::vector<int16_t>& block, int size) {
  const int q = size < 16 ? size : 16;
  std::vector<int> s(q * q);
  for (int r = 0; r < q; r++)
    for (int c = 0; c < q; c++) s[scan_for(q)[r * q + c]] = block[r * size + c];
  return s;
}

struct quant_case_t {
  const char* what;
  int frame_type, chroma, rdoq;
  std::initializer_list<int> in, want;  // scan order, missing entries 0
};

void check_case(const quant_case_t& t, int qp) {
  std::vector<int16_t> coeff = from_scan(t.in, 4), coeffq(16, (int16_t)0x7777);
  int cbp = quantize(coeff.data(), coeffq.data(), qp, 4, t.frame_type, t.chroma, t.rdoq);
  std::vector<int> want(t.want);
  want.resize(16, 0);
  EXPECT_EQ(to_scan(coeffq, 4), want) << t.what;
  bool any = false;
  for (int v : want) any |= v != 0;
  EXPECT_EQ(cbp, any ? 1 : 0) << t.what;
}

}  // namespace

// All at QP 22 on 4x4 blocks, where one step is 256.
TEST(Quantize, ScalarRulesAtQp22) {
  const quant_case_t cases[] = {
      {"trailing 160 fails the last-position test", I_FRAME, 0, 0, {300, 0, 0, 160}, {1}},
      {"rewrite sets the zero before 600", I_FRAME, 0, 0, {300, 100, 50, 0, 0, 600}, {1, 0, 0, 1, 0, 2}},
      {"rewrite lowers 500 to 1", I_FRAME, 0, 0, {300, 100, 50, 0, 0, 500}, {1, 0, 0, 0, 0, 1}},
      {"rewrite picks the larger zero", I_FRAME, 0, 0, {300, 100, 50, 0, -40, 600}, {1, 0, 0, 0, -1, 2}},
      {"inter last-position test drops 230", P_FRAME, 0, 0, {300, 0, 0, 230}, {1}},
      {"inter keeps 290", B_FRAME, 0, 0, {300, 0, 0, 290}, {1, 0, 0, 1}},
      {"inter zero offset", P_FRAME, 0, 0, {300, 200, 300}, {1, 0, 1}},
      {"intra zero offset", I_FRAME, 0, 0, {300, 200, 300}, {1, 1, 1}},
      {"inter level offset", P_FRAME, 0, 0, {420}, {1}},
      {"intra level offset", I_FRAME, 0, 0, {420}, {2}},
      {"chroma keeps the zero offset", I_FRAME, 1, 0, {400}, {1}},
      {"chroma 300 0 0 230", I_FRAME, 1, 0, {300, 0, 0, 230}, {1, 0, 0, 1}},
      {"signs follow the coefficients", I_FRAME, 0, 0, {-300, 0, -700}, {-1, 0, -3}},
      {"chroma rewrite may start at the DC", I_FRAME, 1, 0, {0, 0, 600}, {1, 0, 2}},
      {"luma rewrite never starts at the DC", I_FRAME, 0, 0, {0, 0, 600}, {0, 0, 2}},
      {"nothing passes", I_FRAME, 0, 0, {100, 50, -200}, {}},
  };
  for (const auto& t : cases) check_case(t, 22);
}

TEST(Quantize, LargeBlocksCodeOnlyTheTopLeft16x16) {
  // 32x32 at QP 22: one step is 32.
  std::vector<int16_t> coeff(32 * 32, 0), coeffq(32 * 32, (int16_t)0x7777);
  coeff[1] = 64;             // row 0, column 1
  coeff[16] = 3000;          // row 0, column 16: not a coefficient
  coeff[15 * 32 + 15] = 40;  // last scan position
  EXPECT_EQ(quantize(coeff.data(), coeffq.data(), 22, 32, I_FRAME, 0, 0), 1);
  EXPECT_EQ(coeffq[1], 2);
  EXPECT_EQ(coeffq[15 * 32 + 15], 1);
  int untouched = 0;
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) untouched += (r >= 16 || c >= 16) && coeffq[r * 32 + c] == 0x7777;
  EXPECT_EQ(untouched, 32 * 32 - 256);
}

TEST(Quantize, RateDistortionStep) {
  // 4x4 at QP 22 unless noted: one bit costs 7365, one step squared is 65536.
  const quant_case_t cases[] = {
      {"keeps large levels", I_FRAME, 0, 1, {2000, -1500, 900, 700}, {8, -6, 3, 3}},
      {"lone 1 at position 1 costs more than its distortion", I_FRAME, 0, 1, {0, 220}, {}},
      // Stopping after a level-mode 1 is priced with the end-of-block bits
      // alone; with the zero level the writer sends, the empty block would win.
      {"lone DC 1 is priced without the closing zero", I_FRAME, 0, 1, {220}, {1}},
      {"chroma trailing 1 after level-mode ones", I_FRAME, 1, 1, {300, 300, 0, 0, 0, 220}, {1, 1}},
      {"empty block does not lower the minimum, so the lone DC wins",
       I_FRAME,
       1,
       1,
       {130, 160, 160, 230},
       {1}},
  };
  for (const auto& t : cases) check_case(t, 22);
  // At QP 49 a level of 6 reconstructs to 34560; taken as 16 bits the
  // distortion would be huge and the block would be dropped.
  check_case({"reconstruction in 32 bits", I_FRAME, 0, 1, {32640}, {6}}, 49);
}

TEST(Quantize, RateDistortionDropsCostlyTrailingOne) {
  // 16x16 luma: a lone 1 at scan position 200 needs a 20-bit run symbol.
  std::vector<int16_t> coeff(256, 0), plain(256), rd(256);
  coeff[0] = 640;
  int r200 = 0, c200 = 0;
  for (int i = 0; i < 256; i++)
    if (zigzag256[i] == 200) r200 = i / 16, c200 = i % 16;
  coeff[r200 * 16 + c200] = 60;
  EXPECT_EQ(quantize(coeff.data(), plain.data(), 22, 16, I_FRAME, 0, 0), 1);
  EXPECT_EQ(plain[0], 10);
  EXPECT_EQ(plain[r200 * 16 + c200], 1);
  EXPECT_EQ(quantize(coeff.data(), rd.data(), 22, 16, I_FRAME, 0, 1), 1);
  EXPECT_EQ(rd[0], 10);
  EXPECT_EQ(rd[r200 * 16 + c200], 0);
}

TEST(Dequantize, ScalesAndWrapsTo16Bits) {
  struct deq_case_t {
    int level, qp, size, want;
  };
  const deq_case_t cases[] = {
      {1, 22, 4, 256}, {-1, 22, 4, -256}, {6, 49, 4, -30976}, {-6, 49, 4, 30976},
      {3, 22, 64, 48}, {-3, 22, 64, -48}, {5, 0, 8, 50},      {0, 51, 16, 0},
      // A level of 2 in a 4x4 block at qp 0..5 is the scale itself.
      {2, 0, 4, 40},   {2, 1, 4, 45},     {2, 2, 4, 51},      {2, 3, 4, 57},
      {2, 4, 4, 64},   {2, 5, 4, 72},
  };
  for (const auto& t : cases) {
    std::vector<int16_t> coeff(t.size * t.size, (int16_t)t.level), rcoeff(t.size * t.size, 0);
    dequantize(coeff.data(), rcoeff.data(), t.qp, t.size);
    int bad = 0;
    for (int16_t v : rcoeff) bad += v != t.want;  // every entry is scaled
    EXPECT_EQ(bad, 0) << t.level << " qp " << t.qp << " size " << t.size << " got " << rcoeff[0];
  }
  EXPECT_EQ(dequant_level(6, 49, 4), 34560);  // the 32-bit value, before storage
}

TEST(Reconstruct, ClipsAndKeepsStride) {
  const int16_t block[4] = {-300, 300, 5, -40};
  const uint8_t pred[4] = {40, 40, 40, 40};
  uint8_t rec[2 * 3];
  for (auto& v : rec) v = 77;
  reconstruct_block(block, pred, rec, 2, 3);
  const uint8_t want[6] = {0, 255, 77, 45, 0, 77};
  for (int i = 0; i < 6; i++) EXPECT_EQ(rec[i], want[i]) << i;
}


// The table behind quantizes_to_zero answers as the bound does, on both
// sides of every threshold and across the whole range of sums.
TEST(Quantize, ZeroTableAnswersAsTheBound) {
  std::mt19937 rng(test_seed("Quantize.ZeroTableAnswersAsTheBound"));
  int both = 0;
  for (int size : {4, 8, 16, 32, 64})
    for (int fast : {0, 1, 2})
      for (int qp = 0; qp < 52; qp++)
        for (int ftype : {I_FRAME, P_FRAME, B_FRAME}) {
          // The bound holds up to the limit and fails past it.
          const int64_t lo = zero_ssd_limit(size, fast, qp, ftype);
          std::vector<int64_t> points = {0, 1, lo - 1, lo, lo + 1, lo + 2, (int64_t)UINT32_MAX};
          for (int k = 0; k < 8; k++) points.push_back((int64_t)rng());
          for (int64_t p : points) {
            if (p < 0 || p > (int64_t)UINT32_MAX) continue;
            const uint32_t ssd = (uint32_t)p;
            ASSERT_EQ(quantizes_to_zero(ssd, size, fast, qp, ftype), quantizes_to_zero_bound(ssd, size, fast, qp, ftype))
                << "size " << size << " fast " << fast << " qp " << qp << " frame type " << ftype << " ssd " << ssd;
          }
          both += lo >= 0 && lo < (int64_t)UINT32_MAX;
        }
  EXPECT_GT(both, 100);  // thresholds inside the range, not only all or nothing
}

// The shortcut that skips the transform of a small residual: wherever it
// says nothing is left to code, the transform and the quantiser agree, for
// every size, both transform forms, both offset sets and QPs across the
// range, on random residuals at the threshold's scale and on the shapes
// that put all energy in one coefficient (flat, one basis row, a spike).
TEST(Quantize, ZeroBoundHoldsWhereItSkipsTheTransform) {
  std::mt19937 rng(test_seed("Quantize.ZeroBoundHoldsWhereItSkipsTheTransform"));
  int skipped = 0, coded_near = 0;
  for (int size : {4, 8, 16, 32, 64}) {
    for (int fast : {0, 1}) {
      for (int qp : {0, 7, 22, 32, 44, 51}) {
        for (int ftype : {I_FRAME, P_FRAME}) {
          for (int trial = 0; trial < 40; trial++) {
            std::vector<int16_t> res(size * size), coeff(size * size), q(size * size, 0);
            const int amp = 1 + (int)(rng() % (unsigned)(trial < 30 ? 2 + qp : 255));
            const int shape = trial % 5;
            for (int r = 0; r < size; r++)
              for (int c = 0; c < size; c++) {
                int v;
                switch (shape) {
                  case 0: v = amp; break;                                    // flat
                  case 1: v = (c < size / 2) == (r < size / 2) ? amp : -amp; break;  // one low row of each pass
                  case 2: v = r == 0 && c == 0 ? amp * 4 : 0; break;          // spike
                  default: v = (int)(rng() % (2u * (unsigned)amp + 1)) - amp; break;
                }
                res[r * size + c] = (int16_t)clip3(-255, 255, v);
              }
            uint32_t ssd = 0;
            for (int16_t v : res) ssd += (uint32_t)(v * v);
            transform(res.data(), coeff.data(), size, fast);
            const int cbp = quantize(coeff.data(), q.data(), qp, size, ftype, 0, 0);
            if (quantizes_to_zero(ssd, size, fast, qp, ftype)) {
              skipped++;
              ASSERT_EQ(cbp, 0) << "size " << size << " fast " << fast << " qp " << qp << " shape " << shape
                                << " amp " << amp;
            } else if (!cbp) {
              coded_near++;
            }
          }
        }
      }
    }
  }
  // Both sides of the bound are reached.
  EXPECT_GT(skipped, 500);
  EXPECT_GT(coded_near, 0);
}

// The side quantize reports is that of the smallest top-left square holding
// every nonzero level, which the reconstruction limits itself to; the length
// it reports is the one the coefficient writer counts for the levels.
TEST(Quantize, SideHoldsEveryLevel) {
  std::mt19937 rng(test_seed("Quantize.SideHoldsEveryLevel"));
  int sides_seen = 0;
  for (int size : {4, 8, 16, 32, 64})
    for (int chroma : {0, 1})
      for (int rdoq : {0, 1})
        for (int trial = 0; trial < 60; trial++) {
          const int q = size < 16 ? size : 16;
          std::vector<int16_t> coeff((size_t)size * size, 0), out((size_t)size * size, 0);
          const int amp = trial % 3 == 0 ? 4000 : trial % 3 == 1 ? 300 : 40;
          const int reach = 1 + (int)(rng() % (unsigned)q);  // levels only in a reach x reach corner
          for (int r = 0; r < reach; r++)
            for (int c = 0; c < reach; c++)
              if (rng() % 3 == 0) coeff[(size_t)r * size + c] = (int16_t)((int)(rng() % (2u * amp + 1)) - amp);
          int side = -1, bits = -1;
          const int qp = (int)(rng() % 52);
          const int cbp = quantize(coeff.data(), out.data(), qp, size, trial & 1 ? I_FRAME : P_FRAME, chroma, rdoq,
                                   &side, &bits);
          bit_counter_t count;
          if (cbp) write_coeff(&count, out.data(), size, chroma);
          ASSERT_EQ(bits, cbp ? count.bits : 0) << "size " << size << " chroma " << chroma << " rdoq " << rdoq
                                               << " trial " << trial;
          int want = 0;
          for (int r = 0; r < q; r++)
            for (int c = 0; c < q; c++)
              if (out[(size_t)r * size + c]) want = std::max(want, std::max(r, c) + 1);
          ASSERT_EQ(side, want) << "size " << size << " chroma " << chroma << " rdoq " << rdoq << " trial " << trial;
          ASSERT_EQ(cbp, want > 0);
          sides_seen += want > 1;
        }
  EXPECT_GT(sides_seen, 100);
}
