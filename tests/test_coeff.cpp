#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/common_block.h"
#include "dec/getbits.h"
#include "dec/read_coeff.h"
#include "enc/putbits.h"
#include "enc/write_coeff.h"

using namespace vuro;

namespace {

const uint16_t* scan_table(int size) {
  return size == 4 ? zigzag16 : (size == 8 ? zigzag64 : zigzag256);
}

// A size x size block from (scan position, level) pairs.
std::vector<int16_t> block_from_scan(int size, const std::vector<std::pair<int, int>>& levels) {
  const int q = size < 16 ? size : 16;
  std::vector<int16_t> b((size_t)size * size, 0);
  for (int r = 0; r < q; r++)
    for (int c = 0; c < q; c++)
      for (const auto& l : levels)
        if (scan_table(q)[r * q + c] == l.first) b[(size_t)r * size + c] = (int16_t)l.second;
  return b;
}

std::string written_bits(const stream_t& s) {
  std::vector<uint8_t> bytes = stream_bytes(&s);
  std::string bits;
  for (int64_t i = 0; i < get_bit_pos(&s); i++) bits += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return bits;
}

std::vector<uint8_t> pack(const std::string& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8 + 8, 0);
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i] == '1') bytes[i / 8] |= (uint8_t)(0x80 >> (i % 8));
  return bytes;
}

// Reads one block from a bit string; returns the bits consumed.
int64_t read_block(const std::string& bits, int16_t* coeff, int size, int type) {
  std::vector<uint8_t> bytes = pack(bits);
  memory_source src(bytes.data(), bytes.size());
  stream_dec_t s;
  initbits_dec(&src, &s);
  read_coeff(&s, coeff, size, type);
  return s.bitcnt;
}

}  // namespace

TEST(CoeffCode, FindCodeTable) {
  struct {
    int run, level, maxrun, type, eob, cn;
  } cases[] = {
      {0, 0, 61, 0, 1, 2},    // end of block, luma
      {0, 0, 61, 1, 1, 0},    // end of block, chroma
      {0, 1, 61, 0, 0, 0},    {1, 1, 61, 0, 0, 1},   {0, 1, 61, 1, 0, 1},
      {1, 1, 61, 1, 0, 2},    {2, 1, 61, 0, 0, 3},   {4, 1, 61, 1, 0, 5},
      {5, 1, 61, 0, 0, 8},    {61, 1, 61, 0, 0, 64},  // last run of level 1
      {0, 2, 61, 0, 0, 6},    {1, 9, 61, 1, 0, 7},   {2, 2, 61, 0, 0, 65},
      {61, 2, 61, 1, 0, 124},                         // largest index 2M+1
      {0, 2, 2, 0, 0, 6},     {2, 2, 0, 0, 0, 8},    // maxrun raised to 4: index run+5
      {1, 1, 0, 1, 0, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_code(c.run, c.level, c.maxrun, c.type, c.eob), c.cn)
        << "run " << c.run << " level " << c.level << " maxrun " << c.maxrun << " type " << c.type;
}

// Each type maps {eob, 0..2M+1} one to one onto 0..2M+2, and find_index
// undoes it.
TEST(CoeffCode, FindCodeIsBijectionAndFindIndexInverts) {
  for (int type = 0; type < 2; type++) {
    for (int m : {0, 3, 4, 5, 6, 7, 15, 62, 255}) {
      const int mr = m < 4 ? 4 : m;
      std::set<int> seen;
      const int eob = find_code(0, 0, m, type, 1);
      seen.insert(eob);
      EXPECT_EQ(find_index(eob, m, type), -1);
      for (int level = 1; level <= 2; level++) {
        for (int run = 0; run <= mr; run++) {
          const int cn = find_code(run, level, m, type, 0);
          seen.insert(cn);
          EXPECT_EQ(find_index(cn, m, type), run + (level > 1 ? mr + 1 : 0))
              << type << " " << m << " " << run << " " << level;
        }
      }
      EXPECT_EQ((int)seen.size(), 2 * mr + 3) << type << " " << m;
      EXPECT_EQ(*seen.begin(), 0);
      EXPECT_EQ(*seen.rbegin(), 2 * mr + 2);
    }
  }
}

// Exact bit patterns; each is also read back.
TEST(CoeffSyntax, KnownBitPatterns) {
  struct {
    const char* what;
    int size, type;
    std::vector<std::pair<int, int>> levels;  // scan position, level
    const char* bits;
  } cases[] = {
      {"luma DC +1", 4, 0, {{0, 1}}, "0101111"},
      {"chroma DC -1", 4, 1, {{0, -1}}, "11"},
      {"chroma DC +2", 4, 1, {{0, 2}}, "0" "001" "0" "1" "1"},
      {"luma 8x8 +3 0 -1", 8, 0, {{0, 3}, {2, -1}}, "0001" "0" "1" "10" "1" "111"},
      {"value 4 switches to table 1", 4, 0, {{0, 4}, {1, 2}}, "00001" "0" "010" "0" "1" "111"},
      {"value 3 keeps table 0", 4, 0, {{0, 3}, {1, 2}}, "0001" "0" "001" "0" "1" "111"},
      {"last at N-1 in run mode", 4, 0, {{0, 1}, {15, 1}}, "010" "1" "0000101" "0"},
      {"last at N-1 in level mode", 4, 0,
       {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1},
        {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, -1}},
       "010010010010010010010010010010010010010010010011"},
      {"maxrun raised to 4", 4, 0, {{0, 1}, {12, 1}, {15, -2}},
       "010" "1" "000110" "0" "00101" "01"},
      {"chroma 16x16 DC +1", 16, 1, {{0, 1}}, "10"},
      {"chroma 64x64 DC -1", 64, 1, {{0, -1}}, "11"},
      {"chroma 8x8 run mode via table 10", 8, 1, {{0, 2}, {2, 1}}, "0" "001" "0" "1" "010" "0" "1"},
      {"chroma 16x16 run mode via table 2", 16, 1, {{0, 2}, {2, 1}},
       "0" "001" "0" "1" "110" "0" "10"},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> block = block_from_scan(c.size, c.levels);
    stream_t s;
    write_coeff(&s, block.data(), c.size, c.type);
    EXPECT_EQ(written_bits(s), c.bits) << c.what;
    std::vector<int16_t> back((size_t)c.size * c.size, 7);
    EXPECT_EQ(read_block(c.bits, back.data(), c.size, c.type), (int64_t)std::string(c.bits).size())
        << c.what;
    EXPECT_EQ(back, block) << c.what;
  }
}

// Many blocks of every size and type in one stream: each reads back
// exactly and consumes the bits its writing took.
TEST(CoeffSyntax, RandomRoundTrips) {
  const unsigned seed = 20261221;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  enum { DENSE, SPARSE, EXTREME, LAST_ONLY, SMALL };
  struct block_t {
    int size, type;
    std::vector<int16_t> coeff;
    int64_t bits;
  };
  std::vector<block_t> blocks;
  stream_t s;
  for (int size : {4, 8, 16, 32, 64}) {
    const int q = size < 16 ? size : 16;
    for (int type = 0; type < 2; type++) {
      for (int pattern = DENSE; pattern <= SMALL; pattern++) {
        for (int rep = 0; rep < 6; rep++) {
          std::vector<int16_t> b((size_t)size * size, 0);
          int raster[256];  // scan position -> row * q + column
          for (int i = 0; i < q * q; i++) raster[scan_table(q)[i]] = i;
          auto at = [&](int pos) -> int16_t& {
            return b[(size_t)(raster[pos] / q) * size + raster[pos] % q];
          };
          for (int pos = 0; pos < q * q; pos++) {
            int v = 0;
            switch (pattern) {
              case DENSE: v = (int)(rng() % 41) - 20; break;
              case SPARSE: v = rng() % 10 ? 0 : (int)(rng() % 7) - 3; break;
              case EXTREME: v = rng() % 3 ? 0 : (rng() & 1 ? 32767 : -32768); break;
              case SMALL: v = rng() % 4 ? 0 : (rng() & 1 ? 1 : -1); break;
              default: break;
            }
            at(pos) = (int16_t)v;
          }
          if (pattern == LAST_ONLY || rep == 0) at(q * q - 1) = (int16_t)(rng() & 1 ? 1 : -2);
          if (rep == 1) at(q * q - 1) = 0;
          int any = 0;
          for (int pos = 0; pos < q * q; pos++) any |= at(pos);
          if (!any) at(0) = 1;
          const int64_t before = get_bit_pos(&s);
          write_coeff(&s, b.data(), size, type);
          blocks.push_back({size, type, b, get_bit_pos(&s) - before});
          bit_counter_t count;
          write_coeff(&count, b.data(), size, type);
          ASSERT_EQ(count.bits, blocks.back().bits) << "size " << size << " type " << type << " pattern " << pattern;
        }
      }
    }
  }
  std::vector<uint8_t> bytes = stream_bytes(&s);
  memory_source src(bytes.data(), bytes.size());
  stream_dec_t r;
  initbits_dec(&src, &r);
  for (size_t i = 0; i < blocks.size(); i++) {
    const block_t& blk = blocks[i];
    std::vector<int16_t> back((size_t)blk.size * blk.size, 5);
    const int64_t before = r.bitcnt;
    read_coeff(&r, back.data(), blk.size, blk.type);
    ASSERT_EQ(r.bitcnt - before, blk.bits) << "block " << i << " size " << blk.size;
    ASSERT_EQ(back, blk.coeff) << "block " << i << " size " << blk.size;
  }
}

// Only the top-left 16x16 of the largest blocks is coded: the writer never
// looks past it and the reader zeroes the rest.
TEST(CoeffSyntax, LargeBlocksCodeOnlyTopLeft16x16) {
  for (int size : {32, 64}) {
    std::vector<int16_t> clean = block_from_scan(size, {{0, 5}, {17, -1}, {255, 2}});
    std::vector<int16_t> noisy = clean;
    for (int r = 0; r < size; r++)
      for (int c = 0; c < size; c++)
        if (r >= 16 || c >= 16) noisy[(size_t)r * size + c] = (int16_t)(r * 7 - c);
    stream_t a, b;
    write_coeff(&a, clean.data(), size, 0);
    write_coeff(&b, noisy.data(), size, 0);
    EXPECT_EQ(written_bits(a), written_bits(b)) << size;
    std::vector<int16_t> back((size_t)size * size, -9);
    read_block(written_bits(b), back.data(), size, 0);
    EXPECT_EQ(back, clean) << size;
  }
}

TEST(CoeffSyntax, AllZeroBlockIsCallerError) {
  std::vector<int16_t> block(64, 0);
  stream_t s;
  try {
    write_coeff(&s, block.data(), 8, 1);
    FAIL() << "no error";
  } catch (const fatal_error& e) {
    EXPECT_STREQ(e.what(), "No coeffs even if cbp nonzero. Exiting.");
  }
}

// Levels beyond 16 bits are kept as their low 16 bits; the run/level
// state still uses the full value (here 65537 is above 1, so the next
// value is read in level mode).
TEST(CoeffSyntax, OversizedLevelsKeepLow16Bits) {
  // Luma 4x4: level 1, zero, then in run mode run 0 with level 65537:
  // code number 6 as VLC 2 number 7, the level as VLC 0 number 131070
  // (6 zeros, then EG0 of 131064: 16 zeros and 131065 in 17 bits). Then a
  // level-mode 1, a zero and end of block.
  std::string lev = std::string(6 + 16, '0');
  for (int i = 16; i >= 0; i--) lev += ((131065u >> i) & 1) ? '1' : '0';
  const std::string bits = "010" "1" "0111" + lev + "010" "1" "111";
  int16_t back[16];
  EXPECT_EQ(read_block(bits, back, 4, 0), (int64_t)bits.size());
  std::vector<int16_t> want = block_from_scan(4, {{0, 1}, {2, 1}, {3, 1}});
  EXPECT_EQ(std::vector<int16_t>(back, back + 16), want);
}

// A damaged stream may carry a run that passes the coded area, which
// only the raised maxrun allows; nothing may be stored past it.
TEST(CoeffSyntax, RunPastCodedAreaIsFatal) {
  struct {
    const char* what;
    int size, type;
    std::string bits;
  } cases[] = {
      // Luma 4x4 at position 13 (maxrun 2 raised to 4): run 3, level 1.
      {"luma run 3 at 13", 4, 0, "010" "1" "000110" "0" "0101" "0"},
      // Chroma 4x4: flag 0, level 1, zero, run 10 level 1 to position 12,
      // then run 4 at 13 (VLC 10 number 5).
      {"chroma run 4 at 13", 4, 1, "0" "010" "1" "0001110" "0" "00110" "0"},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> back((size_t)c.size * c.size);
    try {
      read_block(c.bits, back.data(), c.size, c.type);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const fatal_error& e) {
      EXPECT_STREQ(e.what(), "Coefficient run reaches past the end of the block.") << c.what;
    }
  }
}
