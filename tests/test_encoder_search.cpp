// Motion search and intra mode search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/intra_prediction.h"
#include "enc/enc_kernels.h"
#include "enc/intra_search.h"
#include "enc/motion_estimate.h"
#include "enc/search_planes.h"
#include "helper_encoder.h"

using namespace vuro;
using vuro_test::fill_texture;

namespace {

bool operator==(mv_t a, mv_t b) { return a.x == b.x && a.y == b.y; }

}  // namespace

TEST(MotionSearch, VectorBitsAreExpGolombLengths) {
  const struct {
    int d, bits;
  } cases[] = {{0, 1}, {1, 3}, {-1, 3}, {2, 5}, {-2, 5}, {3, 5}, {-3, 5}, {4, 7}, {-4, 7}, {70000, 35}};
  for (auto& c : cases) EXPECT_EQ(quote_mv_bits(c.d, 0), c.bits + 1) << c.d;
  EXPECT_EQ(quote_mv_bits(-1, 2), 8);
}

TEST(MotionSearch, CentreRoundsPredictorToWholeSamples) {
  EXPECT_TRUE(search_centre(mv_t{5, -6}) == (mv_t{4, -4}));
  EXPECT_TRUE(search_centre(mv_t{6, 6}) == (mv_t{8, 8}));
  EXPECT_TRUE(search_centre(mv_t{-2, -3}) == (mv_t{0, -4}));
}

TEST(MotionSearch, LevelPointsBySpeed) {
  mv_t pts[25];
  const mv_t c{8, 4};
  // 25 points on the first level, 24 after; 9 and 8 at speed 2 and up.
  EXPECT_EQ(search_level_points(c, 32, 1, 0, pts), 25);
  EXPECT_TRUE(pts[0] == (mv_t{8 - 64, 4 - 64}));
  EXPECT_TRUE(pts[1] == (mv_t{8 - 32, 4 - 64}));  // horizontal offset is the inner loop
  EXPECT_EQ(search_level_points(c, 16, 0, 1, pts), 24);
  EXPECT_EQ(search_level_points(c, 32, 1, 2, pts), 9);
  EXPECT_EQ(search_level_points(c, 2, 0, 3, pts), 8);
  EXPECT_EQ(search_level_points(c, 1, 0, 0, pts), 24);  // no thinning at speed 0

  // Speed 2 quarter-sample level, by the phase of the centre (x, y).
  const struct {
    mv_t c;
    std::vector<mv_t> expect;
  } cases[] = {
      {{8, 4}, {{7, 3}, {9, 3}, {7, 5}, {9, 5}}},
      {{6, 6}, {}},
      {{6, 4}, {{6, 3}, {5, 4}, {7, 4}, {6, 5}}},
      {{5, 4}, {{5, 3}, {4, 4}, {6, 4}, {5, 5}}},
  };
  for (auto& cs : cases) {
    int n = search_level_points(cs.c, 1, 0, 2, pts);
    ASSERT_EQ(n, (int)cs.expect.size()) << cs.c.x << "," << cs.c.y;
    for (int i = 0; i < n; i++) EXPECT_TRUE(pts[i] == cs.expect[(size_t)i]) << i;
  }
}

namespace {

// A padded reference holding a smooth bump (so that the SAD has a single
// basin the coarse levels can find) and an input block cut from it at a
// known displacement.
struct search_fixture {
  yuv_frame_t ref;
  uint8_t org[64 * 64];
  search_fixture() {
    yuv_frame_t pic;
    create_yuv_frame(&pic, 128, 128, 0, 0, 0, 0);
    for (int r = 0; r < 128; r++)
      for (int c = 0; c < 128; c++) {
        double d2 = (r - 60) * (r - 60) + (c - 66) * (c - 66) * 0.7;
        pic.y[r * 128 + c] = (uint8_t)(20 + 220 * std::exp(-d2 / 600.0));
      }
    create_yuv_frame(&ref, 128, 128, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
    create_reference_frame(&ref, &pic);
  }
  const uint8_t* at(int y, int x) const { return ref.y + ref.offset_y + y * ref.stride_y + x; }
  void cut(int y, int x, int size) {
    for (int r = 0; r < size; r++)
      for (int c = 0; c < size; c++) org[r * size + c] = at(y + r, x + c)[0];
  }
};

}  // namespace

TEST(MotionSearch, LambdaZeroFindsLeastSad) {
  search_fixture f;
  const int y = 40, x = 48, size = 16;
  f.cut(y + 3, x - 5, size);  // the content sits 3 rows down, 5 columns left
  for (int speed = 0; speed <= 3; speed++) {
    mv_t cand[6] = {};
    mv_t mv;
    const mc_area_t area{y, x, 128, 128};
    uint32_t cost = motion_estimate(f.org, f.at(y, x), size, f.ref.stride_y, size, size, &mv,
                                    mv_t{0, 0}, cand, 0.0, speed, 0, area);
    EXPECT_EQ(cost, 0u) << speed;
    EXPECT_TRUE(mv == (mv_t{-20, 12})) << speed << ": " << mv.x << "," << mv.y;
    EXPECT_TRUE(cand[4] == (mv_t{0, 0}) && cand[5] == (mv_t{0, 0}));
  }
}

TEST(MotionSearch, EqualCostsKeepTheEarlierVector) {
  // A flat reference makes every vector equally good: the first visited
  // point of the first level wins, and no candidate replaces it.
  yuv_frame_t pic, ref;
  create_yuv_frame(&pic, 64, 64, 0, 0, 0, 0);
  std::fill(pic.y, pic.y + 64 * 64, 90);
  create_yuv_frame(&ref, 64, 64, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
  create_reference_frame(&ref, &pic);
  uint8_t org[8 * 8];
  std::fill(org, org + 64, 100);
  mv_t cand[6] = {{4, 4}, {0, 0}, {-8, 0}, {12, 12}, {}, {}};
  mv_t mv;
  const mv_t mvp{6, -6};
  uint32_t cost = motion_estimate(org, ref.y + ref.offset_y + 8 * ref.stride_y + 8, 8, ref.stride_y,
                                  8, 8, &mv, mvp, cand, 0.0, 2, 0, mc_area_t{8, 8, 64, 64});
  EXPECT_EQ(cost, 64u * 10);
  EXPECT_TRUE(mv == (mv_t{8 - 32, -4 - 32})) << mv.x << "," << mv.y;

  // With a vector cost the predictor itself is cheapest on a flat reference;
  // the difference (0, 0) costs int(2 x lambda + 0.5).
  cost = motion_estimate(org, ref.y + ref.offset_y + 8 * ref.stride_y + 8, 8, ref.stride_y, 8, 8,
                         &mv, mvp, cand, 1.3, 0, 0, mc_area_t{8, 8, 64, 64});
  EXPECT_TRUE(mv == mvp);
  EXPECT_EQ(cost, 640u + 3u);
}

TEST(MotionSearch, PartitionsSearchTheirRectangles) {
  search_fixture f;
  const int y = 32, x = 32, size = 16;
  // Left half moves by (-4, 0) samples, right half by (0, 2).
  for (int r = 0; r < size; r++)
    for (int c = 0; c < size; c++)
      f.org[r * size + c] = c < 8 ? f.at(y + r, x + c - 4)[0] : f.at(y + r + 2, x + c)[0];
  block_pos_t bp{(uint16_t)y, (uint16_t)x, 16, 16, 16};
  mv_t cand[6] = {}, mv[4];
  uint32_t cost = search_inter_prediction_params(f.org, &f.ref, &bp, mv_t{0, 0}, cand, mv, PART_VER, 0.0, 0, 0);
  EXPECT_EQ(cost, 0u);
  EXPECT_TRUE(mv[0] == (mv_t{-16, 0}) && mv[2] == mv[0]);
  EXPECT_TRUE(mv[1] == (mv_t{0, 8}) && mv[3] == mv[1]);
  // The second partition's predictor is the first one's vector.
  EXPECT_TRUE(cand[4] == mv[0]);

  cost = search_inter_prediction_params(f.org, &f.ref, &bp, mv_t{0, 0}, cand, mv, PART_HOR, 0.0, 0, 0);
  EXPECT_GT(cost, 0u);
  EXPECT_TRUE(mv[0] == mv[1] && mv[2] == mv[3]);
}

TEST(MotionSearch, CandidatesFromNeighbours) {
  // 192x192: unit (r, c) of the 48-unit rows stores the vector (r * 48 + c, -(r * 48 + c)).
  const int w4 = 48;
  std::vector<deblock_data_t> dd((size_t)(w4 * w4));
  for (size_t i = 0; i < dd.size(); i++) {
    dd[i] = deblock_data_t{};
    dd[i].mvb.x0 = (int16_t)i;
    dd[i].mvb.y0 = (int16_t)-(int)i;
  }
  struct unit_t {
    int r, c;
  };
  // One block per availability pattern (above, above right, left, below
  // left) and the units its four candidates come from.
  const struct {
    int ypos, xpos, size;
    const char* pattern;
    unit_t units[4];
  } cases[] = {
      {32, 0, 32, "U", {{7, 0}, {7, 3}, {7, 7}, {7, 7}}},
      {32, 32, 32, "U L", {{7, 7}, {7, 15}, {15, 7}, {7, 8}}},
      {64, 160, 32, "U L DL", {{15, 47}, {16, 39}, {24, 39}, {15, 40}}},
      {64, 0, 32, "U UR", {{15, 0}, {15, 7}, {15, 8}, {15, 8}}},
      {64, 64, 64, "U UR L", {{15, 16}, {15, 32}, {31, 15}, {16, 15}}},
      {64, 32, 32, "U UR L DL", {{15, 8}, {15, 16}, {16, 7}, {24, 7}}},
      {0, 64, 64, "L", {{0, 15}, {7, 15}, {15, 15}, {15, 15}}},
      {0, 64, 32, "L DL", {{0, 15}, {7, 15}, {8, 15}, {8, 15}}},
  };
  mv_t cand[4];
  for (const auto& t : cases) {
    get_mv_cand(t.ypos, t.xpos, 192, 192, t.size, 0, dd.data(), cand);
    for (int i = 0; i < 4; i++) {
      const int unit = t.units[i].r * w4 + t.units[i].c;
      EXPECT_TRUE(cand[i] == (mv_t{(int16_t)unit, (int16_t)-unit}))
          << t.pattern << " candidate " << i << ": got " << cand[i].x;
    }
  }
  // Top-left corner: nothing is coded around it.
  get_mv_cand(0, 0, 192, 192, 16, 0, dd.data(), cand);
  for (auto& c : cand) EXPECT_TRUE(c == (mv_t{0, 0}));
}

TEST(IntraSearch, TiesKeepTheEarlierModeAndListsFollowModeCount) {
  yuv_frame_t rec;
  create_yuv_frame(&rec, 64, 64, 0, 0, 0, 0);
  std::fill(rec.y, rec.y + 64 * 64, 100);
  const block_pos_t bp{16, 16, 8, 8, 8};
  uint8_t org[64];
  // Flat like its left column: HOR, VER, PLANAR and DC all predict it exactly.
  std::fill(org, org + 64, 100);
  intra_mode_t mode = MODE_VER;
  EXPECT_EQ(search_intra_prediction_params(org, &rec, &bp, 64, 64, 4, &mode), 0);
  EXPECT_EQ(mode, MODE_DC);

  // Neighbours that only the planar mode matches: top row 100 + j, left 100 + i, corner 100.
  for (int j = 0; j < 8; j++) rec.y[15 * 64 + 16 + j] = (uint8_t)(100 + j + 1);
  for (int i = 0; i < 8; i++) rec.y[(16 + i) * 64 + 15] = (uint8_t)(100 + i + 1);
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) org[i * 8 + j] = (uint8_t)(100 + i + j + 2);
  EXPECT_EQ(search_intra_prediction_params(org, &rec, &bp, 64, 64, 4, &mode), 0);
  EXPECT_EQ(mode, MODE_PLANAR);
  // Ten modes: planar and up-right are never offered.
  for (int seed = 0; seed < 6; seed++) {
    fill_texture(org, 8, 8, 8, (uint32_t)seed);
    search_intra_prediction_params(org, &rec, &bp, 64, 64, 10, &mode);
    EXPECT_NE(mode, MODE_PLANAR);
    EXPECT_NE(mode, MODE_UPRIGHT);
  }
  search_intra_prediction_params(org, &rec, &bp, 64, 64, 10, &mode);
  // The reported SAD is that of the chosen mode's prediction.
  uint8_t p[64];
  get_intra_prediction(rec.y, 16, 16, 64, 8, p, mode, get_upright_available(16, 16, 8, 64));
  EXPECT_EQ(search_intra_prediction_params(org, &rec, &bp, 64, 64, 10, &mode),
            sad_calc(org, p, 8, 8, 8, 8));
}

TEST(MotionSearch, InterpolatedPlanesEqualTheInterpolation) {
  yuv_frame_t pic, ref;
  create_yuv_frame(&pic, 48, 32, 0, 0, 0, 0);
  fill_texture(pic.y, 48, 32, 48, 11);
  create_yuv_frame(&ref, 48, 32, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
  create_reference_frame(&ref, &pic);
  search_planes_t planes;
  planes.build(&ref);
  // Corners of the margin, where the interpolation reads past it, and the picture.
  const int spots[][2] = {{-96, -96}, {-96, 40}, {20, -96}, {32 + 96 - 8, 48 + 96 - 8}, {5, 7}, {-3, 44}};
  for (int phase = 1; phase < 16; phase++) {
    const mv_t mv{(int16_t)(phase & 3), (int16_t)(phase >> 2)};
    for (auto& s : spots) {
      uint8_t p[64];
      get_inter_prediction_luma(p, ref.y + ref.offset_y + s[0] * ref.stride_y + s[1], 8, 8, ref.stride_y, 8,
                                &mv, 0, mc_area_t{s[0], s[1], 48, 32});
      ASSERT_TRUE(planes.covers(s[0], s[1], 8, 8));
      for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
          ASSERT_EQ(planes.at(phase, s[0], s[1])[r * planes.stride + c], p[r * 8 + c])
              << phase << " at " << s[0] << "," << s[1];
    }
  }
  EXPECT_FALSE(planes.covers(-97, 0, 8, 8));
  EXPECT_FALSE(planes.covers(0, 48 + 96 - 7, 8, 8));

  // The search finds the same vector and cost with or without them, also
  // for a block whose search reaches past the margin.
  uint8_t org[16 * 16];
  fill_texture(org, 16, 16, 16, 3);
  for (int speed : {0, 2}) {
    for (int sign : {0, 1}) {
      mv_t c1[6] = {{5, -3}, {}, {}, {}, {}, {}}, c2[6] = {{5, -3}, {}, {}, {}, {}, {}}, mv1, mv2;
      const mc_area_t area{16, 32, 48, 32};
      const uint8_t* at = ref.y + ref.offset_y + 16 * ref.stride_y + 32;
      uint32_t a = motion_estimate(org, at, 16, ref.stride_y, 16, 16, &mv1, mv_t{-400, 300}, c1, 2.0, speed, sign, area);
      uint32_t b = motion_estimate(org, at, 16, ref.stride_y, 16, 16, &mv2, mv_t{-400, 300}, c2, 2.0, speed, sign,
                                   area, &planes);
      EXPECT_EQ(a, b);
      EXPECT_TRUE(mv1 == mv2);
    }
  }
}

// Every sample of every phase, over the picture and its whole margin, as
// the interpolation gives it at that position: for pictures whose bands of
// 64 lines hold margin only, picture and margin on both sides, or rows
// below the picture only, built whole and band by band in reverse order.
TEST(MotionSearch, PlanesEqualTheInterpolationEverywhere) {
  const struct {
    int w, h;
  } sizes[] = {{48, 32}, {20, 12}, {72, 8}, {136, 72}};
  for (const auto& sz : sizes)
    for (int order = 0; order <= 1; order++) {
      yuv_frame_t pic, ref;
      create_yuv_frame(&pic, sz.w, sz.h, 0, 0, 0, 0);
      fill_texture(pic.y, sz.w, sz.h, sz.w, (uint32_t)(sz.w + order));
      create_yuv_frame(&ref, sz.w, sz.h, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
      create_reference_frame(&ref, &pic);
      search_planes_t planes;
      if (order == 0) {
        planes.build(&ref);
      } else {
        planes.start_build(&ref);
        for (int band = planes.bands() - 1; band >= 0; band--)
          for (int group = search_planes_t::GROUPS - 1; group >= 0; group--) planes.build_band(group, band);
      }
      for (int phase = 1; phase < 16; phase++) {
        const mv_t mv{(int16_t)(phase & 3), (int16_t)(phase >> 2)};
        for (int y = -PADDING_Y; y < sz.h + PADDING_Y; y += 4)
          for (int x = -PADDING_Y; x < sz.w + PADDING_Y; x += 4) {
            uint8_t p[16];
            get_inter_prediction_luma(p, ref.y + ref.offset_y + y * ref.stride_y + x, 4, 4, ref.stride_y, 4, &mv, 0,
                                      mc_area_t{y, x, sz.w, sz.h});
            for (int r = 0; r < 4; r++)
              for (int c = 0; c < 4; c++)
                ASSERT_EQ(planes.at(phase, y, x)[r * planes.stride + c], p[r * 4 + c])
                    << sz.w << "x" << sz.h << " order " << order << " phase " << phase << " at " << y + r << ","
                    << x + c;
          }
      }
    }
}

namespace {

// The search as first written: every point of every level and every
// candidate priced by the floating-point rate and a whole SAD of its
// interpolated prediction, taken when strictly cheaper.
uint32_t reference_search(const uint8_t* org, const yuv_frame_t& ref, int ypos, int xpos, int w, int h,
                          mv_t mvp, const mv_t* cand4, double lambda, int speed, int sign, mv_t* mv,
                          const mv_t* hint = nullptr) {
  uint32_t best_cost = 1u << 31;
  mv_t best{0, 0};
  uint8_t pred[64 * 64];
  auto check = [&](mv_t v) {
    const uint32_t rate = (uint32_t)(lambda * quote_mv_bits(v.y - mvp.y, v.x - mvp.x) + 0.5);
    get_inter_prediction_luma(pred, ref.y + ref.offset_y + ypos * ref.stride_y + xpos, w, h, ref.stride_y, w, &v,
                              sign, mc_area_t{ypos, xpos, ref.width, ref.height});
    const uint32_t cost = (uint32_t)sad_calc_plain(org, pred, 64, w, w, h) + rate;
    if (cost < best_cost) {
      best_cost = cost;
      best = v;
    }
  };
  mv_t c = search_centre(mvp), pts[25];
  if (hint) {
    check(mvp);
    check(*hint);
    c = search_centre(best);
  }
  for (int step = 32; step >= 1; step >>= 1) {
    const int n = search_level_points(c, step, step == 32, speed, pts);
    for (int i = 0; i < n; i++) check(pts[i]);
    c = best;
  }
  for (int i = 0; i < 4; i++) check(cand4[i]);
  check(mvp);
  check(mv_t{0, 0});
  *mv = best;
  return best_cost;
}

// A reference made from a picture, with its interpolated planes.
struct planed_reference_t {
  yuv_frame_t ref;
  search_planes_t planes;
  explicit planed_reference_t(const yuv_frame_t& pic) {
    create_yuv_frame(&ref, pic.width, pic.height, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
    create_reference_frame(&ref, &pic);
    planes.build(&ref);
  }
};

struct search_rect_t {
  int ypos, xpos, w, h;
};

// The search of org (pitch 64) at r, with and without planes, against the
// plain search; returns the plain cost.
uint32_t expect_plain_result(const planed_reference_t& pr, const uint8_t* org, const search_rect_t& r, mv_t mvp,
                             const mv_t* cand4, double lambda, int speed, int sign, const mv_t* hint) {
  const yuv_frame_t& ref = pr.ref;
  mv_t want_mv;
  const uint32_t want =
      reference_search(org, ref, r.ypos, r.xpos, r.w, r.h, mvp, cand4, lambda, speed, sign, &want_mv, hint);
  for (int with_planes = 0; with_planes <= 1; with_planes++) {
    mv_t cand[6] = {cand4[0], cand4[1], cand4[2], cand4[3], {}, {}}, mv;
    const uint32_t got = motion_estimate(org, ref.y + ref.offset_y + r.ypos * ref.stride_y + r.xpos, 64, ref.stride_y,
                                         r.w, r.h, &mv, mvp, cand, lambda, speed, sign,
                                         mc_area_t{r.ypos, r.xpos, ref.width, ref.height},
                                         with_planes ? &pr.planes : nullptr, hint);
    EXPECT_EQ(got, want) << r.w << "x" << r.h << " at " << r.ypos << "," << r.xpos << " mvp " << mvp.x << ","
                         << mvp.y << " speed " << speed << " lambda " << lambda << " sign " << sign << " planes "
                         << with_planes << " hinted " << (hint != nullptr);
    EXPECT_TRUE(mv == want_mv) << r.w << "x" << r.h << " speed " << speed << " lambda " << lambda << " sign " << sign
                               << " got " << mv.x << "," << mv.y << " want " << want_mv.x << "," << want_mv.y;
  }
  return want;
}

}  // namespace

// The search's short cuts (points visited before, repeated candidates,
// four-way SADs, rates from a table, SADs stopped early, interpolated
// planes, overlaps from a table) leave its result that of the plain search,
// for every speed, the partition shapes, both signs, with and without a
// hint, near and past the margins.
TEST(MotionSearch, ShortCutsKeepThePlainResult) {
  const int W = 96, H = 64;
  yuv_frame_t pic;
  create_yuv_frame(&pic, W, H, 0, 0, 0, 0);
  fill_texture(pic.y, W, H, W, 5);
  const planed_reference_t pr(pic);
  uint8_t org[64 * 64];
  const search_rect_t rects[] = {{0, 0, 64, 64}, {32, 32, 32, 16}, {16, 80, 16, 32},
                                 {56, 0, 8, 8},  {8, 24, 4, 4},    {40, 88, 8, 8}};
  const mv_t mvps[] = {{0, 0}, {13, -7}, {-70, 41}, {-400, 300}, {6, 6}};
  // The largest prices whole levels out.
  const double lambdas[] = {0.0, 3.7, 26.0, 400.0};
  int checked = 0;
  for (const auto& r : rects)
    for (uint32_t seed : {1u, 2u}) {
      // An input close to the reference near the block, or far enough that
      // the levels end at the edges of their squares.
      const int dy = seed == 1 ? 1 : -13, dx = seed == 1 ? -2 : 21;
      for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++) {
          const int sy = std::min(H - 1, std::max(0, r.ypos + y + dy)), sx = std::min(W - 1, std::max(0, r.xpos + x + dx));
          org[y * 64 + x] = (uint8_t)(pic.y[sy * W + sx] + ((x * 3 + y + (int)seed) % 5) - 2);
        }
      // A hint off the grids, so that the levels start from any centre.
      const mv_t hint{(int16_t)(dx * 4 + 3), (int16_t)(dy * 4 - 1)};
      for (const mv_t& mvp : mvps)
        for (double lambda : lambdas)
          for (int speed = 0; speed <= 3; speed++)
            for (int sign = 0; sign <= 1; sign++)
              for (int hinted = 0; hinted <= 1; hinted++) {
                const mv_t cand4[4] = {mvp, {0, 0}, {(int16_t)(mvp.x + 8), mvp.y}, {-4, 12}};
                expect_plain_result(pr, org, r, mvp, cand4, lambda, speed, sign, hinted ? &hint : nullptr);
                if (HasFailure()) return;
                checked++;
              }
    }
  EXPECT_EQ(checked, 6 * 2 * 5 * 4 * 4 * 2 * 2);
}

// A picture that repeats every 8 samples both ways and an input cut from it:
// whole-sample vectors 8 samples apart have equal SADs, so points of a level
// and of a four-way group tie, exactly or once the rates are added (as for
// vectors mirrored about the predictor). Ties keep the earlier point, as in
// the plain search, for small and tall blocks (whose SADs go by bands), both
// signs and every speed.
TEST(MotionSearch, TiesOnARepeatingPictureKeepThePlainResult) {
  const int W = 96, H = 96;
  yuv_frame_t pic;
  create_yuv_frame(&pic, W, H, 0, 0, 0, 0);
  uint8_t tile[8 * 8];
  fill_texture(tile, 8, 8, 8, 9);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) pic.y[y * W + x] = tile[(y % 8) * 8 + x % 8];
  const planed_reference_t pr(pic);
  uint8_t org[64 * 64];
  const search_rect_t rects[] = {{16, 16, 64, 64}, {32, 40, 32, 32}, {24, 32, 16, 32}, {40, 40, 8, 8}, {44, 36, 4, 4}};
  const mv_t mvps[] = {{0, 0}, {16, -16}, {2, 6}};
  int zeros = 0;
  for (const auto& r : rects)
    for (int noise = 0; noise <= 1; noise++) {
      // Exact copies 3 rows down and 2 columns right, or nearly (a pattern
      // that repeats with the picture, so the ties stay).
      for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++)
          org[y * 64 + x] = (uint8_t)std::min(255, pic.y[(r.ypos + y + 3) * W + r.xpos + x + 2] + noise * ((x + 2 * y) % 3));
      for (const mv_t& mvp : mvps)
        for (double lambda : {0.0, 4.0})
          for (int speed = 0; speed <= 3; speed++)
            for (int sign = 0; sign <= 1; sign++) {
              const mv_t cand4[4] = {{(int16_t)(mvp.x + 32), mvp.y}, {(int16_t)(mvp.x - 32), mvp.y}, {0, 32}, {0, -32}};
              // An exact copy found: zero-cost points 8 samples apart tie.
              zeros += expect_plain_result(pr, org, r, mvp, cand4, lambda, speed, sign, nullptr) == 0;
              if (HasFailure()) return;
            }
    }
  EXPECT_GE(zeros, 90);  // of 120 exact cases
}

// The quarters' own searches stand in for the four-way partition's exactly
// when everything those searches read matches: then the partition's result
// is the plain one (and follows the entries, which a table of stale costs
// shows), and an entry that differs in any one input is never taken.
TEST(MotionSearch, QuarterSearchesStandInOnlyForTheSameInputs) {
  const int W = 96, H = 64;
  yuv_frame_t pic, other;
  create_yuv_frame(&pic, W, H, 0, 0, 0, 0);
  create_yuv_frame(&other, W, H, 0, 0, 0, 0);
  fill_texture(pic.y, W, H, W, 3);
  fill_texture(other.y, W, H, W, 4);
  const planed_reference_t pr(pic), po(other);
  const int y = 16, x = 24, size = 32, h = 16;
  uint8_t org[32 * 32], quarter[4][16 * 16];
  for (int r = 0; r < size; r++)
    for (int c = 0; c < size; c++) {
      // Each quarter moved its own way.
      const int q = (r >= h) * 2 + (c >= h), dy = q == 1 ? 2 : q == 3 ? -1 : 0, dx = q == 2 ? -3 : q == 0 ? 1 : 0;
      org[r * size + c] = (uint8_t)(pic.y[(y + r + dy) * W + x + c + dx] + (r + 2 * c) % 3);
      quarter[q][(r % h) * h + c % h] = org[r * size + c];
    }
  const block_pos_t bp{(uint16_t)y, (uint16_t)x, (uint8_t)size, (uint8_t)size, (uint8_t)size};
  const mv_t mvp{5, -3}, hint{-6, 9};
  const mv_t cand4[4] = {{4, 0}, {0, 0}, {-8, 4}, {12, 12}};
  const double lambda = 4.0;
  auto quad = [&](const quarter_searches_t* qs, mv_t* mv, mv_t* cand) {
    for (int k = 0; k < 4; k++) cand[k] = cand4[k];
    cand[4] = cand[5] = mv_t{99, 99};
    return search_inter_prediction_params(org, &pr.ref, &bp, mvp, cand, mv, PART_QUAD, lambda, 0, 0, &pr.planes,
                                          &hint, 0, QPEL_EXACT, nullptr, qs ? qs->s[0] : nullptr);
  };
  mv_t want_mv[4], want_cand[6];
  const uint32_t want = quad(nullptr, want_mv, want_cand);

  // Each quarter searched as a block of its own, from the predictor the
  // partition gives it (the first quarter's vector after the first).
  quarter_searches_t qs{};
  qs.reset();
  for (int q = 0; q < 4; q++) {
    const block_pos_t qp{(uint16_t)(y + (q >> 1) * h), (uint16_t)(x + (q & 1) * h), (uint8_t)h, (uint8_t)h, (uint8_t)h};
    mv_t cand[6] = {cand4[0], cand4[1], cand4[2], cand4[3], {}, {}}, mv[4];
    search_inter_prediction_params(quarter[q], &pr.ref, &qp, q ? want_mv[0] : mvp, cand, mv, PART_NONE, lambda, 0,
                                   0, &pr.planes, &hint, 0, QPEL_EXACT, &qs.s[0][q], nullptr);
    ASSERT_TRUE(qs.s[0][q].valid);
  }
  mv_t mv[4], cand[6];
  EXPECT_EQ(quad(&qs, mv, cand), want);
  for (int k = 0; k < 4; k++) EXPECT_TRUE(mv[k] == want_mv[k]) << k;
  EXPECT_TRUE(cand[4] == want_cand[4] && cand[5] == want_cand[5]);

  // Stale costs: taken while the inputs match, never once one differs.
  struct change_t {
    const char* what;
    void (*apply)(square_search_t&, const yuv_frame_t*);
  };
  const change_t changes[] = {
      {"nothing", [](square_search_t&, const yuv_frame_t*) {}},
      {"predictor", [](square_search_t& e, const yuv_frame_t*) { e.mvp.x++; }},
      {"hint", [](square_search_t& e, const yuv_frame_t*) { e.hint.y--; }},
      {"no hint", [](square_search_t& e, const yuv_frame_t*) { e.has_hint = 0; }},
      {"candidate", [](square_search_t& e, const yuv_frame_t*) { e.cand[3].x += 4; }},
      {"lambda", [](square_search_t& e, const yuv_frame_t*) { e.lambda *= 1.5; }},
      {"reference", [](square_search_t& e, const yuv_frame_t* o) { e.ref = o; }},
      {"speed", [](square_search_t& e, const yuv_frame_t*) { e.speed = 1; }},
      {"sign", [](square_search_t& e, const yuv_frame_t*) { e.sign = 1; }},
      {"levels", [](square_search_t& e, const yuv_frame_t*) { e.skip_levels = 1; }},
      {"quarter pricing", [](square_search_t& e, const yuv_frame_t*) { e.approx_qpel = QPEL_APPROX; }},
      {"planes", [](square_search_t& e, const yuv_frame_t*) { e.planes = nullptr; }},
      {"invalid", [](square_search_t& e, const yuv_frame_t*) { e.valid = false; }},
  };
  for (const change_t& ch : changes) {
    quarter_searches_t stale = qs;
    for (int q = 0; q < 4; q++) {
      stale.s[0][q].cost += 1000;
      ch.apply(stale.s[0][q], &po.ref);
    }
    const bool same = std::string(ch.what) == "nothing";
    EXPECT_EQ(quad(&stale, mv, cand), same ? want + 4000 : want) << ch.what;
  }
}
