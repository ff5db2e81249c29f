/*
 * Picks intra modes cheaply: each candidate's luma prediction, built from the frame being
 * reconstructed, is compared with the source by SAD, and no residual is coded. One function scans
 * a fixed candidate list for a single winner; the other shortens a caller's list so that
 * mode_decision_rdo makes fewer full trials. Both reuse one scratch block, so just the SADs
 * outlive a candidate.
 */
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

  *intra_mode = MODE_DC;
  get_dc_pred(plane, ypos, xpos, stride, size, pblock.get());
  int sad = dsp.sad(org_y, pblock.get(), size, size, size, size);
  int min_sad = sad < (1 << 30) ? sad : (1 << 30);

  // The order of the calls below settles ties, so reordering them can change the chosen mode.
  auto consider = [&](intra_mode_t mode, int upright) {
    get_intra_prediction(plane, ypos, xpos, stride, size, pblock.get(), mode, upright);
    int s = dsp.sad(org_y, pblock.get(), size, size, size, size);
    if (s < min_sad) {
      min_sad = s;
      *intra_mode = mode;
    }
  };
  consider(MODE_HOR, 0);
  consider(MODE_VER, 0);
  // The mode count selects the candidates: 4 stops after planar, 5 to 7 add the five directional
  // modes, and above 7 planar drops out.
  if (num_intra_modes <= 7) consider(MODE_PLANAR, 0);
  if (num_intra_modes == 4) return min_sad;
  const int upright = get_upright_available(ypos, xpos, size, width);
  consider(MODE_UPLEFT, upright);
  consider(MODE_UPUPRIGHT, upright);
  consider(MODE_UPUPLEFT, upright);
  consider(MODE_UPLEFTLEFT, upright);
  consider(MODE_DOWNLEFTLEFT, upright);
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
  // One SAD per entry: *num_modes must be at least 1, since entry 0 is read below, and at most
  // MAX_NUM_INTRA_MODES.
  int sad[MAX_NUM_INTRA_MODES];
  for (int i = 0; i < n; i++) {
    if (modes[i] == MODE_DC)
      get_dc_pred(plane, ypos, xpos, stride, size, pblock.get());
    else
      get_intra_prediction(plane, ypos, xpos, stride, size, pblock.get(), (intra_mode_t)modes[i], upright);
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
  // This can move the least mode, hence its saving above: modes 0, 1, 2, 3 with SADs 50, 70, 80,
  // 40 and keep 2 rank as 3, 0, 1, 2 and leave 0, 3.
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
