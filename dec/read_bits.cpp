/*
 * Turns stream bits into the side information and quantized coefficients of one block, and also
 * parses the frame header and QP delta. For a non-intra frame, decode_super_mode must run before
 * read_block, because it leaves in decoder_info the mode and reference index that read_block picks
 * up. read_block then parses the fields of that mode and, except for skip, hands over to
 * read_residual for the coded-block pattern and coefficients. The readers advance one shared
 * stream, so the order of the calls is the syntax itself. Bit statistics come from differences of
 * the stream's bitcnt around each group of reads.
 */
#include "dec/read_bits.h"

#include <cstdint>
#include <cstring>

#include "common/block_syntax.h"
#include "common/mvpred.h"
#include "dec/getbits.h"
#include "dec/getvlc.h"
#include "dec/read_coeff.h"

namespace vuro {

namespace {

// bitcnt moves only when bits are consumed, not when the look-ahead is refilled, so the difference
// is the exact length of the codes read since start.
uint32_t bits_since(const stream_dec_t* stream, int64_t start) {
  return (uint32_t)((int64_t)stream->bitcnt - start);
}

// The code length depends on the candidate count: two bits for 4, one or two bits for 3 (1 is
// index 0, 00 is 1, 01 is 2), one bit for 2. A single candidate costs no bits and gives index 0.
int read_skip_idx(stream_dec_t* stream, int n) {
  int idx = 0;
  if (n == 4)
    idx = (int)getbits(stream, 2);
  else if (n == 3)
    idx = getbits1(stream) ? 0 : 1 + (int)getbits1(stream);
  else if (n == 2)
    idx = (int)getbits1(stream);
  // The codes cannot name an index past n; this guards a count outside 1..4.
  if (idx >= n) fatalerror("Candidate index out of range in block.");
  return idx;
}

// Up to 8 modes use a fixed code of 2 or 3 bits, whose value is the mode itself. With 9 or 10 a
// prefix code is used: 2 bits for the first three modes, 4 bits for the next three and 5 bits for
// the last two, where 11 each time means that more bits follow. For example 1101 gives a = 3, b =
// 1 and so MODE_UPLEFTLEFT.
intra_mode_t read_intra_mode(stream_dec_t* stream, int num_intra_modes) {
  // The header field has four bits, so 11 to 15 can arrive here; they consume nothing from the
  // stream.
  if (num_intra_modes > 10) return MODE_DC;
  if (num_intra_modes <= 8) return (intra_mode_t)getbits(stream, num_intra_modes <= 4 ? 2 : 3);
  static const intra_mode_t two[3] = {MODE_VER, MODE_HOR, MODE_DC};
  static const intra_mode_t four[3] = {MODE_DOWNLEFTLEFT, MODE_UPLEFTLEFT, MODE_UPLEFT};
  unsigned a = getbits(stream, 2);
  if (a < 3) return two[a];
  unsigned b = getbits(stream, 2);
  if (b < 3) return four[b];
  return getbits1(stream) ? MODE_UPUPRIGHT : MODE_UPUPLEFT;
}

void read_ref_pair(stream_dec_t* stream, int num_ref, int* ref_idx0, int* ref_idx1) {
  unsigned code;
  if (num_ref == 2) {
    // At most three zeros are counted, so code is 0 to 3 and both indices stay below 2 without a
    // check. Code 1 is the pair (1, 0), code 2 the pair (0, 1).
    code = (unsigned)get_vlc0_limit(3, stream);
    *ref_idx0 = code & 1;
    *ref_idx1 = code >> 1;
    return;
  }
  code = get_vlc_10(stream);
  // Each index takes two bits of the code: 6 gives ref_idx0 = 2 and ref_idx1 = 1. With three
  // references, code 3 is rejected because its low part is 3.
  if (code >= 16 || (int)(code & 3) >= num_ref || (int)(code >> 2) >= num_ref)
    fatalerror("Bi-prediction reference pair out of range in block.");
  *ref_idx0 = code & 3;
  *ref_idx1 = code >> 2;
}

// Pattern index j = y + 2u + 4v of a code number already freed of the
// split value.
int cbp_index(unsigned cn, const block_context_t* ctx) {
  if (cn > 7) fatalerror("Coded-block pattern code number out of range in block.");
  // When the context's cbp is 0, code numbers 0 and 1 trade places, so the shortest code goes to
  // the other pattern; larger numbers are unaffected.
  if (ctx->cbp == 0 && cn < 2) cn ^= 1;
  return cbp_index_of_code[cn];
}

// Reads one coefficient block when its flag is set and counts its bits;
// returns the side of its nonzero square (0 when not coded).
uint8_t read_plane(stream_dec_t* stream, int flag, int16_t* coeff, int size, int type,
                   uint32_t* counter) {
  if (!flag) return 0;
  int64_t start = stream->bitcnt;
  // read_coeff_area works on a local copy of the look-ahead but writes it back before it returns,
  // so bitcnt is current for the count below.
  int extent = read_coeff_area(stream, coeff, size, type);
  *counter += bits_since(stream, start);
  return (uint8_t)extent;
}

// Coded-block pattern, transform split and the coefficient blocks.
void read_residual(decoder_info_t* di, stream_dec_t* stream, block_info_dec_t* bi, int t,
                   int split_allowed) {
  bit_count_t& bc = di->bit_count;
  const block_context_t* ctx = di->block_context;
  int size = bi->block_pos.size;
  int64_t start = stream->bitcnt;
  unsigned cn = get_vlc_k(0, stream);
  int split = 0;
  if (split_allowed) {
    // Where a split is possible, value 2 is taken out of the code numbers to signal it and the
    // ones above move down by one: 3 becomes 2 and 8 becomes 7, the last that cbp_index accepts.
    if (cn == 2) split = 1;
    if (cn > 2) cn--;
  }
  if (!split) {
    int j = cbp_index(cn, ctx);
    bc.cbp[t] += bits_since(stream, start);
    bi->tb_split = 0;
    bi->cbp.y = j & 1;
    bi->cbp.u = (j >> 1) & 1;
    bi->cbp.v = (j >> 2) & 1;
    bi->nz[0][0] = read_plane(stream, bi->cbp.y, bi->coeffq_y, size, 0, &bc.coeff_y[t]);
    bi->nz[1][0] = read_plane(stream, bi->cbp.u, bi->coeffq_u, size / 2, 1, &bc.coeff_u[t]);
    bi->nz[2][0] = read_plane(stream, bi->cbp.v, bi->coeffq_v, size / 2, 1, &bc.coeff_v[t]);
    return;
  }
  bc.cbp[t] += bits_since(stream, start);
  // A split block marks all three planes as coded in its side information.
  bi->tb_split = 1;
  bi->cbp.y = bi->cbp.u = bi->cbp.v = 1;
  // The chroma blocks of an 8x8 block are already 4x4, so only luma is divided; each luma quarter
  // has a flag of its own and chroma shares one code.
  if (size == 8) {
    for (int k = 0; k < 4; k++) {
      start = stream->bitcnt;
      int f = (int)getbits1(stream);
      bc.cbp[t] += bits_since(stream, start);
      bi->nz[0][k] = read_plane(stream, f, bi->coeffq_y + k * 16, 4, 0, &bc.coeff_y[t]);
    }
    // 1 none, 01 U, 001 V, 000 both
    start = stream->bitcnt;
    int u = 0, v = 0;
    if (!getbits1(stream)) {
      if (getbits1(stream))
        u = 1;
      else if (getbits1(stream))
        v = 1;
      else
        u = v = 1;
    }
    bc.cbp[t] += bits_since(stream, start);
    bi->nz[1][0] = read_plane(stream, u, bi->coeffq_u, 4, 1, &bc.coeff_u[t]);
    bi->nz[2][0] = read_plane(stream, v, bi->coeffq_v, 4, 1, &bc.coeff_v[t]);
    return;
  }
  // Quarters are stored one after another, not interleaved by rows. For size 16, hy is 8 and hc is
  // 4, so quarter 2 starts at luma offset 128 and chroma offset 32.
  int hy = size / 2, hc = size / 4;
  for (int k = 0; k < 4; k++) {
    start = stream->bitcnt;
    // Each quarter has its own pattern, without the split value, so the code number goes to
    // cbp_index unshifted.
    int j = cbp_index(get_vlc_k(0, stream), ctx);
    bc.cbp[t] += bits_since(stream, start);
    bi->nz[0][k] = read_plane(stream, j & 1, bi->coeffq_y + k * hy * hy, hy, 0, &bc.coeff_y[t]);
    bi->nz[1][k] = read_plane(stream, (j >> 1) & 1, bi->coeffq_u + k * hc * hc, hc, 1, &bc.coeff_u[t]);
    bi->nz[2][k] = read_plane(stream, (j >> 2) & 1, bi->coeffq_v + k * hc * hc, hc, 1, &bc.coeff_v[t]);
  }
}

// The vector comes back in a register: stored as two halves and read back
// whole, it would wait for both stores.
mv_t read_mv_value(stream_dec_t* stream, mv_t mvp) {
  // Both codes are read in separate statements because x must leave the stream before y.
  uint32_t nx = get_vlc_10(stream);
  uint32_t ny = get_vlc_10(stream);
  // Even n is n/2, odd n is -(n+1)/2; unsigned arithmetic wraps like 16 bits.
  auto diff = [](uint32_t n) { return (n & 1) ? 0u - ((n >> 1) + 1) : n >> 1; };
  // With mvp.x = 10, nx = 3 stands for -2 and gives 8, while nx = 4 stands for +2 and gives 12.
  return mv_t{(int16_t)(uint16_t)((uint32_t)(uint16_t)mvp.x + diff(nx)),
              (int16_t)(uint16_t)((uint32_t)(uint16_t)mvp.y + diff(ny))};
}

void set_all(mv_t* arr, mv_t v) {
  for (int q = 0; q < 4; q++) arr[q] = v;
}

}  // namespace

void read_frame_header(decoder_info_t* di) {
  stream_dec_t* stream = di->stream;
  frame_info_dec_t& fi = di->frame_info;
  int64_t start = stream->bitcnt;
  fi.frame_type = (int)getbits1(stream);
  unsigned qp = getbits(stream, 8);
  fi.num_intra_modes = (int)getbits(stream, 4);
  // num_ref must already be set, since it decides how many 4-bit entries are consumed; with two
  // references the whole header takes 21 bits.
  for (int r = 0; r < fi.num_ref; r++) fi.ref_array[r] = (int)getbits(stream, 4);
  if (qp > 51) fatalerror("Frame QP above 51 in frame header.");
  fi.qp = fi.qpb = (uint8_t)qp;
  di->bit_count.frame_header[fi.frame_type] += bits_since(stream, start);
  di->bit_count.frame_type[fi.frame_type] += 1;
}

int read_delta_qp(stream_dec_t* stream) {
  unsigned magnitude = get_vlc_k(0, stream);
  // No delta this large can leave a QP inside 0..51.
  if (magnitude > 51) fatalerror("Superblock QP outside 0 to 51.");
  // A zero delta has no sign bit; reading one would shift everything that follows.
  if (magnitude == 0) return 0;
  return getbits1(stream) ? -(int)magnitude : (int)magnitude;
}

// The unary code is limited by the number of choices at this size, then mapped back if the
// neighbourhood reordered them, and only then interpreted. The block context must therefore
// describe this node before the call.
int decode_super_mode(decoder_info_t* di, int size) {
  frame_info_dec_t& fi = di->frame_info;
  int maxbit = super_mode_maxbit(size, fi.num_ref, di->bipred);
  int c = get_vlc0_limit(maxbit, di->stream);
  if (super_mode_rotated(size, di->block_context)) c = super_mode_unrotate(c);
  int size_class = (int)log2i(size) - 3;
  // For size 8, values above 0 are counted one slot higher, so c = 1 lands in slot 2 and slot 1
  // stays unused.
  di->bit_count.super_mode_stat[size_class][c + (size == 8 && c > 0)]++;
  block_mode_t mode;
  int ref_idx;
  int split = super_mode_meaning(c, size, fi.num_ref, &mode, &ref_idx);
  // read_block uses ref_idx without testing it again, so an index outside the frame's references
  // has to stop here.
  if (mode == MODE_INTER && ref_idx >= fi.num_ref)
    fatalerror("Reference index out of range in super-mode code.");
  di->mode = mode;
  di->ref_idx = ref_idx;
  return split;
}

// The predictor is passed on by value, so mv and mvp may point to the same vector.
void read_mv(stream_dec_t* stream, mv_t* mv, const mv_t* mvp) { *mv = read_mv_value(stream, *mvp); }

int read_block(decoder_info_t* di, stream_dec_t* stream, block_info_dec_t* bi, int frame_type) {
  bit_count_t& bc = di->bit_count;
  const int t = frame_type ? 1 : 0;
  const block_pos_t& bp = bi->block_pos;
  const int size = bp.size, ypos = bp.ypos, xpos = bp.xpos;
  const int num_ref = di->frame_info.num_ref;
  pred_data_t& pd = bi->pred_data;
  std::memset(&pd, 0, sizeof(pd));
  block_mode_t mode = frame_type == I_FRAME ? MODE_INTRA : (block_mode_t)di->mode;
  pd.mode = mode;
  pd.intra_mode = MODE_DC;
  pd.PBpart = PART_NONE;
  bi->num_skip_vec = 0;
  bi->tb_split = 0;
  bi->cbp.y = bi->cbp.u = bi->cbp.v = 0;
  // read_residual fills only the entries its layout uses, for instance index 0 of each plane when
  // unsplit, so the rest must be zero beforehand.
  std::memset(bi->nz, 0, sizeof(bi->nz));

  int64_t start = stream->bitcnt;
  switch (mode) {
    case MODE_SKIP:
    case MODE_MERGE: {
      // The candidate finders write every entry the index can name.
      mvb_t cand[2];
      int n = mode == MODE_SKIP ? get_mv_skip(ypos, xpos, di->width, di->height, size,
                                              di->deblock_data, cand)
                                : get_mv_merge(ypos, xpos, di->width, di->height, size,
                                               di->deblock_data, cand);
      const int idx = read_skip_idx(stream, n);
      const mvb_t& c = cand[idx];
      // The finders store the fields one by one, and a load that spans two
      // fresh stores waits for both to reach the cache: the counter store
      // between these two keeps the compiler from joining their loads.
      pd.ref_idx1 = c.ref_idx1;
      bc.skip_idx[t] += bits_since(stream, start);
      pd.dir = c.dir;
      bi->num_skip_vec = n;
      pd.skip_idx = idx;
      set_all(pd.mv_arr0, mv_t{c.x0, c.y0});
      set_all(pd.mv_arr1, mv_t{c.x1, c.y1});
      pd.ref_idx0 = c.ref_idx0;
      // A skip block ends with its index: the pattern and extents keep the zeros set above. A
      // merge block goes on to the residual but may not split its transform.
      if (mode != MODE_SKIP) read_residual(di, stream, bi, t, 0);
      break;
    }
    case MODE_INTER: {
      int part = PART_NONE;
      if (di->pb_split) {
        // 1 none, 01 horizontal, 001 vertical, 000 quad
        part = PART_QUAD;
        for (int p = PART_NONE; p < PART_QUAD; p++) {
          if (getbits1(stream)) {
            part = p;
            break;
          }
        }
      }
      mv_t mvp = get_mv_pred(ypos, xpos, di->width, di->height, size, di->deblock_data);
      mv_t v[4];
      // Only the first vector is coded against the neighbourhood prediction; further partitions
      // are coded against v[0]. A horizontal partition gives quarters 2 and 3 the second vector, a
      // vertical one quarters 1 and 3.
      v[0] = read_mv_value(stream, mvp);
      v[1] = v[2] = v[3] = v[0];
      if (part == PART_HOR) {
        v[2] = v[3] = read_mv_value(stream, v[0]);
      } else if (part == PART_VER) {
        v[1] = v[3] = read_mv_value(stream, v[0]);
      } else if (part == PART_QUAD) {
        for (int q = 1; q < 4; q++) v[q] = read_mv_value(stream, v[0]);
      }
      bc.mv[t] += bits_since(stream, start);
      pd.PBpart = part;
      for (int q = 0; q < 4; q++) pd.mv_arr0[q] = pd.mv_arr1[q] = v[q];
      pd.ref_idx0 = pd.ref_idx1 = di->ref_idx;
      pd.dir = 0;
      // A transform split is possible only for an unpartitioned block. The flag must match the
      // stream, since it changes what pattern code 2 means.
      read_residual(di, stream, bi, t, di->tb_split_enable && part == PART_NONE);
      break;
    }
    case MODE_BIPRED: {
      mv_t mvp = get_mv_pred(ypos, xpos, di->width, di->height, size, di->deblock_data);
      // Both vectors are differences from the same predictor; the second does not build on the
      // first.
      const mv_t v0 = read_mv_value(stream, mvp);
      const mv_t v1 = read_mv_value(stream, mvp);
      read_ref_pair(stream, num_ref, &pd.ref_idx0, &pd.ref_idx1);
      bc.mv[t] += bits_since(stream, start);
      // The pair is flattened by rows of num_ref: with three references, (2, 1) counts in slot 7.
      // The range checks in read_ref_pair keep the slot below num_ref squared.
      bc.bi_ref[pd.ref_idx0 * num_ref + pd.ref_idx1]++;
      set_all(pd.mv_arr0, v0);
      set_all(pd.mv_arr1, v1);
      pd.dir = 2;
      read_residual(di, stream, bi, t, 0);
      break;
    }
    case MODE_INTRA:
      pd.intra_mode = read_intra_mode(stream, di->frame_info.num_intra_modes);
      bc.intra_mode[t] += bits_since(stream, start);
      pd.dir = -1;
      read_residual(di, stream, bi, t, di->tb_split_enable);
      break;
    default: fatalerror("Block mode has no block syntax.");
  }

  // Block counters in 8x8 units of the visible part; merge blocks count in
  // the size only.
  int size_class = (int)log2i(size) - 3;
  // A 16x16 block of which only 16x8 is visible counts as 2 units.
  uint32_t units = (uint32_t)(bp.bwidth / 8) * (uint32_t)(bp.bheight / 8);
  bc.size[t][size_class] += units;
  if (mode != MODE_MERGE) {
    bc.mode[t][mode] += units;
    if (t == 1) bc.size_and_mode[size_class][mode] += units;
  }
  // Reference use is counted once per block, not in 8x8 units like the counters above.
  if (mode == MODE_INTER) bc.size_and_ref_idx[size_class][pd.ref_idx0]++;
  return 0;
}

}  // namespace vuro
