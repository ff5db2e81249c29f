/*
 * Checks the block-level bit syntax in both directions: the writers turn a write_data_t into bits,
 * and the decoder turns bits back into modes, vectors and coefficients. Table-driven tests hold
 * literal bit strings, and several of them feed the same string to the reader, so a mistake shared
 * by writer and reader still shows. RandomRoundTrip sends generated blocks through both sides and
 * compares records, bit counts and statistics. A block starts with its super-mode code or a single
 * bit, and the tests consume that part and set di.mode before calling read_block. Writer and
 * reader take their options from separate structs that must agree: max_num_tb_part 2, for example,
 * goes with tb_split_enable 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/block_syntax.h"
#include "common/mvpred.h"
#include "dec/read_bits.h"
#include "enc/putbits.h"
#include "enc/write_bits.h"
#include "enc/write_coeff.h"
#include "tests/helper_syntax.h"

using namespace vuro;
using namespace vuro_test;

namespace {

// Only the two fields that the tested codes react to can be chosen. An index of 4 or more rotates
// the super-mode codes of the larger blocks here, while -1, 0 and 3 keep the plain order. A cbp of
// 0 exchanges pattern code numbers 0 and 1, and -1 does not.
block_context_t context_of(int index, int cbp) {
  block_context_t c;
  c.split = 0;
  c.cbp = (int8_t)cbp;
  c.mode = -1;
  c.size = -1;
  c.index = (int8_t)index;
  return c;
}

// A P-frame write record with nothing coded.
write_data_t base_data(block_mode_t mode, int size, int num_ref, block_context_t* ctx,
                       cbp_t* cbp, int16_t* y = nullptr, int16_t* u = nullptr,
                       int16_t* v = nullptr) {
  write_data_t wd;
  // Zeroes the vectors, predictor, reference indices, split choice and QP fields, so a test sets
  // just what it is about. Zero vectors against a zero predictor are what give the "11" per vector
  // in the expected strings.
  std::memset(&wd, 0, sizeof(wd));
  wd.mode = mode;
  wd.size = (uint8_t)size;
  wd.frame_type = P_FRAME;
  wd.num_ref = num_ref;
  wd.num_skip_vec = 1;
  // A maximum of 1 keeps the partition code and the transform split value out of the stream. Tests
  // that want them raise these to 4 and 2.
  wd.max_num_pb_part = 1;
  wd.max_num_tb_part = 1;
  wd.num_intra_modes = 4;
  // The record keeps pointers to the context, the cbp and the planes, so the caller's variables
  // must outlive it, and values stored in them later are still seen by write_block.
  wd.block_context = ctx;
  wd.cbp = cbp;
  wd.coeffq_y = y;
  wd.coeffq_u = u;
  wd.coeffq_v = v;
  return wd;
}

// One plane's coefficients as the decoder uses them: the entries inside
// each transform block's nonzero square (read_block leaves the rest
// unwritten), zero elsewhere; quarters of a split at k * (size/2)^2.
std::vector<int16_t> used_coeffs(const int16_t* c, const uint8_t nz[4], int size, bool split) {
  std::vector<int16_t> out((size_t)size * size, 0);
  const int parts = split ? 4 : 1, t = split ? size / 2 : size;
  // Block k starts at k * t * t and has rows of t entries. For a split 16x16 plane t is 8, so
  // quarter 1 starts at entry 64. An nz of 0 copies nothing and leaves that block zero.
  for (int k = 0; k < parts; k++)
    for (int r = 0; r < nz[k]; r++)
      for (int x = 0; x < nz[k]; x++) out[k * t * t + r * t + x] = c[k * t * t + r * t + x];
  return out;
}

std::string super_mode_bits(const write_data_t& wd) {
  test_writer w;
  write_super_mode(w.get(), &wd);
  return w.bit_string();
}

}  // namespace

// Super-mode codes both ways: written bits, and what the reader
// makes of them.
TEST(SuperMode, CodesBothWays) {
  // A code is its number in zeros closed by a 1, and the largest number drops the 1. At 16x16 with
  // four references and no bipred, inter reference 3 is number 7 and also the largest, hence seven
  // zeros; with bipred number 8 exists, so the same mode needs its closing 1. Sizes number the
  // modes differently: 8x8 has no split entry, and at 64x64 inter reference 0 comes before merge.
  // Rotation moves skip from number 0 to 3 and the numbers 1 to 3 down by one.
  struct {
    const char* what;
    int size, num_ref, bipred, ctx_index;
    block_mode_t mode;
    int ref_idx;
    const char* bits;
  } cases[] = {
      {"8x8 intra, maxbit 3", 8, 1, 0, -1, MODE_INTRA, 0, "000"},
      {"16x16 bipred, maxbit 6", 16, 2, 1, -1, MODE_BIPRED, 0, "000000"},
      {"16x16 skip, rotated", 16, 2, 1, 4, MODE_SKIP, 0, "0001"},
      {"16x16 skip, index 3 keeps order", 16, 2, 1, 3, MODE_SKIP, 0, "1"},
      {"64x64 inter ref 0", 64, 1, 0, -1, MODE_INTER, 0, "001"},
      {"32x32 inter ref 0", 32, 1, 0, -1, MODE_INTER, 0, "0001"},
      {"32x32 merge, rotated", 32, 1, 0, 2, MODE_MERGE, 0, "01"},
      {"64x64 merge, rotated", 64, 1, 0, 8, MODE_MERGE, 0, "001"},
      {"8x8 merge ignores context", 8, 1, 0, 4, MODE_MERGE, 0, "01"},
      {"8x8 inter ref 1, last value", 8, 2, 0, -1, MODE_INTER, 1, "0000"},
      {"16x16 inter ref 3, last value", 16, 4, 0, -1, MODE_INTER, 3, "0000000"},
      {"16x16 inter ref 3 with bipred", 16, 4, 1, -1, MODE_INTER, 3, "00000001"},
      {"8x8 bipred, 4 refs", 8, 4, 1, -1, MODE_BIPRED, 0, "0000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    block_context_t ctx = context_of(c.ctx_index, 1);
    cbp_t cbp{0, 0, 0};
    write_data_t wd = base_data(c.mode, c.size, c.num_ref, &ctx, &cbp);
    wd.enable_bipred = c.bipred;
    wd.ref_idx = c.ref_idx;
    EXPECT_EQ(super_mode_bits(wd), c.bits);

    // The reader gets the literal from the table, not the writer's output, so each side is checked
    // on its own.
    auto r = test_reader::from_bits(c.bits);
    decoder_info_t di{};
    di.stream = r->get();
    di.bipred = c.bipred;
    di.frame_info.frame_type = P_FRAME;
    di.frame_info.num_ref = c.num_ref;
    di.block_context = &ctx;
    // A return of 0 means a mode was decoded into di; SplitCodes expects 1 for a split.
    EXPECT_EQ(decode_super_mode(&di, c.size), 0);
    EXPECT_EQ(di.mode, c.mode);
    if (c.mode == MODE_INTER) { EXPECT_EQ(di.ref_idx, c.ref_idx); }
    // Matters most for the all-zero codes: the reader has to stop at the largest number instead of
    // looking for a closing 1.
    EXPECT_EQ(r->bits_read(), (int64_t)std::strlen(c.bits));
  }
}

// Split codes of the three node kinds, and the reader's split value.
TEST(SuperMode, SplitCodes) {
  block_context_t none = context_of(-1, -1), rotated = context_of(4, 1);
  test_writer w;
  // The single-bit codes have opposite meanings. In an I-frame 1 means split and 0 an intra block.
  // With a P-frame and third argument 0 the bit for split is 0, and RandomRoundTrip reads 1 for a
  // skip block that crosses the frame edge.
  EXPECT_EQ(write_split_code(w.get(), I_FRAME, 1, 64, &none), 1);
  EXPECT_EQ(write_split_code(w.get(), P_FRAME, 0, 32, &none), 1);
  // A 16x16 node in the normal case uses the super-mode code. Split is number 1, written "01", and
  // rotation makes it number 0, written "1". Together the four calls give 1, 0, 1, 01.
  EXPECT_EQ(write_split_code(w.get(), P_FRAME, 1, 16, &rotated), 1);
  EXPECT_EQ(write_split_code(w.get(), P_FRAME, 1, 16, &none), 2);
  EXPECT_EQ(w.bit_string(), "10101");

  for (const block_context_t* ctx : {&rotated, &none}) {
    auto r = test_reader::from_bits(ctx == &rotated ? "1" : "01");
    decoder_info_t di{};
    di.stream = r->get();
    di.frame_info.frame_type = P_FRAME;
    di.frame_info.num_ref = 2;
    di.bipred = 1;
    di.block_context = const_cast<block_context_t*>(ctx);
    EXPECT_EQ(decode_super_mode(&di, 16), 1);
  }
}

// super_mode_stat: the same index means the same mode for every size.
TEST(SuperMode, StatisticsIndex) {
  // The index follows the code number, with a gap at 8x8: that size has no split code, so its
  // numbers from 1 up are counted one higher. "01" at 8x8 is number 1 and lands in index 2, just
  // as number 2, "001", does at 16x16.
  struct {
    int size;
    const char* bits;
    int index;
  } cases[] = {{8, "01", 2}, {16, "001", 2}, {8, "1", 0}, {8, "001", 3}, {64, "0001", 3}};
  for (const auto& c : cases) {
    auto r = test_reader::from_bits(c.bits);
    decoder_info_t di{};
    block_context_t ctx = context_of(-1, -1);
    di.stream = r->get();
    di.frame_info.frame_type = P_FRAME;
    di.frame_info.num_ref = 1;
    di.block_context = &ctx;
    decode_super_mode(&di, c.size);
    // The first subscript turns sizes 8, 16, 32 and 64 into 0 to 3.
    EXPECT_EQ(di.bit_count.super_mode_stat[log2i(c.size) - 3][c.index], 1u)
        << c.size << " " << c.bits;
  }
}

TEST(BlockSyntax, VectorDifference) {
  test_writer w;
  mv_t mv{-1, 2}, zero{0, 0};
  write_mv(w.get(), &mv, &zero);
  EXPECT_EQ(w.bit_string(), "01000101");

  // Differences wrap in 16 bits.
  test_writer w2;
  // The x difference is 32767 + 32768 = 65535, which wraps to -1, and the y difference is -65535,
  // which wraps to 1. Adding them back to the predictor wraps again and restores both extremes, so
  // writer and reader must both work modulo 65536.
  mv_t big{32767, -32768}, low{-32768, 32767};
  write_mv(w2.get(), &big, &low);
  test_reader r(w2.bytes());
  mv_t got;
  read_mv(r.get(), &got, &low);
  EXPECT_EQ(got.x, 32767);
  EXPECT_EQ(got.y, -32768);
  EXPECT_EQ(r.bits_read(), w2.bits());
}

// Candidate index codes for each list length the syntax defines.
TEST(BlockSyntax, CandidateIndexCodes) {
  // The code shape depends on the list length, not just on the index. A single candidate costs no
  // bits, two take one plain bit, four take two plain bits, and three use "1", "00" and "01".
  // Index 0 is therefore "0" in a list of two but "1" in a list of three.
  struct {
    int n, idx;
    const char* bits;
  } cases[] = {{1, 0, ""},   {2, 0, "0"},  {2, 1, "1"},   {3, 0, "1"},
               {3, 1, "00"}, {3, 2, "01"}, {4, 2, "10"},  {4, 3, "11"}};
  for (const auto& c : cases) {
    block_context_t ctx = context_of(-1, -1);
    cbp_t cbp{0, 0, 0};
    write_data_t wd = base_data(MODE_SKIP, 16, 1, &ctx, &cbp);
    wd.num_skip_vec = c.n;
    wd.skip_idx = c.idx;
    test_writer w;
    write_block(w.get(), &wd);
    // The leading "1" is the super-mode code of skip in plain order. Nothing follows the index,
    // because a skip block carries no pattern code and no coefficients.
    EXPECT_EQ(w.bit_string(), std::string("1") + c.bits) << c.n << " " << c.idx;
  }
}

// A 16x16 inter block with a split transform whose top-left quarter has
// only luma coefficients: that quarter's code number is 0, or 1 when the
// context's cbp is 0; the other quarters have nothing (1, or 0 exchanged).
TEST(BlockSyntax, SplitTransformQuarterCodes) {
  int16_t y[4 * 64] = {};
  int16_t u[4 * 16] = {}, v[4 * 16] = {};
  y[0] = 3;
  test_writer coeff;
  // The coefficient bits come from write_coeff itself, so this test pins down only the codes
  // placed around them.
  write_coeff(coeff.get(), y, 8, 0);
  for (int ctx_cbp : {1, 0}) {
    SCOPED_TRACE(ctx_cbp);
    block_context_t ctx = context_of(0, ctx_cbp);
    // Luma bits run from quarter 0 in the highest of four bits down to quarter 3 in the lowest, so
    // 8 marks the top-left quarter alone.
    cbp_t cbp{8, 0, 0};
    write_data_t wd = base_data(MODE_INTER, 16, 1, &ctx, &cbp, y, u, v);
    wd.max_num_tb_part = 2;
    wd.tb_part = 1;
    test_writer w;
    write_block(w.get(), &wd);
    // Number 0 is written "1" and number 1 is written "01". A context cbp of 0 swaps the two,
    // which makes the empty quarters the cheap ones.
    std::string q0 = ctx_cbp ? "1" : "01", empty = ctx_cbp ? "01" : "1";
    // inter ref 0 (3), zero difference, split code 2, quarters
    EXPECT_EQ(w.bit_string(), "0001" "1" "1" "001" + q0 + coeff.bit_string() + empty + empty + empty);
  }
}

// Without the split value a pattern code number 2 means Y and U.
TEST(BlockSyntax, MergeAndBipredHaveNoSplitValue) {
  for (block_mode_t mode : {MODE_MERGE, MODE_BIPRED}) {
    block_context_t ctx = context_of(-1, -1);
    // Y and U coded, V empty, which is pattern number 2. For intra and unpartitioned inter blocks
    // number 2 would announce a transform split and this pattern would move up to 3. Merge and
    // bipred keep 2, "001", even though max_num_tb_part allows splits.
    cbp_t cbp{1, 1, 0};
    int16_t y[256] = {}, u[64] = {}, v[64] = {};
    y[0] = 1;
    u[0] = -1;
    write_data_t wd = base_data(mode, 16, 2, &ctx, &cbp, y, u, v);
    wd.enable_bipred = 1;
    wd.max_num_tb_part = 2;
    test_writer w;
    write_block(w.get(), &wd);
    std::string bits = w.bit_string();
    // mode code; merge: no index bits; bipred: two zero differences and pair 0
    std::string head = mode == MODE_MERGE ? "001" : "000000" "11" "11" "1";
    // Compares just the head and the three pattern bits, since coefficient bits of no interest
    // here follow.
    EXPECT_EQ(bits.substr(0, head.size() + 3), head + "001") << mode;
  }
}

// Partition codes and the quarter vectors they carry.
TEST(BlockSyntax, PartitionCodes) {
  // The block is 64x64 in plain order, so the "001" that opens the expected string is inter
  // reference 0 and not the vertical partition code that may come right after it.
  struct {
    part_t part;
    const char* code;
  } cases[] = {{PART_NONE, "1"}, {PART_HOR, "01"}, {PART_VER, "001"}, {PART_QUAD, "000"}};
  for (const auto& c : cases) {
    block_context_t ctx = context_of(-1, -1);
    cbp_t cbp{0, 0, 0};
    write_data_t wd = base_data(MODE_INTER, 64, 1, &ctx, &cbp);
    wd.max_num_pb_part = 4;
    wd.pb_part = c.part;
    test_writer w;
    write_block(w.get(), &wd);
    // One vector is sent per partition: one for the whole block, two for halves, four for
    // quarters. Each is a zero difference of two bits, and the final "01" is pattern number 1,
    // nothing coded.
    int nvec = c.part == PART_NONE ? 1 : (c.part == PART_QUAD ? 4 : 2);
    std::string vecs;
    for (int i = 0; i < nvec; i++) vecs += "11";
    EXPECT_EQ(w.bit_string(), std::string("001") + c.code + vecs + "01") << c.part;
  }
}

// Each value that could index outside a table stops the reader with one
// clear error.
TEST(BlockSyntax, DamagedValuesStop) {
  // These strings begin after the super-mode code, because the mode is handed over in di.mode. The
  // four "1" bits of the bipred rows are two zero vector differences. The pair number is ref_idx0
  // + 4 * ref_idx1: 3 gives (3, 0) and 12 gives (0, 3), both beyond three references, and 16 is
  // past the largest pair (3, 3) = 15. Pattern numbers end at 7, or at 8 when the split value
  // takes one, so 8 and 9 are the first beyond each range.
  struct {
    const char* what;
    block_mode_t mode;  // mode handed to read_block
    int num_ref, tb_split_enable;
    const char* bits;
    const char* error;
  } cases[] = {
      {"pair: first index 3 of 3 refs", MODE_BIPRED, 3, 0, "1" "1" "1" "1" "00100",
       "Bi-prediction reference pair out of range in block."},
      {"pair: second index 3 of 3 refs", MODE_BIPRED, 3, 0, "1" "1" "1" "1" "0001101",
       "Bi-prediction reference pair out of range in block."},
      {"pair: code 16", MODE_BIPRED, 4, 0, "1" "1" "1" "1" "000010001",
       "Bi-prediction reference pair out of range in block."},
      {"pattern code 8", MODE_INTRA, 1, 0, "00" "000000011",
       "Coded-block pattern code number out of range in block."},
      {"pattern code 9 with split value", MODE_INTRA, 1, 1, "00" "00000000100",
       "Coded-block pattern code number out of range in block."},
  };
  // Zeroed neighbour data for the 64x64 frame, from which the reader derives its vector predictor.
  std::vector<deblock_data_t> dd(16 * 16);
  std::memset(dd.data(), 0, dd.size() * sizeof(deblock_data_t));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = test_reader::from_bits(c.bits);
    decoder_info_t di{};
    block_context_t ctx = context_of(-1, -1);
    di.stream = r->get();
    di.width = di.height = 64;
    di.deblock_data = dd.data();
    di.frame_info.frame_type = P_FRAME;
    di.frame_info.num_ref = c.num_ref;
    di.frame_info.num_intra_modes = 4;
    di.tb_split_enable = c.tb_split_enable;
    di.block_context = &ctx;
    di.mode = c.mode;
    int16_t y[64 * 64], u[32 * 32], v[32 * 32];
    block_info_dec_t bi;
    std::memset(&bi, 0, sizeof(bi));
    bi.block_pos = block_pos_t{16, 16, 16, 16, 16};
    bi.coeffq_y = y;
    bi.coeffq_u = u;
    bi.coeffq_v = v;
    // Returning normally is a failure too, so a reader that clamps the value and goes on does not
    // pass.
    try {
      read_block(&di, r->get(), &bi, P_FRAME);
      ADD_FAILURE() << "no error";
    } catch (const fatal_error& e) {
      // Compares the whole message, so rewording an error in the reader means updating this table.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// An inter code of reference 0 in a frame without references.
TEST(SuperMode, ReferenceIndexBeyondNumRef) {
  // Inter reference 0 is number 3 at 16x16, after skip, split and merge, but number 2 at 8x8 and
  // 64x64, so the sizes reach the check through different numberings. With num_ref 0 even index 0
  // is out of range.
  for (int size : {8, 16, 64}) {
    auto r = test_reader::from_bits(size == 16 ? "0001" : "001");
    decoder_info_t di{};
    block_context_t ctx = context_of(-1, -1);
    di.stream = r->get();
    di.frame_info.frame_type = P_FRAME;
    di.frame_info.num_ref = 0;
    di.block_context = &ctx;
    try {
      decode_super_mode(&di, size);
      ADD_FAILURE() << "no error at size " << size;
    } catch (const fatal_error& e) {
      EXPECT_STREQ(e.what(), "Reference index out of range in super-mode code.");
    }
  }
}

namespace {

// Random levels in the coded area (top-left min(n, 16) square) of one
// transform block of side n: sparse, dense, extreme or only the last scan
// position. Returns 1 when a level is nonzero.
int random_levels(int16_t* c, int n, std::mt19937& rng) {
  std::memset(c, 0, n * n * sizeof(int16_t));
  // About a third of the blocks stay empty, so patterns with uncoded planes and quarters turn up
  // often.
  if (rng() % 3 == 0) return 0;
  // For transforms of 32 and 64 only the top-left 16x16 square gets levels; the rows still have a
  // stride of n.
  int q = n < 16 ? n : 16;
  // Gives a magnitude from 1 to range with a random sign, never 0. With 32767 the result stays
  // within int16_t for both signs.
  auto level = [&](int range) {
    int v = (int)(rng() % range) + 1;
    return (int16_t)(rng() & 1 ? -v : v);
  };
  switch (rng() % 4) {
    case 0:  // sparse
      // Positions may repeat, in which case the later level replaces the earlier one, so the loop
      // count is an upper limit on the number of levels.
      for (int k = 1 + rng() % 3; k > 0; k--) c[(rng() % q) * n + rng() % q] = level(4);
      break;
    case 1:  // dense
      for (int r = 0; r < q; r++)
        for (int k = 0; k < q; k++) c[r * n + k] = rng() % 4 ? level(20) : 0;
      break;
    case 2:  // extremes
      for (int k = 1 + rng() % 4; k > 0; k--) c[(rng() % q) * n + rng() % q] = level(32767);
      break;
    default:  // last position of the coded area only
      c[(q - 1) * n + q - 1] = level(3);
      break;
  }
  int any = 0;
  // Looks at the data instead of assuming a level was placed: the dense case draws zeros as well
  // and could leave a small block empty.
  for (int i = 0; i < n * n; i++) any |= c[i] != 0;
  return any;
}

mv_t random_mv(std::mt19937& rng) {
  return mv_t{(int16_t)((int)(rng() % 401) - 200), (int16_t)((int)(rng() % 401) - 200)};
}

}  // namespace

// Random blocks through write_block and back through the readers: the same
// record, the same bits, counters that add up.
TEST(BlockSyntax, RandomRoundTrip) {
  // The fixed seed makes a failing case repeatable and keeps the coverage checks at the end
  // steady. Adding, removing or reordering draws changes the cases that follow.
  const unsigned seed = 20261221;
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Both sides are multiples of 8 but not of 16, so 8x8 blocks always fit while the larger sizes
  // also meet blocks that cross the right or bottom edge.
  const int W = 200, H = 136;
  std::vector<deblock_data_t> dd = random_deblock_data(W, H, rng);

  // What the cases covered, checked at the end.
  std::set<std::pair<int, int>> mode_size, split_size;
  std::set<int> parts, skip_counts, ref_counts, contexts, intra_counts, cbp_contexts;

  for (int iter = 0; iter < 4000; iter++) {
    SCOPED_TRACE("case " + std::to_string(iter));
    if (iter % 250 == 249) dd = random_deblock_data(W, H, rng);
    const int size = 8 << (rng() % 4);
    const int ft = rng() % 4 == 0 ? I_FRAME : P_FRAME;
    // Rounds the block count up so that the partly outside row can be drawn. For size 64 there are
    // (136 + 63) / 64 = 3 rows, and the last one starts at 128 with 8 lines inside the frame.
    int ypos = (int)(rng() % ((H + size - 1) / size)) * size;
    int xpos = (int)(rng() % ((W + size - 1) / size)) * size;
    int fits = ypos + size <= H && xpos + size <= W;
    if (ft == I_FRAME && !fits) {  // I-frame blocks always fit
      ypos = 0;
      fits = xpos + size <= W;
      if (!fits) xpos = 0, fits = 1;
    }
    const int num_ref = 1 + rng() % 4;
    const int pb_split = rng() & 1, tb_enable = rng() & 1, bipred = rng() & 1;
    const int use_ctx = rng() % 4 != 0, max_delta_qp = rng() % 4;
    const int num_intra_modes = rng() % 16;

    block_context_t ctx;
    find_block_contexts(ypos, xpos, H, W, size, dd.data(), &ctx, use_ctx);

    block_mode_t mode = MODE_INTRA;
    if (ft == P_FRAME) {
      // A P-frame block across the edge is coded here as skip only; its header is a single bit
      // that has no room for another mode.
      if (!fits) {
        mode = MODE_SKIP;
      } else {
        static const block_mode_t modes[5] = {MODE_SKIP, MODE_MERGE, MODE_INTER, MODE_INTRA,
                                              MODE_BIPRED};
        // Bipred is last in the list, so drawing from four entries instead of five leaves it out
        // when it is disabled or there is only one reference.
        mode = modes[rng() % (num_ref > 1 && bipred ? 5 : 4)];
      }
    }

    aligned_buf<int16_t, 64 * 64> ey;
    aligned_buf<int16_t, 32 * 32> eu, ev;
    std::memset(ey.get(), 0, sizeof(ey));
    std::memset(eu.get(), 0, sizeof(eu));
    std::memset(ev.get(), 0, sizeof(ev));
    cbp_t cbp{0, 0, 0};
    write_data_t wd;
    std::memset(&wd, 0, sizeof(wd));
    wd.mode = mode;
    wd.size = (uint8_t)size;
    wd.frame_type = ft;
    wd.num_ref = num_ref;
    wd.enable_bipred = bipred;
    wd.max_num_pb_part = pb_split ? 4 : 1;
    wd.max_num_tb_part = tb_enable ? 2 : 1;
    wd.num_intra_modes = num_intra_modes;
    wd.max_delta_qp = max_delta_qp;
    wd.delta_qp = (int)(rng() % 7) - 3;
    wd.block_context = &ctx;
    // cbp and the planes are filled further down, after the mode and split are known. The pointers
    // stored here let write_block see those final values.
    wd.cbp = &cbp;
    wd.coeffq_y = ey.get();
    wd.coeffq_u = eu.get();
    wd.coeffq_v = ev.get();
    wd.encode_rectangular_size = !fits;

    mvb_t cand[2];
    std::memset(cand, 0, sizeof(cand));
    int part = PART_NONE;
    if (mode == MODE_SKIP || mode == MODE_MERGE) {
      // The candidates come from the same neighbour data the reader will use, so cand also serves
      // as the expected result later. The count must be at least 1 for the modulo below.
      int n = mode == MODE_SKIP ? get_mv_skip(ypos, xpos, W, H, size, dd.data(), cand)
                                : get_mv_merge(ypos, xpos, W, H, size, dd.data(), cand);
      wd.num_skip_vec = n;
      wd.skip_idx = (int)(rng() % n);
      skip_counts.insert(n);
    } else if (mode == MODE_INTER) {
      part = pb_split ? (int)(rng() % 4) : PART_NONE;
      wd.pb_part = part;
      wd.ref_idx = (int)(rng() % num_ref);
      wd.mvp = get_mv_pred(ypos, xpos, W, H, size, dd.data());
      mv_t v[4] = {random_mv(rng), random_mv(rng), random_mv(rng), random_mv(rng)};
      // The quarters are ordered top-left, top-right, bottom-left, bottom-right. Quarters in the
      // same partition must share a vector, because the reader fills all four and all four are
      // compared: a horizontal split pairs 0 with 1 and 2 with 3, a vertical one 0 with 2 and 1
      // with 3.
      if (part == PART_NONE) v[1] = v[2] = v[3] = v[0];
      if (part == PART_HOR) v[1] = v[0], v[3] = v[2];
      if (part == PART_VER) v[2] = v[0], v[3] = v[1];
      for (int q = 0; q < 4; q++) wd.mv_arr[q] = v[q];
      parts.insert(part);
    } else if (mode == MODE_BIPRED) {
      wd.mvp = get_mv_pred(ypos, xpos, W, H, size, dd.data());
      wd.mv_arr0[0] = random_mv(rng);
      wd.mv_arr1[0] = random_mv(rng);
      wd.ref_idx0 = (int)(rng() % num_ref);
      wd.ref_idx1 = (int)(rng() % num_ref);
    } else {
      static const intra_mode_t coded10[8] = {MODE_VER,        MODE_HOR,       MODE_DC,
                                              MODE_DOWNLEFTLEFT, MODE_UPLEFTLEFT, MODE_UPLEFT,
                                              MODE_UPUPLEFT,   MODE_UPUPRIGHT};
      // Picks only modes that have a code for the given count. With 9 or 10 modes just eight are
      // codable, and above 10 no bits are sent and the reader settles on MODE_DC, so another
      // choice could not survive the trip.
      if (num_intra_modes <= 4)
        wd.intra_mode = (intra_mode_t)(rng() % 4);
      else if (num_intra_modes <= 8)
        wd.intra_mode = (intra_mode_t)(rng() % 8);
      else if (num_intra_modes <= 10)
        wd.intra_mode = coded10[rng() % 8];
      else
        wd.intra_mode = MODE_DC;
      intra_counts.insert(num_intra_modes);
    }
    if (ft == P_FRAME && mode == MODE_INTER) ref_counts.insert(num_ref);

    // The split value exists for intra and for inter without partitions. Setting tb_part elsewhere
    // would describe a block the stream cannot express.
    const int split_allowed =
        tb_enable && (mode == MODE_INTRA || (mode == MODE_INTER && part == PART_NONE));
    wd.tb_part = split_allowed && (rng() & 1);
    if (mode != MODE_SKIP) {
      if (!wd.tb_part) {
        cbp.y = random_levels(ey.get(), size, rng);
        cbp.u = random_levels(eu.get(), size / 2, rng);
        cbp.v = random_levels(ev.get(), size / 2, rng);
      } else {
        int hy = size / 2, hc = size / 4;
        // Shifts earlier flags up so that quarter 0 ends in the highest bit. Flags 1, 0, 0, 1 give
        // 9.
        for (int k = 0; k < 4; k++) cbp.y = 2 * cbp.y + random_levels(ey.get() + k * hy * hy, hy, rng);
        // The chroma of an 8x8 block is 4x4, and quarters of it would be 2x2, so it stays one
        // transform while luma splits.
        if (size == 8) {
          cbp.u = random_levels(eu.get(), 4, rng);
          cbp.v = random_levels(ev.get(), 4, rng);
        } else {
          for (int k = 0; k < 4; k++) {
            cbp.u = 2 * cbp.u + random_levels(eu.get() + k * hc * hc, hc, rng);
            cbp.v = 2 * cbp.v + random_levels(ev.get() + k * hc * hc, hc, rng);
          }
        }
        split_size.insert({mode, size});
      }
      cbp_contexts.insert(ctx.cbp);
    }
    mode_size.insert({mode, size});
    // Contexts are recorded only where they can alter the super-mode code: in P-frames, for blocks
    // that fit and are larger than 8x8.
    if (ft == P_FRAME && fits && size > 8) contexts.insert(ctx.index);

    test_writer w;
    int nbits = write_block(w.get(), &wd);
    ASSERT_EQ(nbits, w.bits());
    // The trials' counter: the same length without writing.
    bit_counter_t count;
    // The counting overload has to take the same path as the real writer, or lengths measured with
    // it would not match the stream.
    ASSERT_EQ(write_block(&count, &wd), nbits);
    ASSERT_EQ(count.bits, nbits);

    // Reader side, as the quadtree reader leaves it before read_block.
    test_reader r(w.bytes());
    decoder_info_t di{};
    di.stream = r.get();
    di.width = W;
    di.height = H;
    di.deblock_data = dd.data();
    di.pb_split = pb_split;
    di.tb_split_enable = tb_enable;
    di.bipred = bipred;
    di.max_delta_qp = max_delta_qp;
    di.use_block_contexts = use_ctx;
    di.frame_info.frame_type = ft;
    di.frame_info.num_ref = num_ref;
    di.frame_info.num_intra_modes = num_intra_modes;
    block_context_t rctx;
    find_block_contexts(ypos, xpos, H, W, size, dd.data(), &rctx, use_ctx);
    di.block_context = &rctx;
    // The header has three forms: a 0 bit for an unsplit I-frame block, a 1 bit for a skip across
    // the edge, and the full super-mode code otherwise. The first two do not carry a mode, so it
    // is set by hand.
    if (ft == I_FRAME) {
      ASSERT_EQ(getbits1(r.get()), 0u);
      di.mode = MODE_INTRA;
    } else if (!fits) {
      ASSERT_EQ(getbits1(r.get()), 1u);
      di.mode = MODE_SKIP;
    } else {
      ASSERT_EQ(decode_super_mode(&di, size), 0);
      ASSERT_EQ(di.mode, mode);
      if (mode == MODE_INTER) { ASSERT_EQ(di.ref_idx, wd.ref_idx); }
    }
    // The QP difference is in the stream only for 64x64 blocks that are not skip, and only when
    // max_delta_qp is above 0. It must be consumed before read_block, which expects the bits after
    // it.
    if (size == 64 && max_delta_qp > 0 && mode != MODE_SKIP) {
      ASSERT_EQ(read_delta_qp(r.get()), wd.delta_qp);
    }
    // Marks where read_block begins; the counter sum below covers only the bits from here on.
    int64_t before = r.bits_read();

    aligned_buf<int16_t, 64 * 64> gy;
    aligned_buf<int16_t, 32 * 32> gu, gv;
    // A nonzero fill exposes entries the reader claims but did not write: used_coeffs copies what
    // lies inside the reported squares, and leftover values there break the comparison.
    std::memset(gy.get(), 0x55, sizeof(gy));
    std::memset(gu.get(), 0x55, sizeof(gu));
    std::memset(gv.get(), 0x55, sizeof(gv));
    // The record starts as leftovers, as the decoder's does: the reader
    // sets every field it owns.
    block_info_dec_t bi;
    std::memset(&bi, 0xa5, sizeof(bi));
    // Clips the block to the frame. A 64 block at xpos 192 has a visible width of 200 - 192 = 8.
    int bw = W - xpos < size ? W - xpos : size, bh = H - ypos < size ? H - ypos : size;
    bi.block_pos = block_pos_t{(uint16_t)ypos, (uint16_t)xpos, (uint8_t)size, (uint8_t)bw,
                               (uint8_t)bh};
    bi.coeffq_y = gy.get();
    bi.coeffq_u = gu.get();
    bi.coeffq_v = gv.get();
    EXPECT_EQ(read_block(&di, r.get(), &bi, ft), 0);
    ASSERT_EQ(r.bits_read(), nbits);

    const pred_data_t& pd = bi.pred_data;
    EXPECT_EQ(pd.mode, mode);
    if (mode == MODE_SKIP || mode == MODE_MERGE) {
      const mvb_t& c = cand[wd.skip_idx];
      EXPECT_EQ(pd.skip_idx, wd.skip_idx);
      EXPECT_EQ(bi.num_skip_vec, wd.num_skip_vec);
      // Skip and merge have one candidate for the whole block, so each quarter must hold the same
      // pair of vectors.
      for (int q = 0; q < 4; q++) {
        EXPECT_EQ(pd.mv_arr0[q].x, c.x0);
        EXPECT_EQ(pd.mv_arr0[q].y, c.y0);
        EXPECT_EQ(pd.mv_arr1[q].x, c.x1);
        EXPECT_EQ(pd.mv_arr1[q].y, c.y1);
      }
      EXPECT_EQ(pd.ref_idx0, c.ref_idx0);
      EXPECT_EQ(pd.ref_idx1, c.ref_idx1);
      EXPECT_EQ(pd.dir, c.dir);
    } else if (mode == MODE_INTER) {
      EXPECT_EQ(pd.PBpart, part);
      for (int q = 0; q < 4; q++) {
        EXPECT_EQ(pd.mv_arr0[q].x, wd.mv_arr[q].x) << q;
        EXPECT_EQ(pd.mv_arr0[q].y, wd.mv_arr[q].y) << q;
        // A block with one reference repeats its vectors and reference index in the second list;
        // dir 0 tells it apart from bipred with dir 2.
        EXPECT_EQ(pd.mv_arr1[q].x, wd.mv_arr[q].x) << q;
        EXPECT_EQ(pd.mv_arr1[q].y, wd.mv_arr[q].y) << q;
      }
      EXPECT_EQ(pd.ref_idx0, wd.ref_idx);
      EXPECT_EQ(pd.ref_idx1, wd.ref_idx);
      EXPECT_EQ(pd.dir, 0);
    } else if (mode == MODE_BIPRED) {
      for (int q = 0; q < 4; q++) {
        EXPECT_EQ(pd.mv_arr0[q].x, wd.mv_arr0[0].x);
        EXPECT_EQ(pd.mv_arr0[q].y, wd.mv_arr0[0].y);
        EXPECT_EQ(pd.mv_arr1[q].x, wd.mv_arr1[0].x);
        EXPECT_EQ(pd.mv_arr1[q].y, wd.mv_arr1[0].y);
      }
      EXPECT_EQ(pd.ref_idx0, wd.ref_idx0);
      EXPECT_EQ(pd.ref_idx1, wd.ref_idx1);
      EXPECT_EQ(pd.dir, 2);
      // The statistic is indexed by ref_idx0 * num_ref + ref_idx1, unlike the coded pair number.
      // With three references the pair (2, 1) is counted at 7 but coded as 6.
      EXPECT_EQ(di.bit_count.bi_ref[wd.ref_idx0 * num_ref + wd.ref_idx1], 1u);
    } else {
      EXPECT_EQ(pd.intra_mode, wd.intra_mode);
      EXPECT_EQ(pd.dir, -1);
      EXPECT_EQ(pd.ref_idx0, 0);
      EXPECT_EQ(pd.mv_arr0[0].x, 0);
    }
    EXPECT_EQ(bi.tb_split, wd.tb_part);
    // For a split block the reader reports 1 for each plane, whatever the quarters hold. Which
    // quarters are empty shows in nz, and the coefficient comparison below covers that.
    if (wd.tb_part) {
      EXPECT_EQ(bi.cbp.y, 1);
      EXPECT_EQ(bi.cbp.u, 1);
      EXPECT_EQ(bi.cbp.v, 1);
    } else {
      EXPECT_EQ(bi.cbp.y, cbp.y);
      EXPECT_EQ(bi.cbp.u, cbp.u);
      EXPECT_EQ(bi.cbp.v, cbp.v);
    }
    // Every expected level lies inside the reported squares.
    const bool split = bi.tb_split != 0;
    EXPECT_EQ(used_coeffs(gy.get(), bi.nz[0], size, split),
              std::vector<int16_t>(ey.get(), ey.get() + size * size));
    EXPECT_EQ(used_coeffs(gu.get(), bi.nz[1], size / 2, split && size > 8),
              std::vector<int16_t>(eu.get(), eu.get() + size * size / 4));
    EXPECT_EQ(used_coeffs(gv.get(), bi.nz[2], size / 2, split && size > 8),
              std::vector<int16_t>(ev.get(), ev.get() + size * size / 4));

    const bit_count_t& bc = di.bit_count;
    int t = ft ? 1 : 0;
    // The header and the QP difference lie before the mark and are not part of this sum. Equality
    // shows that each bit read by read_block is booked once.
    EXPECT_EQ((int64_t)bc.skip_idx[t] + bc.mv[t] + bc.intra_mode[t] + bc.cbp[t] + bc.coeff_y[t] +
                  bc.coeff_u[t] + bc.coeff_v[t],
              nbits - before);
    int sc = log2i(size) - 3;
    // Sizes are counted in 8x8 units inside the frame. A 64 block with 8 visible columns and 64
    // visible rows counts as 1 * 8 = 8.
    uint32_t units = (uint32_t)(bw / 8) * (bh / 8);
    EXPECT_EQ(bc.size[t][sc], units);
    EXPECT_EQ(bc.mode[t][mode == MODE_MERGE ? 0 : mode], mode == MODE_MERGE ? 0u : units);
    if (mode == MODE_INTER) { EXPECT_EQ(bc.size_and_ref_idx[sc][wd.ref_idx], 1u); }
    // EXPECT failures do not end the loop, so it stops here after the first bad case to keep the
    // log to one block.
    if (::testing::Test::HasFailure()) break;
  }

  // Guards the generator: if a change to the draws stops producing some mode, size, split, count
  // or context, the test fails instead of quietly covering less.
  for (int m = 0; m < MAX_NUM_MODES; m++)
    for (int s = 8; s <= 64; s *= 2) EXPECT_TRUE(mode_size.count({m, s})) << m << " " << s;
  for (int s = 8; s <= 64; s *= 2) {
    EXPECT_TRUE(split_size.count({MODE_INTRA, s})) << s;
    EXPECT_TRUE(split_size.count({MODE_INTER, s})) << s;
  }
  EXPECT_EQ(parts.size(), 4u);
  EXPECT_EQ(skip_counts, (std::set<int>{1, 2}));
  EXPECT_EQ(ref_counts, (std::set<int>{1, 2, 3, 4}));
  EXPECT_EQ(contexts, (std::set<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(cbp_contexts, (std::set<int>{-1, 0, 1, 2}));
  EXPECT_EQ(intra_counts.size(), 16u);
}

namespace {

// VLC family 0 word of a small code number.
std::string vlc0(int n) {
  // Numbers up to 5 are zeros closed by a 1, so 2 is "001". The table holds 6 to 8, and 8 is the
  // largest number needed, pattern 7 moved up by the split value; a larger n would index past the
  // table.
  static const char* escape[3] = {"0000001", "000000010", "000000011"};
  return n < 6 ? std::string((size_t)n, '0') + "1" : escape[n - 6];
}

// Written bits of a one-element block, and the reader's view of them.
struct element_case {
  const char* what;
  // Holds pointers to the caller's context, cbp and planes, which must stay alive until
  // write_and_read returns.
  write_data_t wd;
  // Reader-side switches. They must match wd: tb_split_enable goes with max_num_tb_part 2 and
  // pb_split with max_num_pb_part 4, otherwise the two sides disagree on which codes are present.
  int tb_split_enable, pb_split;
  std::string bits;  // the whole block, super-mode code included
};

// Writes wd, compares the bits, reads them back after the super-mode code
// (as the quadtree reader leaves it) and returns the reader's record.
void write_and_read(const element_case& c, block_info_dec_t* bi, bit_count_t* bc) {
  test_writer w;
  write_block(w.get(), &c.wd);
  EXPECT_EQ(w.bit_string(), c.bits);

  static std::vector<deblock_data_t> dd(16 * 16);
  // The buffer is static and shared between calls, so it is zeroed each time to give the reader a
  // zero vector predictor.
  std::memset(dd.data(), 0, dd.size() * sizeof(deblock_data_t));
  auto r = test_reader::from_bits(c.bits);
  decoder_info_t di{};
  di.stream = r->get();
  di.width = di.height = 64;
  di.deblock_data = dd.data();
  di.pb_split = c.pb_split;
  di.tb_split_enable = c.tb_split_enable;
  di.bipred = c.wd.enable_bipred;
  di.frame_info.frame_type = c.wd.frame_type;
  di.frame_info.num_ref = c.wd.num_ref;
  di.frame_info.num_intra_modes = c.wd.num_intra_modes;
  di.block_context = c.wd.block_context;
  if (c.wd.frame_type == I_FRAME) {
    EXPECT_EQ(getbits1(r->get()), 0u);
  } else {
    EXPECT_EQ(decode_super_mode(&di, c.wd.size), 0);
  }
  std::memset(bi, 0, sizeof(*bi));
  bi->block_pos = block_pos_t{16, 16, c.wd.size, c.wd.size, c.wd.size};
  // Static because bi points into these planes after the return, and callers look at coefficients
  // through it. The next call reuses them without clearing, so only entries inside the reported nz
  // squares mean anything.
  static int16_t y[64 * 64], u[32 * 32], v[32 * 32];
  bi->coeffq_y = y;
  bi->coeffq_u = u;
  bi->coeffq_v = v;
  read_block(&di, r->get(), bi, c.wd.frame_type);
  EXPECT_EQ(r->bits_read(), (int64_t)c.bits.size());
  *bc = di.bit_count;
}

}  // namespace

// Intra mode codes for every count of intra modes: 2 bits up to 4, 3 bits
// up to 8, the eight codes for 9 and 10, nothing above. The intra_mode
// counter takes exactly those bits.
TEST(BlockSyntax, IntraModeCodes) {
  struct {
    int num_intra_modes;
    intra_mode_t mode;
    const char* code;
  } cases[] = {
      {4, MODE_DC, "00"},          {4, MODE_PLANAR, "01"},        {4, MODE_HOR, "10"},
      {1, MODE_VER, "11"},         {8, MODE_UPLEFT, "100"},       {5, MODE_UPUPLEFT, "111"},
      {10, MODE_VER, "00"},        {10, MODE_HOR, "01"},          {9, MODE_DC, "10"},
      {10, MODE_DOWNLEFTLEFT, "1100"}, {10, MODE_UPLEFTLEFT, "1101"}, {10, MODE_UPLEFT, "1110"},
      {10, MODE_UPUPLEFT, "11110"}, {10, MODE_UPUPRIGHT, "11111"}, {11, MODE_DC, ""},
      {15, MODE_DC, ""},
  };
  for (const auto& m : cases) {
    SCOPED_TRACE(std::to_string(m.num_intra_modes) + " modes, mode " + std::to_string(m.mode));
    block_context_t ctx = context_of(-1, -1);
    cbp_t cbp{0, 0, 0};
    element_case c{"", base_data(MODE_INTRA, 16, 0, &ctx, &cbp), 0, 0, ""};
    c.wd.frame_type = I_FRAME;
    c.wd.num_intra_modes = m.num_intra_modes;
    c.wd.intra_mode = m.mode;
    // A 0 bit for an unsplit I-frame block, the mode code, then "01" for nothing coded. With more
    // than 10 modes the middle part is empty and the block is three bits long.
    c.bits = std::string("0") + m.code + "01";
    block_info_dec_t bi;
    bit_count_t bc;
    write_and_read(c, &bi, &bc);
    EXPECT_EQ(bi.pred_data.intra_mode, m.mode);
    EXPECT_EQ(bc.intra_mode[0], std::strlen(m.code));
    EXPECT_EQ(bc.cbp[0], 2u);
  }
}

// Bi-prediction reference pairs: truncated unary of ref_idx0 + 2 ref_idx1
// with two references, VLC family 10 of ref_idx0 + 4 ref_idx1 otherwise.
// The mv counter takes the vectors and the pair.
TEST(BlockSyntax, BipredReferencePairCodes) {
  // With two references the numbers run from 0 to 3, and (1, 1) as the last drops its closing 1.
  // With more, (2, 1) is 2 + 4 = 6, (1, 2) is 1 + 8 = 9 and (3, 3) is 15. The mode code gains a
  // zero per extra reference because bipred is the largest super-mode number.
  struct {
    int num_ref, ref0, ref1;
    const char* mode_code;
    const char* pair;
  } cases[] = {
      {2, 0, 0, "000000", "1"},     {2, 1, 0, "000000", "01"},   {2, 0, 1, "000000", "001"},
      {2, 1, 1, "000000", "000"},   {3, 2, 1, "0000000", "00111"}, {3, 1, 2, "0000000", "0001010"},
      {4, 3, 3, "00000000", "000010000"},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(std::to_string(p.num_ref) + " refs, pair " + std::to_string(p.ref0) + "," +
                 std::to_string(p.ref1));
    block_context_t ctx = context_of(-1, -1);
    cbp_t cbp{0, 0, 0};
    element_case c{"", base_data(MODE_BIPRED, 16, p.num_ref, &ctx, &cbp), 0, 0, ""};
    c.wd.enable_bipred = 1;
    c.wd.ref_idx0 = p.ref0;
    c.wd.ref_idx1 = p.ref1;
    // two zero differences against a zero predictor, then nothing coded
    c.bits = std::string(p.mode_code) + "11" "11" + p.pair + "01";
    block_info_dec_t bi;
    bit_count_t bc;
    write_and_read(c, &bi, &bc);
    EXPECT_EQ(bi.pred_data.ref_idx0, p.ref0);
    EXPECT_EQ(bi.pred_data.ref_idx1, p.ref1);
    // The 4 stands for two zero vectors with two one-bit components each.
    EXPECT_EQ(bc.mv[1], 4 + std::strlen(p.pair));
    EXPECT_EQ(bc.cbp[1], 2u);
  }
}

// Pattern code numbers of all eight (y, u, v) patterns, with the exchange
// of 0 and 1 when no neighbour has luma coefficients and with the split
// value taking 2. The cbp counter takes the code, the plane counters the
// coefficient blocks.
TEST(BlockSyntax, PatternCodeNumbers) {
  const struct {
    int y, u, v, code;
  } patterns[] = {{0, 0, 0, 1}, {1, 0, 0, 0}, {1, 1, 0, 2}, {1, 0, 1, 3},
                  {1, 1, 1, 4}, {0, 1, 0, 5}, {0, 0, 1, 6}, {0, 1, 1, 7}};
  // luma DC +1 (16x16) and chroma DC -1 (8x8)
  const std::string luma = "0101111", chroma = "11";
  for (const auto& p : patterns) {
    for (int ctx_cbp : {1, 0}) {
      for (int split_value : {0, 1}) {
        SCOPED_TRACE("pattern " + std::to_string(p.y) + std::to_string(p.u) + std::to_string(p.v) +
                     " ctx cbp " + std::to_string(ctx_cbp) + " split value " +
                     std::to_string(split_value));
        int code = p.code;
        // The exchange touches only numbers 0 and 1 and the shift only those from 2 up, so they
        // never act on the same pattern. An empty block is 1 and becomes 0 after the exchange,
        // while Y with U is 2 and becomes 3, "0001", when the split value is present.
        if (ctx_cbp == 0 && code < 2) code ^= 1;
        if (split_value && code >= 2) code++;
        int16_t y[256] = {}, u[64] = {}, v[64] = {};
        y[0] = (int16_t)p.y;
        u[0] = (int16_t)-p.u;
        v[0] = (int16_t)-p.v;
        block_context_t ctx = context_of(-1, ctx_cbp);
        cbp_t cbp{(uint8_t)p.y, (uint8_t)p.u, (uint8_t)p.v};
        element_case c{"", base_data(MODE_INTRA, 16, 0, &ctx, &cbp, y, u, v), split_value, 0, ""};
        c.wd.frame_type = I_FRAME;
        c.wd.max_num_tb_part = split_value ? 2 : 1;
        // The 0 bit of the I-frame block, "00" for the zeroed intra mode, the pattern code, then
        // the coefficient bits of the coded planes in the order Y, U, V.
        c.bits = "0" "00" + vlc0(code) + (p.y ? luma : "") + (p.u ? chroma : "") + (p.v ? chroma : "");
        block_info_dec_t bi;
        bit_count_t bc;
        write_and_read(c, &bi, &bc);
        EXPECT_EQ(bi.cbp.y, p.y);
        EXPECT_EQ(bi.cbp.u, p.u);
        EXPECT_EQ(bi.cbp.v, p.v);
        // Offering the split value must not switch splitting on by itself.
        EXPECT_EQ(bi.tb_split, 0);
        EXPECT_EQ(bc.cbp[0], vlc0(code).size());
        EXPECT_EQ(bc.coeff_y[0], p.y ? luma.size() : 0u);
        EXPECT_EQ(bc.coeff_u[0] + bc.coeff_v[0], (p.u + p.v) * chroma.size());
      }
    }
  }
}

// An 8x8 block with a split transform: four luma quarter flags, then the
// unsplit chroma flags 1 none, 01 U, 001 V, 000 both; all in the cbp counter.
TEST(BlockSyntax, SplitEightByEightChromaFlags) {
  const struct {
    int u, v;
    const char* flags;
  } cases[] = {{0, 0, "1"}, {1, 0, "01"}, {0, 1, "001"}, {1, 1, "000"}};
  for (const auto& f : cases) {
    SCOPED_TRACE(f.flags);
    int16_t y[64] = {}, u[16] = {}, v[16] = {};
    // Luma quarters are 4x4 here, so quarter 1 begins at entry 16, and its flag is 4 in the
    // four-bit luma mask.
    y[16] = 1;  // top-right quarter, DC +1
    u[0] = (int16_t)-f.u;
    v[0] = (int16_t)-f.v;
    block_context_t ctx = context_of(-1, -1);
    cbp_t cbp{4, (uint8_t)f.u, (uint8_t)f.v};
    element_case c{"", base_data(MODE_INTRA, 8, 0, &ctx, &cbp, y, u, v), 1, 0, ""};
    c.wd.frame_type = I_FRAME;
    c.wd.max_num_tb_part = 2;
    c.wd.tb_part = 1;
    // After the 0 bit and the mode comes "001", the split value. Then each luma quarter has a
    // plain flag directly followed by its coefficients, which is why the luma bits sit between the
    // second and third flags. Chroma comes after all four quarters.
    c.bits = std::string("0" "00" "001" "0" "1" "0101111" "0" "0") + f.flags + (f.u ? "11" : "") +
             (f.v ? "11" : "");
    block_info_dec_t bi;
    bit_count_t bc;
    write_and_read(c, &bi, &bc);
    EXPECT_EQ(bi.tb_split, 1);
    EXPECT_EQ(bi.coeffq_y[16], 1);
    EXPECT_EQ(bi.nz[0][1], 1);
    EXPECT_EQ(bi.nz[1][0], f.u);
    EXPECT_EQ(bi.nz[2][0], f.v);
    if (f.u) { EXPECT_EQ(bi.coeffq_u[0], -1); }
    if (f.v) { EXPECT_EQ(bi.coeffq_v[0], -1); }
    // Three bits of split value, four quarter flags and the chroma flags: 8 bits in all when
    // chroma is empty, 10 when both planes are coded.
    EXPECT_EQ(bc.cbp[0], 3 + 4 + std::strlen(f.flags));
  }
}

// The partition code is counted with the vectors in the mv counter.
TEST(BlockSyntax, PartitionCountsAsVectorBits) {
  block_context_t ctx = context_of(-1, -1);
  cbp_t cbp{0, 0, 0};
  element_case c{"", base_data(MODE_INTER, 32, 1, &ctx, &cbp), 0, 1, ""};
  c.wd.max_num_pb_part = 4;
  c.wd.pb_part = PART_VER;
  // Quarters 1 and 3 form the right half of a vertical split; quarters 0 and 2 keep the zero
  // vector.
  c.wd.mv_arr[1] = c.wd.mv_arr[3] = mv_t{-1, 2};
  // inter ref 0 at 32x32, 001 vertical, zero first vector, (-1, 2) after it
  c.bits = "0001" "001" "11" "01000101" "01";
  block_info_dec_t bi;
  bit_count_t bc;
  write_and_read(c, &bi, &bc);
  EXPECT_EQ(bi.pred_data.PBpart, PART_VER);
  EXPECT_EQ(bi.pred_data.mv_arr0[3].x, -1);
  EXPECT_EQ(bi.pred_data.mv_arr0[3].y, 2);
  // Three bits of partition code, two for the zero vector and eight for (-1, 2) make 13.
  EXPECT_EQ(bc.mv[1], 13u);
  EXPECT_EQ(bc.cbp[1], 2u);
}
