#include "enc/encode_frame.h"

#include <cstring>
#include <vector>

#include "common/deblock.h"
#include "enc/analysis.h"
#include "enc/enc_clpf.h"
#include "enc/mode_decision.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "enc/quantize.h"
#include "enc/schedule.h"
#include "enc/search_planes.h"
#include "enc/write_bits.h"

namespace vuro {

namespace {

constexpr uint64_t MAX_SEARCH_PLANE_BYTES = 256ull << 20;

// Side information of one superblock's visible units, so that every QP
// trial and the final coding start from what the decoder will see there.
struct sb_side_info_t {
  deblock_data_t units[16 * 16];
  int rows, cols;
};

void save_side_info(sb_side_info_t* s, const encoder_info_t* ei, int ypos, int xpos) {
  const int w4 = ei->width / 4;
  s->rows = ((ypos + 64 < ei->height ? 64 : ei->height - ypos)) / 4;
  s->cols = ((xpos + 64 < ei->width ? 64 : ei->width - xpos)) / 4;
  for (int r = 0; r < s->rows; r++)
    std::memcpy(&s->units[r * 16], &ei->deblock_data[(ypos / 4 + r) * w4 + xpos / 4],
                sizeof(deblock_data_t) * (size_t)s->cols);
}

void restore_side_info(const sb_side_info_t* s, encoder_info_t* ei, int ypos, int xpos) {
  const int w4 = ei->width / 4;
  for (int r = 0; r < s->rows; r++)
    std::memcpy(&ei->deblock_data[(ypos / 4 + r) * w4 + xpos / 4], &s->units[r * 16],
                sizeof(deblock_data_t) * (size_t)s->cols);
}

}  // namespace

void encode_frame(encoder_info_t* encoder_info) {
  frame_info_t& fi = encoder_info->frame_info;
  const enc_params* params = encoder_info->params;
  stream_t* stream = encoder_info->stream;
  const int width = encoder_info->width, height = encoder_info->height;

  if (!encoder_info->analysis) encoder_info->analysis = std::make_shared<analysis_state_t>();
  analyse_frame(encoder_info);  // may turn the frame into an I frame at a cut

  const float coeff = fi.frame_type == I_FRAME   ? params->lambda_coeffI
                      : fi.frame_type == P_FRAME ? params->lambda_coeffP
                                                 : params->lambda_coeffB;
  fi.lambda = (double)coeff * squared_lambda_QP[fi.qp];
  if (params->lambda_cascade[0] > 0)
    fi.lambda *= cascade_entry(params->lambda_cascade, fi.frame_type, fi.b_level, 100) / 100.0;

  write_frame_header(stream, &fi);

  // Interpolated planes of the frame's distinct references for the search,
  // unless they would take too much memory (the search then interpolates).
  std::vector<search_planes_t> planes;
  const uint64_t plane_bytes = 15ull * (uint64_t)(width + 2 * PADDING_Y) * (uint64_t)(height + 2 * PADDING_Y);
  if (fi.frame_type != I_FRAME && plane_bytes * (uint64_t)fi.num_ref <= MAX_SEARCH_PLANE_BYTES) {
    for (int r = 0; r < fi.num_ref; r++) {
      const yuv_frame_t* ref = encoder_info->ref[fi.ref_array[r]];
      bool seen = false;
      for (const search_planes_t& p : planes) seen |= p.ref == ref;
      if (seen) continue;
      planes.emplace_back();
      planes.back().build(ref);
    }
  }
  search_planes_scope_t planes_scope(&planes);

  const int qp = fi.qp;
  const double frame_lambda = fi.lambda;
  for (int ypos = 0; ypos < height; ypos += 64) {
    for (int xpos = 0; xpos < width; xpos += 64) {
      int chosen = qp;
      if (params->sb_qp_tree > 0 && params->max_delta_qp) {
        // Decided by analysis; the Lagrange multiplier follows the QP.
        chosen = superblock_qp(encoder_info, ypos, xpos);
        fi.lambda = frame_lambda * squared_lambda_QP[chosen] / squared_lambda_QP[qp];
        process_block(encoder_info, 64, ypos, xpos, chosen);
        fi.lambda = frame_lambda;
        continue;
      }
      if (params->max_delta_qp) {
        sb_side_info_t saved;
        save_side_info(&saved, encoder_info, ypos, xpos);
        stream_pos_t pos;
        read_stream_pos(&pos, stream);
        chosen = search_superblock_qp(qp, params->max_delta_qp, [&](int q) {
          restore_side_info(&saved, encoder_info, ypos, xpos);
          uint32_t cost = process_block(encoder_info, 64, ypos, xpos, q);
          write_stream_pos(stream, &pos);
          return cost;
        });
        restore_side_info(&saved, encoder_info, ypos, xpos);
      }
      process_block(encoder_info, 64, ypos, xpos, chosen);
    }
  }

  if (params->deblocking) {
    deblock_frame_y(encoder_info->rec, encoder_info->deblock_data, width, height, fi.qp);
    deblock_frame_uv(encoder_info->rec, encoder_info->deblock_data, width, height, chroma_qp[fi.qp]);
  }
  clpf_frame(encoder_info);  // decides, writes the flags and filters when the frame takes part

  yuv_frame_t* oldest = encoder_info->ref[16];
  for (int i = 16; i > 0; i--) encoder_info->ref[i] = encoder_info->ref[i - 1];
  encoder_info->ref[0] = oldest;
  create_reference_frame(oldest, encoder_info->rec);
}

}  // namespace vuro
