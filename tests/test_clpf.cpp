/*
 * Checks an in-loop filter that moves a sample by at most one step towards its neighbours, from a
 * single block up to an encoder-to-decoder round trip. The tests build up in layers: the block
 * filter, the frame pass that picks regions and asks a callback for each flag, the encoder's
 * decision, the vector kernels against the plain ones, and the flags written to and read from a
 * bit stream. Most frame tests start from a 0/255 checkerboard, where a filtered sample can be
 * told from an untouched one by its value alone. Regions are half-open, x0 to x1 and y0 to y1, and
 * stay one sample inside the picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/clpf.h"
#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/simd.h"
#include "dec/dec_clpf.h"
#include "dec/getbits.h"
#include "enc/enc_clpf.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "helper_seed.h"

using namespace vuro;

namespace {

// Everything not set here is zero, including the motion vectors, so unit(MODE_SKIP, 64) is an
// unsplit skip block with a zero vector.
deblock_data_t unit(block_mode_t mode, int size) {
  deblock_data_t u;
  std::memset(&u, 0, sizeof u);
  u.mode = mode;
  u.size = (uint8_t)size;
  return u;
}

// 0/255 checkerboard: the filter moves every sample it touches by one.
void checker(uint8_t* p, int stride, int w, int h) {
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p[y * stride + x] = (uint8_t)((x + y) % 2 ? 255 : 0);
}

// An untouched sample still holds 255 or 0 and gives false, as does one that moved by more than
// one step.
bool moved_one_step(uint8_t now, int x, int y) { return now == ((x + y) % 2 ? 254 : 1); }

}  // namespace

TEST(Clpf, SamplesMoveOneStepTowardsTheirNeighbours) {
  struct {
    const char* name;
    uint8_t centre, around;  // one sample in a flat 7x7 area
    uint8_t centre_after, neighbour_after;
  } cases[] = {
      {"flat", 20, 20, 20, 20},
      {"dark sample", 10, 20, 11, 19},
      // a neighbour filtered in place would see 21 and stay 20
      {"sum 2 at the neighbours", 22, 20, 21, 21},
      // the neighbours see sums of 1 and -1 and stay
      {"one step up", 21, 20, 20, 20},
      {"one step down", 19, 20, 20, 20},
      {"extremes", 0, 255, 1, 254},
      {"extremes inverted", 255, 0, 254, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t p[7 * 7];
    std::memset(p, c.around, sizeof p);
    p[3 * 7 + 3] = c.centre;
    // The filter works in place, so the expected values of unmoved samples have to come from a
    // copy.
    std::vector<uint8_t> before(p, p + 49);
    // Samples 1 to 5 are filtered in both directions; the outer ring is only there to be read as
    // neighbours.
    clpf_block(p, 1, 6, 1, 6, 7);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 7; x++) {
        // Distance 0 is the centre and 1 its four direct neighbours. Diagonal samples are at
        // distance 2 and must stay, because only horizontal and vertical neighbours count.
        int d = std::abs(y - 3) + std::abs(x - 3);
        int want = before[y * 7 + x];
        if (d == 0) want = c.centre_after;
        if (d == 1) want = c.neighbour_after;
        EXPECT_EQ(p[y * 7 + x], want) << x << "," << y;
      }
  }
}

TEST(Clpf, BlockTouchesOnlyItsRegion) {
  uint8_t p[16 * 12];
  checker(p, 16, 16, 12);
  clpf_block(p, 3, 9, 2, 5, 16);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 16; x++) {
      bool inside = x >= 3 && x < 9 && y >= 2 && y < 5;
      uint8_t before = (x + y) % 2 ? 255 : 0;
      EXPECT_TRUE(inside ? moved_one_step(p[y * 16 + x], x, y) : p[y * 16 + x] == before) << x << "," << y;
    }
  // The region is 65 samples wide, one more than a superblock, and has to end in fatal_error.
  EXPECT_THROW(clpf_block(p, 0, 65, 0, 1, 16), fatal_error);
}

namespace {
// Travels through the frame pass as the untyped context pointer. The frame pointer must be the
// frame being filtered, or the logged samples say nothing about the order of work.
struct pass_log_t {
  std::vector<clpf_region_t> regions;
  std::vector<uint8_t> seen;  // sample (10, 63) when each flag is asked
  const yuv_frame_t* f;
};
// Answers 1 for each region asked about, so the logged regions are also the ones that get
// filtered. Column 63 is the last one of the first superblock.
int flag_all(void* ctx, const clpf_region_t& r) {
  auto* log = static_cast<pass_log_t*>(ctx);
  log->regions.push_back(r);
  log->seen.push_back(log->f->y[10 * log->f->stride_y + 63]);
  return 1;
}
}  // namespace

TEST(Clpf, FramePassRegions) {
  // For 200x100, 200 / 64 gives three whole columns and 100 / 64 one row; the 8 columns and 36
  // rows left over stay unfiltered. The third column may end at 192 because samples follow it,
  // while at 128 wide the last region must end at 127. A width of 48 holds no whole superblock, so
  // no flag is asked.
  struct {
    int w, h;
    std::vector<clpf_region_t> luma, chroma;  // expected, in raster order
  } cases[] = {
      // three superblock columns and one row take part
      {200, 100, {{1, 64, 1, 64}, {64, 128, 1, 64}, {128, 192, 1, 64}}, {{1, 32, 1, 32}, {32, 64, 1, 32}, {64, 96, 1, 32}}},
      // whole superblocks reaching the edges stop one sample short
      {128, 128, {{1, 64, 1, 64}, {64, 127, 1, 64}, {1, 64, 64, 127}, {64, 127, 64, 127}},
       {{1, 32, 1, 32}, {32, 63, 1, 32}, {1, 32, 32, 63}, {32, 63, 32, 63}}},
      {48, 200, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    yuv_frame_t f;
    create_yuv_frame(&f, c.w, c.h, 0, 0, 0, 0);
    checker(f.y, f.stride_y, c.w, c.h);
    checker(f.u, f.stride_c, c.w / 2, c.h / 2);
    checker(f.v, f.stride_c, c.w / 2, c.h / 2);
    // There is one entry for each 4x4 luma unit, 50 * 25 for 200x100. Intra units of size 8 make
    // each whole superblock eligible.
    std::vector<deblock_data_t> dd((c.h / 4) * (c.w / 4), unit(MODE_INTRA, 8));
    pass_log_t log{{}, {}, &f};
    clpf_frame_pass(&f, dd.data(), c.w, c.h, flag_all, &log);
    // Fatal on mismatch, since the loop below indexes both lists by the expected count.
    ASSERT_EQ(log.regions.size(), c.luma.size());
    for (size_t i = 0; i < c.luma.size(); i++) {
      EXPECT_EQ(log.regions[i].x0, c.luma[i].x0) << i;
      EXPECT_EQ(log.regions[i].x1, c.luma[i].x1) << i;
      EXPECT_EQ(log.regions[i].y0, c.luma[i].y0) << i;
      EXPECT_EQ(log.regions[i].y1, c.luma[i].y1) << i;
    }
    // The second superblock's flag is asked after the first is written back.
    if (log.seen.size() > 1) {
      EXPECT_TRUE(moved_one_step(log.seen[1], 63, 10));
    }
    // Exactly the regions changed.
    auto inside = [](int x, int y, const std::vector<clpf_region_t>& rs) {
      for (const auto& r : rs)
        if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
      return false;
    };
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        uint8_t v = f.y[y * f.stride_y + x];
        // Comparing the two truth values catches both a missed sample inside a region and a
        // changed one outside.
        ASSERT_EQ(moved_one_step(v, x, y), inside(x, y, c.luma)) << "luma " << x << "," << y;
      }
    // One luma flag steers both chroma planes, over regions at half scale.
    for (const uint8_t* p : {f.u, f.v})
      for (int y = 0; y < c.h / 2; y++)
        for (int x = 0; x < c.w / 2; x++)
          ASSERT_EQ(moved_one_step(p[y * f.stride_c + x], x, y), inside(x, y, c.chroma)) << "chroma " << x << "," << y;
  }
}

TEST(Clpf, EligibleSuperblocks) {
  // The unit is taken by value, so each case changes its own copy and skip64 stays as it was.
  auto with = [](deblock_data_t u, auto change) {
    change(u);
    return u;
  };
  const deblock_data_t skip64 = unit(MODE_SKIP, 64);
  // A superblock is left out only when its top-left unit is a skip of size 64 whose first vector
  // is zero. Either component of that vector is enough to bring it back; the second vector has no
  // say.
  struct {
    const char* name;
    deblock_data_t top_left;
    bool eligible;
  } cases[] = {
      {"unsplit skip, zero vector", skip64, false},
      {"unsplit skip, vector (1, 0)", with(skip64, [](auto& u) { u.mvb.x0 = 1; }), true},
      {"unsplit skip, vector (0, -1)", with(skip64, [](auto& u) { u.mvb.y0 = -1; }), true},
      {"unsplit skip, second vector only", with(skip64, [](auto& u) { u.mvb.x1 = 5; u.mvb.y1 = 5; }), false},
      {"split", unit(MODE_SKIP, 32), true},
      {"unsplit merge", unit(MODE_MERGE, 64), true},
      {"unsplit inter", unit(MODE_INTER, 64), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second superblock is always eligible; only the top-left unit of
    // the first one is read.
    std::vector<deblock_data_t> dd(16 * 32, unit(MODE_SKIP, 64));
    // A row has 128 / 4 = 32 units and a superblock spans 16 of them, so entries 0 and 16 are the
    // two top-left units. The filler would make a superblock ineligible if another unit were
    // consulted.
    dd[0] = c.top_left;
    dd[16] = unit(MODE_INTRA, 8);
    yuv_frame_t f;
    create_yuv_frame(&f, 128, 64, 0, 0, 0, 0);
    checker(f.y, f.stride_y, 128, 64);
    pass_log_t log{{}, {}, &f};
    clpf_frame_pass(&f, dd.data(), 128, 64, flag_all, &log);
    ASSERT_EQ(log.regions.size(), c.eligible ? 2u : 1u);
    // The last region logged is the second superblock's, whether or not the first was asked about.
    EXPECT_EQ(log.regions.back().x0, 64);
    EXPECT_EQ(moved_one_step(f.y[10 * f.stride_y + 10], 10, 10), c.eligible);
  }
}

TEST(ClpfEncoder, DecisionAllowsOnePercentMore) {
  // The results fit the strict test sum1 * 100 < sum0 * 101. For 1000 and 1010 both sides are
  // 101000, so the flag is 0, and two zero sums give 0 as well. In the last case 42530000 * 101 =
  // 4295530000 would wrap to 562704 in 32 bits and turn the flag to 0.
  struct {
    uint64_t sum0, sum1;
    int flag;
  } cases[] = {
      {1000, 1009, 1}, {1000, 1010, 0}, {1000, 990, 1}, {0, 0, 0},
      // past 32 bits only when multiplied by 101
      {42530000, 42530000, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(clpf_decide(c.sum0, c.sum1), c.flag) << c.sum0 << " " << c.sum1;
}

TEST(ClpfEncoder, DetectMeasuresTheLumaRegion) {
  // rec: flat 20 with dark samples of 10; org: rec with errors. Each dark
  // sample and its neighbours move, the rest of rec stays, so sum0 and
  // sum1 below are exact. An error outside the region does not count.
  struct org_t {
    int x, y, value;
  };
  // First case, before filtering: 1 + 1 + 31 * 31 + 6 * 6 + 1 = 1000. Afterwards the dark sample
  // is off by 1, two neighbours by 2 and two by 1, which makes 1 + 4 + 4 + 1 + 1 = 11, and the
  // untouched 961 + 36 + 1 bring the sum to 1009. In the second case the other dark sample adds
  // only 3, as two of its neighbours land exactly on their source value.
  struct {
    const char* name;
    std::vector<std::pair<int, int>> dark;
    std::vector<org_t> org;
    int flag;
  } cases[] = {
      {"sum0 1000, sum1 1009",
       {{4, 4}},
       {{5, 4, 21}, {4, 5, 21}, {12, 2, 51}, {2, 12, 26}, {13, 13, 21}, {0, 0, 120}},
       1},
      {"sum0 1000, sum1 1010",
       {{4, 4}, {10, 10}},
       {{5, 4, 21}, {4, 5, 21}, {9, 10, 19}, {10, 11, 19}, {12, 2, 51}, {2, 12, 25}, {2, 2, 23}, {13, 13, 21}, {0, 0, 120}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t rec[16 * 16], org[16 * 16];
    std::memset(rec, 20, sizeof rec);
    for (auto [x, y] : c.dark) rec[y * 16 + x] = 10;
    // Copied after the dark samples are set, so these have no error until the filter moves them.
    std::memcpy(org, rec, sizeof org);
    for (const auto& o : c.org) org[o.y * 16 + o.x] = (uint8_t)o.value;
    const std::vector<uint8_t> before(rec, rec + 256);
    // Counting the sample at (0, 0) would add 100 * 100 to both sums; 11000 against 11010 would
    // then flip the second case to 1.
    EXPECT_EQ(detect_clpf(org, rec, 1, 15, 1, 15, 16), c.flag);
    // Detection only measures: rec must come back unfiltered.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rec));
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ClpfKernels, VectorFormsMatchPlain) {
  if (!(cpu_flags() & CPU_SSE41)) GTEST_SKIP() << "no SSE4.1";
  const unsigned seed = test_seed("clpf kernels");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  constexpr int S = 80;  // plane pitch; regions start at 1..8 so a border is readable
  // The furthest region ends at 8 + 64 = 72, which leaves readable samples on its right and below
  // within the 80x80 plane.
  std::vector<uint8_t> rec(S * S), org(S * S);
  auto fill = [&](std::vector<uint8_t>& p, int kind) {
    for (auto& v : p) {
      switch (kind) {
        case 0: v = (uint8_t)rng(); break;                      // random
        case 1: v = 128; break;                                 // flat
        case 2: v = (uint8_t)(rng() & 1 ? 255 : 0); break;      // extremes
        default: v = (uint8_t)(128 + (int)(rng() % 5) - 2);     // small steps around the thresholds
      }
    }
  };
  for (int kind = 0; kind < 4; kind++)
    for (int iter = 0; iter < 40; iter++) {
      fill(rec, kind);
      // The source kind cycles on its own, so each kind of rec meets each kind of org.
      fill(org, iter % 4);
      // The first 16 rounds walk the widths 64 down to 49, which covers every remainder modulo 16;
      // later rounds draw any width from 1 to 64.
      int w = iter < 16 ? 64 - iter : 1 + (int)(rng() % 64), h = 1 + (int)(rng() % 64);
      int x0 = 1 + (int)(rng() % 8), y0 = 1 + (int)(rng() % 8);
      SCOPED_TRACE(testing::Message() << "kind " << kind << " " << w << "x" << h << " at " << x0 << "," << y0);
      const uint8_t* src = rec.data() + y0 * S + x0;
      uint8_t a[64 * 64], b[64 * 64];
      clpf_filter_c(src, S, a, 64, w, h);
      clpf_filter_sse41(src, S, b, 64, w, h);
      // Compared row by row over w samples only, because the rest of both buffers is never
      // initialised.
      for (int y = 0; y < h; y++) ASSERT_EQ(0, std::memcmp(a + y * 64, b + y * 64, w)) << "filter row " << y;
      if (cpu_flags() & CPU_AVX2) {
        // One guard row above and below, the columns right of w.
        std::vector<uint8_t> g(64 * 66, 0x5a);
        // Output starts at the second row of g, so r - 1 is the row in the plain result. All cells
        // outside w x h must keep the filler, which also catches writes past the right edge.
        clpf_filter_avx2(src, S, g.data() + 64, 64, w, h);
        for (int r = 0; r < 66; r++)
          for (int c = 0; c < 64; c++) {
            const bool inside = r >= 1 && r <= h && c < w;
            ASSERT_EQ(g[r * 64 + c], inside ? a[(r - 1) * 64 + c] : 0x5a) << "avx2 filter at " << r - 1 << "," << c;
          }
      }
      uint64_t c0, c1, v0, v1;
      clpf_sse_c(org.data() + y0 * S + x0, src, S, w, h, &c0, &c1);
      clpf_sse_sse41(org.data() + y0 * S + x0, src, S, w, h, &v0, &v1);
      ASSERT_EQ(c0, v0);
      ASSERT_EQ(c1, v1);
    }
  // Largest error the decision can meet.
  std::vector<uint8_t> zero(S * S, 0), full(S * S, 255);
  uint64_t c0, c1, v0, v1;
  clpf_sse_c(full.data() + S + 1, zero.data() + S + 1, S, 64, 64, &c0, &c1);
  clpf_sse_sse41(full.data() + S + 1, zero.data() + S + 1, S, 64, 64, &v0, &v1);
  // 4096 * 65025 = 266342400, which still fits the unsigned 32-bit product written here.
  EXPECT_EQ(c0, 64u * 64u * 255u * 255u);
  EXPECT_EQ(v0, c0);
  EXPECT_EQ(v1, c1);
}
#endif

namespace {
// 192x128 picture, 3x2 superblocks. Superblock 1 is an unsplit zero-vector
// skip block (no flag); superblock 0 is reconstructed exactly (filtering
// only adds error: flag 0); the others carry isolated spikes on a flat
// source (filtering helps: flag 1).
struct roundtrip_t {
  static constexpr int W = 192, H = 128;
  yuv_frame_t orig, rec;
  std::vector<deblock_data_t> dd;
  roundtrip_t() : dd((H / 4) * (W / 4), unit(MODE_INTRA, 8)) {
    create_yuv_frame(&orig, W, H, 0, 0, 0, 0);
    create_yuv_frame(&rec, W, H, 0, 0, 0, 0);
    // The fixed seed makes every instance identical, which lets the test compare encoder, decoder
    // and unfiltered copies.
    std::mt19937 rng(7);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        bool textured = x < 64 && y < 64;
        uint8_t o = textured ? (uint8_t)rng() : 100;
        orig.y[y * W + x] = o;
        // Spikes are five samples apart, so no sample neighbours two of them. Filtering takes a
        // spike from 110 to 109 and its four neighbours from 100 to 101: the squared error falls
        // from 100 to 81 + 4 = 85.
        rec.y[y * W + x] = (uint8_t)(!textured && x % 5 == 0 && y % 5 == 0 ? 110 : o);
      }
    for (int y = 0; y < H / 2; y++)
      for (int x = 0; x < W / 2; x++) rec.u[y * rec.stride_c + x] = rec.v[y * rec.stride_c + x] = (uint8_t)(x * y);
    // Units 16 to 31 across and 0 to 15 down are the 16x16 units of superblock 1.
    for (int y = 0; y < 16; y++)
      for (int x = 16; x < 32; x++) dd[y * (W / 4) + x] = unit(MODE_SKIP, 64);
  }
};

// Compares one run of bytes, relying on the three planes lying back to back from mem. The length
// comes from a alone, so both frames must have the same size.
bool same_planes(const yuv_frame_t& a, const yuv_frame_t& b) {
  size_t n = (size_t)a.stride_y * a.height + 2 * (size_t)a.stride_c * (a.height / 2);
  return std::equal(a.mem.get(), a.mem.get() + n, b.mem.get());
}
}  // namespace

TEST(ClpfFrame, EncoderFlagsReadBackByDecoder) {
  // Six superblocks less the skipped one leave five flags: the leading 0 belongs to superblock 0,
  // the ones to superblocks 2 to 5.
  struct {
    int display_num, clpf;
    std::vector<int> flags;  // expected, eligible superblocks in raster order
  } cases[] = {
      {8, 1, {0, 1, 1, 1, 1}},
      {0, 1, {0, 1, 1, 1, 1}},
      {6, 1, {}},  // not a multiple of 4
      {8, 0, {}},  // filter off in the sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "display " << c.display_num << " clpf " << c.clpf);
    roundtrip_t enc_side, dec_side, unfiltered;
    enc_params params;
    params.clpf = c.clpf;
    stream_t stream;
    putbits(3, 5, &stream);  // flags need not start on a byte boundary
    encoder_info_t ei{};
    ei.params = &params;
    ei.orig = &enc_side.orig;
    ei.rec = &enc_side.rec;
    ei.stream = &stream;
    ei.deblock_data = enc_side.dd.data();
    ei.width = roundtrip_t::W;
    ei.height = roundtrip_t::H;
    ei.frame_info.frame_num = c.display_num;
    clpf_frame(&ei);
    ASSERT_EQ(get_bit_pos(&stream), 3 + (int64_t)c.flags.size());
    putbits(7, 0x55, &stream);  // what follows the flags must stay in place
    std::vector<uint8_t> bytes = stream_bytes(&stream);
    // Without flags the encoder must leave its frame untouched; with them at least one sample has
    // to differ.
    EXPECT_EQ(same_planes(enc_side.rec, unfiltered.rec), c.flags.empty());

    memory_source src(bytes.data(), bytes.size());
    stream_dec_t in;
    initbits_dec(&src, &in);
    EXPECT_EQ(getbits(&in, 3), 5u);
    decoder_info_t di{};
    di.rec = &dec_side.rec;
    di.stream = &in;
    di.deblock_data = dec_side.dd.data();
    di.width = roundtrip_t::W;
    di.height = roundtrip_t::H;
    di.clpf = c.clpf;
    // The frame type picks the bit_count.clpf slot that is charged, so slot 1 must hold the flag
    // count and slot 0 stay empty.
    di.frame_info.frame_type = 1;
    di.frame_info.display_frame_num = c.display_num;
    clpf_frame(&di);
    EXPECT_EQ(di.bit_count.clpf[1], c.flags.size());
    EXPECT_EQ(di.bit_count.clpf[0], 0u);
    // Reading the marker intact shows that the decoder took exactly as many flag bits as the
    // encoder wrote.
    EXPECT_EQ(getbits(&in, 7), 0x55u);
    // The decoder is given no source picture, so the planes can match only if the flags alone
    // carry the encoder's decisions.
    EXPECT_TRUE(same_planes(dec_side.rec, enc_side.rec));

    // The first reader is already past the flags, so a second one starts over and skips the 3
    // leading bits to check each value.
    stream_dec_t again;
    memory_source src2(bytes.data(), bytes.size());
    initbits_dec(&src2, &again);
    getbits(&again, 3);
    for (size_t i = 0; i < c.flags.size(); i++) EXPECT_EQ((int)getbits1(&again), c.flags[i]) << "flag " << i;
  }
}
