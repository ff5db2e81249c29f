#include "enc/intra_search.h"

#include "common/intra_prediction.h"
#include "enc/enc_kernels.h"

namespace vuro {

int search_intra_prediction_params(const uint8_t* org_y, const yuv_frame_t* rec,
                                   const block_pos_t* block_pos, int width, int height,
                                   int num_intra_modes, intra_mode_t* intra_mode) {
  (void)height;
  const int size = block_pos->size, ypos = block_pos->ypos, xpos = block_pos->xpos;
  const uint8_t* plane = rec->y + rec->offset_y;
  const int stride = rec->stride_y;
  aligned_buf<uint8_t, 64 * 64> pblock;
  const enc_dsp_t& dsp = enc_dsp();  // taken once for every mode
  // Every mode reads the same edges; the upper right only matters to the
  // modes that read it, which four modes leave out.
  intra_edges_t edges;
  const int upright = num_intra_modes == 4 ? 0 : get_upright_available(ypos, xpos, size, width);
  get_intra_edges(plane, ypos, xpos, stride, size, upright, &edges);

  *intra_mode = MODE_DC;
  predict_intra_from_edges(&edges, MODE_DC, pblock.get());
  int sad = dsp.sad(org_y, pblock.get(), size, size, size, size);
  int min_sad = sad < (1 << 30) ? sad : (1 << 30);

  auto consider = [&](intra_mode_t mode) {
    predict_intra_from_edges(&edges, mode, pblock.get());
    int s = dsp.sad(org_y, pblock.get(), size, size, size, size);
    if (s < min_sad) {
      min_sad = s;
      *intra_mode = mode;
    }
  };
  consider(MODE_HOR);
  consider(MODE_VER);
  if (num_intra_modes <= 7) consider(MODE_PLANAR);
  if (num_intra_modes == 4) return min_sad;
  consider(MODE_UPLEFT);
  consider(MODE_UPUPRIGHT);
  consider(MODE_UPUPLEFT);
  consider(MODE_UPLEFTLEFT);
  consider(MODE_DOWNLEFTLEFT);
  return min_sad;
}

int rank_intra_modes(const uint8_t* org_y, const yuv_frame_t* rec, const block_pos_t* block_pos, int width,
                     int* modes, int* num_modes, int keep, intra_mode_t* least_mode) {
  const int size = block_pos->size, ypos = block_pos->ypos, xpos = block_pos->xpos;
  const uint8_t* plane = rec->y + rec->offset_y;
  const int stride = rec->stride_y;
  const int upright = get_upright_available(ypos, xpos, size, width);
  const int n = *num_modes;
  aligned_buf<uint8_t, 64 * 64> pblock;
  intra_edges_t edges;
  get_intra_edges(plane, ypos, xpos, stride, size, upright, &edges);
  int sad[MAX_NUM_INTRA_MODES];
  for (int i = 0; i < n; i++) {
    predict_intra_from_edges(&edges, (intra_mode_t)modes[i], pblock.get());
    sad[i] = sad_calc(org_y, pblock.get(), size, size, size, size);
  }
  // Stable, so that equal SADs keep the earlier mode.
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && sad[j] < sad[j - 1]; j--) {
      const int t = sad[j], m = modes[j];
      sad[j] = sad[j - 1], modes[j] = modes[j - 1];
      sad[j - 1] = t, modes[j - 1] = m;
    }
  *least_mode = (intra_mode_t)modes[0];
  const int least = sad[0];
  // The kept ones in their first order: the trials then meet them as the
  // full loop would, ties between equal costs resolved alike.
  const int k = keep < n ? keep : n;
  for (int i = 1; i < k; i++)
    for (int j = i; j > 0 && modes[j] < modes[j - 1]; j--) {
      const int m = modes[j];
      modes[j] = modes[j - 1];
      modes[j - 1] = m;
    }
  *num_modes = k;
  return least;
}

}  // namespace vuro
