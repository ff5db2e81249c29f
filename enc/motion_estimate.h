// Hierarchical motion search around the vector predictor, the neighbour
// candidates it checks, and the vector rate estimate.
#ifndef VURO_MOTION_ESTIMATE_H
#define VURO_MOTION_ESTIMATE_H

#include <cstdint>
#include <vector>

#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/inter_prediction.h"

namespace vuro {

struct search_planes_t;

// Bits of a vector difference: order-0 Exp-Golomb lengths of both components.
int quote_mv_bits(int mv_diff_y, int mv_diff_x);

enum { QPEL_EXACT = 0, QPEL_APPROX = 1, QPEL_RANKED = 2 };

// Centre of the first search level: mvp rounded to whole samples.
mv_t search_centre(mv_t mvp);

// Points of one search level around c with step (quarter samples), in
// visiting order; the centre is left out after the first level. Returns
// the count (at most 25).
int search_level_points(mv_t c, int step, int first_level, int encoder_speed, mv_t* points);

// Searches the width x height rectangle orig (pitch size) in the reference
// at ref (pitch stride_r, padded). Entries 4 and 5 of mvcand are set to mvp
// and zero. area locates the rectangle in the reference luma plane; planes,
// when given, are the reference's interpolated planes (same results, faster).
// skip_levels leaves out that many of the widest levels (a smaller search);
// approx_qpel: QPEL_APPROX prices quarter-sample points without a plane of
// their own by the mean of two neighbouring planes (a cheaper, inexact SAD);
// QPEL_RANKED ranks a level's quarter-sample points so and checks only the
// best exactly.
// Returns SAD + int(lambda * vector bits + 0.5) of the result.
uint32_t motion_estimate(const uint8_t* orig, const uint8_t* ref, int size, int stride_r,
                         int width, int height, mv_t* mv, mv_t mvp, mv_t* mvcand, double lambda,
                         int encoder_speed, int sign, const mc_area_t& area,
                         const search_planes_t* planes = nullptr, const mv_t* hint = nullptr,
                         int skip_levels = 0, int approx_qpel = QPEL_EXACT);

// The search of one square of the input by everything it reads but the
// frame's samples (the square is where it is kept), with its result: a
// block's whole-block search, which the four-way partition of the block it
// is a quarter of may repeat exactly.
struct square_search_t {
  bool valid;
  uint8_t has_hint, speed, sign, skip_levels, approx_qpel;
  const yuv_frame_t* ref;
  const search_planes_t* planes;
  double lambda;
  mv_t mvp, hint, cand[4];
  uint32_t cost;
  mv_t mv;
};
// The whole-block searches of a block's four quarters (rows by reference,
// columns by quarter: top left, top right, bottom left, bottom right).
// Left uninitialised until reset, which most blocks never need.
struct quarter_searches_t {
  square_search_t s[4][4];
  void reset() {
    for (auto& row : s)
      for (square_search_t& e : row) e.valid = false;
  }
};

// Searches the block's partitions of shape part in ref; writes the four
// quarter vectors and returns the summed cost. For a target that is the
// block's input: own, when given, receives the search of PART_NONE, and
// quarters (the searches of the block's quarters in ref) stand in for the
// searches of PART_QUAD they match.
uint32_t search_inter_prediction_params(const uint8_t* org_y, const yuv_frame_t* ref,
                                        const block_pos_t* block_pos, mv_t mvp, mv_t* mvcand,
                                        mv_t* mv_arr, part_t part, double lambda,
                                        int encoder_speed, int sign,
                                        const search_planes_t* planes = nullptr, const mv_t* hint = nullptr,
                                        int skip_levels = 0, int approx_qpel = QPEL_EXACT,
                                        square_search_t* own = nullptr, const square_search_t* quarters = nullptr);

// Results of search_inter_prediction_params by everything they are made
// from, so that a search repeated with the same inputs (the superblock QP
// trials code the same blocks again with the same lambda, bi-prediction
// repeats its passes) is looked up. The target is the block's input or,
// for bi-prediction, the input less a prediction from (fref, fmv). Valid
// while the references, the input and the search planes stay the same:
// one frame. Fixed capacity; a full table stores nothing more.
struct search_cache_t {
  struct key_t {
    const void* ref;
    const void* fref;  // bi-prediction target's fixed reference, else null
    double lambda;
    uint16_t ypos, xpos;
    uint8_t speed, size, part, sign, has_hint, skip_levels, approx_qpel, unused;
    mv_t mvp, cand[4], hint, fmv;
  };
  struct entry_t {
    key_t key;
    uint32_t stamp;
    uint32_t cost;
    mv_t mv[4];
    mv_t cand4;  // mvcand[4] as the search left it
  };
  std::vector<entry_t> table;
  uint32_t stamp = 1;
  int used = 0;

  search_cache_t();
  // Forgets every entry.
  void clear();
  // The entry of key, or null.
  const entry_t* find(const key_t& key) const;
  // Stores a result (nothing when the table is full).
  void insert(const key_t& key, uint32_t cost, const mv_t* mv, mv_t cand4);
};

// search_inter_prediction_params through cache (which may be null): fref
// and fmv name the bi-prediction target's fixed half (fref null for the
// block's input), for the key only.
uint32_t search_inter_prediction_cached(search_cache_t* cache, const uint8_t* target, const yuv_frame_t* ref,
                                        const block_pos_t* block_pos, mv_t mvp, mv_t* mvcand,
                                        mv_t* mv_arr, part_t part, double lambda,
                                        int encoder_speed, int sign,
                                        const search_planes_t* planes, const mv_t* hint,
                                        int skip_levels, int approx_qpel,
                                        const yuv_frame_t* fref, mv_t fmv,
                                        square_search_t* own = nullptr, const square_search_t* quarters = nullptr);

// Entries 0 to 3 of mvcand from the first vectors of coded neighbours.
void get_mv_cand(int ypos, int xpos, int width, int height, int size, int ref_idx,
                 const deblock_data_t* deblock_data, mv_t* mvcand);

}  // namespace vuro

#endif
