/*
 * Turns finished encoding decisions into the bits of a frame header, a split node or a block. The
 * block path is a set of templates over the sink: with a stream_t they write, with a bit_counter_t
 * they only add up lengths, so a trial count follows the same branches as the real writing.
 * block_code drives them in syntax order: super mode, QP delta, the mode's own elements, then
 * pattern and coefficients. Nothing is kept between calls except the sink's position. Choices that
 * these functions find to have no code end in fatalerror.
 */
#include "enc/write_bits.h"

#include <cstdlib>
#include <type_traits>

#include "enc/putbits.h"
#include "enc/putvlc.h"
#include "enc/write_coeff.h"

namespace vuro {

namespace {

// Candidate index of a skip or merge block among n candidates.
template <class S>
void write_skip_idx(S* stream, int skip_idx, int n) {
  if (skip_idx < 0 || skip_idx >= n) fatalerror("Candidate index out of range.");
  // Three candidates get the words 1, 00 and 01 for index 0, 1 and 2. With a single candidate
  // nothing is written, as the index can only be 0.
  if (n == 4)
    putbits(2, skip_idx, stream);
  else if (n == 3)
    putbits(skip_idx == 0 ? 1 : 2, skip_idx == 0 ? 1 : skip_idx - 1, stream);
  else if (n == 2)
    putbits(1, skip_idx, stream);
}

template <class S>
void write_intra_mode(S* stream, intra_mode_t mode, int num_intra_modes) {
  // Above 10 modes DC is implied and takes no bits, so another mode could not be expressed.
  if (num_intra_modes > 10) {
    if (mode != MODE_DC) fatalerror("Intra mode has no code with this number of intra modes.");
    return;
  }
  if (num_intra_modes <= 8) {
    // Fixed-length code: up to 4 modes take 2 bits, 5 to 8 take 3. The mode's enum value is the
    // code itself.
    int bits = num_intra_modes <= 4 ? 2 : 3;
    if ((int)mode >= (1 << bits)) fatalerror("Intra mode has no code with this number of intra modes.");
    putbits(bits, mode, stream);
    return;
  }
  // With 9 or 10 modes the words form a prefix code: 00, 01 and 10 for the first three, and longer
  // words that all start with 11.
  switch (mode) {
    case MODE_VER: putbits(2, 0, stream); break;
    case MODE_HOR: putbits(2, 1, stream); break;
    case MODE_DC: putbits(2, 2, stream); break;
    case MODE_DOWNLEFTLEFT: putbits(4, 12, stream); break;
    case MODE_UPLEFTLEFT: putbits(4, 13, stream); break;
    case MODE_UPLEFT: putbits(4, 14, stream); break;
    case MODE_UPUPLEFT: putbits(5, 30, stream); break;
    case MODE_UPUPRIGHT: putbits(5, 31, stream); break;
    default: fatalerror("Intra mode has no code with this number of intra modes.");
  }
}

// Bi-prediction reference pair.
template <class S>
void write_ref_pair(S* stream, int ref_idx0, int ref_idx1, int num_ref) {
  // Both indices are packed into one number. With two references the pair (1, 0) gives 1 and (0,
  // 1) gives 2, at most 3, which is the limit passed; otherwise (1, 2) gives 1 + 4 * 2 = 9.
  if (num_ref == 2)
    put_vlc0_limit(3, ref_idx0 + 2 * ref_idx1, stream);
  else
    put_vlc(10, ref_idx0 + 4 * ref_idx1, stream);
}

// Quarter 0 is the highest of the four mask bits, so mask 8 means that only the top-left quarter
// is coded.
int bit(int mask, int quarter) { return (mask >> (3 - quarter)) & 1; }

void put_coeff(stream_t* stream, int, const int16_t* coeff, int size, int type) {
  write_coeff(stream, coeff, size, type);
}
// A known length replaces the scan of the block. Zero can stand for "not known" because a coded
// block takes at least one bit.
void put_coeff(bit_counter_t* count, int known, const int16_t* coeff, int size, int type) {
  if (known)
    count->bits += known;
  else
    write_coeff(count, coeff, size, type);
}

// Coded-block pattern, transform split and the coefficient blocks.
template <class S>
void write_residual(S* stream, const write_data_t* wd, int split_allowed) {
  // All zeros, so that each length reads as not known when there is no table or when the sink is a
  // real stream.
  static const coeff_bits_t none{};
  const coeff_bits_t& kb =
      std::is_same<S, bit_counter_t>::value && wd->known_bits ? *wd->known_bits : none;
  const cbp_t* cbp = wd->cbp;
  const block_context_t* ctx = wd->block_context;
  int size = wd->size;
  if (wd->tb_part && !split_allowed) fatalerror("Transform split not allowed for this block.");
  if (!wd->tb_part) {
    int cn = cbp_code(cbp->y, cbp->u, cbp->v, ctx);
    // Number 2 announces a split transform, so where a split is allowed the patterns from 2 up
    // move by one: 1 stays 1, 2 becomes 3. Where it is not allowed no gap is left.
    if (split_allowed && cn >= 2) cn++;
    put_vlc(0, cn, stream);
    if (cbp->y) put_coeff(stream, kb.y[0], wd->coeffq_y, size, 0);
    if (cbp->u) put_coeff(stream, kb.u[0], wd->coeffq_u, size / 2, 1);
    if (cbp->v) put_coeff(stream, kb.v[0], wd->coeffq_v, size / 2, 1);
    return;
  }
  put_vlc(0, 2, stream);
  if (size == 8) {
    // Each 4x4 luma quarter has its flag directly before its 16 levels; chroma follows after all
    // four.
    for (int k = 0; k < 4; k++) {
      int f = bit(cbp->y, k);
      putbits(1, f, stream);
      if (f) put_coeff(stream, kb.y[k], wd->coeffq_y + k * 16, 4, 0);
    }
    // Chroma of an 8x8 block is not split: 1 none, 01 U, 001 V, 000 both.
    int u = cbp->u != 0, v = cbp->v != 0;
    if (!u && !v)
      putbits(1, 1, stream);
    else if (u && !v)
      putbits(2, 1, stream);
    else if (!u && v)
      putbits(3, 1, stream);
    else
      putbits(3, 0, stream);
    if (u) put_coeff(stream, kb.u[0], wd->coeffq_u, 4, 1);
    if (v) put_coeff(stream, kb.v[0], wd->coeffq_v, 4, 1);
    return;
  }
  // From 16x16 up the chroma is split too, and each quarter has its own pattern code, without the
  // gap for a split. For size 16, quarter 1 starts at level 64 in luma and at 16 in chroma.
  int hy = size / 2, hc = size / 4;
  for (int k = 0; k < 4; k++) {
    int y = bit(cbp->y, k), u = bit(cbp->u, k), v = bit(cbp->v, k);
    put_vlc(0, cbp_code(y, u, v, ctx), stream);
    if (y) put_coeff(stream, kb.y[k], wd->coeffq_y + k * hy * hy, hy, 0);
    if (u) put_coeff(stream, kb.u[k], wd->coeffq_u + k * hc * hc, hc, 1);
    if (v) put_coeff(stream, kb.v[k], wd->coeffq_v + k * hc * hc, hc, 1);
  }
}

template <class S>
int delta_qp_code(S* stream, int delta_qp) {
  int bits = put_vlc(0, (unsigned)std::abs(delta_qp), stream);
  if (delta_qp != 0) {
    putbits(1, delta_qp < 0, stream);
    bits++;
  }
  return bits;
}

template <class S>
void super_mode_code(S* stream, const write_data_t* wd) {
  if (wd->frame_type == I_FRAME) {
    putbits(1, 0, stream);
    return;
  }
  int size = wd->size;
  int c = super_mode_value(wd->mode, wd->ref_idx, size, wd->num_ref);
  // The rotation must depend on the same test as in write_split_code, since a split and the block
  // modes share one code.
  if (super_mode_rotated(size, wd->block_context)) c = super_mode_rotate(c);
  put_vlc0_limit(super_mode_maxbit(size, wd->num_ref, wd->enable_bipred), c, stream);
}

template <class S>
void mv_code(S* stream, const mv_t* mv, const mv_t* mvp) {
  // The cast wraps the difference to 16 bits: 32000 - (-32000) = 64000 becomes -1536.
  int16_t ex = (int16_t)(mv->x - mvp->x);
  int16_t ey = (int16_t)(mv->y - mvp->y);
  // Signs are folded into the number: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4.
  put_vlc(10, ex < 0 ? -2 * ex - 1 : 2 * ex, stream);
  put_vlc(10, ey < 0 ? -2 * ey - 1 : 2 * ey, stream);
}

template <class S>
int block_code(S* stream, const write_data_t* wd) {
  int64_t start = get_bit_pos(stream);
  super_mode_code(stream, wd);
  // Skip blocks have no coefficients, so they carry no delta.
  if (wd->size == 64 && wd->max_delta_qp > 0 && wd->mode != MODE_SKIP)
    delta_qp_code(stream, wd->delta_qp);

  int split_ok = wd->max_num_tb_part > 1;
  switch (wd->mode) {
    case MODE_SKIP:
      write_skip_idx(stream, wd->skip_idx, wd->num_skip_vec);
      break;
    case MODE_MERGE:
      write_skip_idx(stream, wd->skip_idx, wd->num_skip_vec);
      write_residual(stream, wd, 0);
      break;
    case MODE_INTER: {
      // When only one partition is possible, pb_part is ignored and no partition word is sent.
      int part = wd->max_num_pb_part > 1 ? wd->pb_part : PART_NONE;
      // 1 none, 01 horizontal, 001 vertical, 000 quad
      if (wd->max_num_pb_part > 1) {
        if (part == PART_QUAD)
          putbits(3, 0, stream);
        else
          putbits(part + 1, 1, stream);
      }
      const mv_t* v = wd->mv_arr;
      // Only the first vector uses mvp; the others are coded against the first. Vectors are stored
      // per quarter, so the lower half of a horizontal split is entry 2 and the right half of a
      // vertical one is entry 1.
      mv_code(stream, &v[0], &wd->mvp);
      if (part == PART_HOR) mv_code(stream, &v[2], &v[0]);
      if (part == PART_VER) mv_code(stream, &v[1], &v[0]);
      if (part == PART_QUAD)
        for (int q = 1; q < 4; q++) mv_code(stream, &v[q], &v[0]);
      // A transform split is possible only with undivided prediction. The same condition decides
      // whether the pattern code has its gap.
      write_residual(stream, wd, split_ok && part == PART_NONE);
      break;
    }
    case MODE_BIPRED:
      mv_code(stream, &wd->mv_arr0[0], &wd->mvp);
      mv_code(stream, &wd->mv_arr1[0], &wd->mvp);
      write_ref_pair(stream, wd->ref_idx0, wd->ref_idx1, wd->num_ref);
      write_residual(stream, wd, 0);
      break;
    case MODE_INTRA:
      write_intra_mode(stream, wd->intra_mode, wd->num_intra_modes);
      write_residual(stream, wd, split_ok);
      break;
    default: fatalerror("Block mode has no block syntax.");
  }
  return (int)(get_bit_pos(stream) - start);
}

}  // namespace

int write_frame_header(stream_t* stream, const frame_info_t* fi) {
  int64_t start = get_bit_pos(stream);
  putbits(1, fi->frame_type != I_FRAME, stream);
  putbits(8, fi->qp, stream);
  putbits(4, fi->num_intra_modes, stream);
  for (int r = 0; r < fi->num_ref; r++) putbits(4, fi->ref_array[r], stream);
  return (int)(get_bit_pos(stream) - start);
}

int write_split_code(stream_t* stream, int frame_type, int fits, int size,
                     const block_context_t* block_context) {
  // Tested before fits, so an I-frame node at the border also gets the flag 1 and not the border
  // bit 0.
  if (frame_type == I_FRAME) {
    putbits(1, 1, stream);
    return 1;
  }
  if (!fits) {
    putbits(1, 0, stream);
    return 1;
  }
  // The split value 1 of the super-mode code; it is never the last value.
  int c = super_mode_rotated(size, block_context) ? super_mode_rotate(SUPER_MODE_SPLIT)
                                                  : SUPER_MODE_SPLIT;
  // c zeros and then a one: c = 1 gives 01, two bits.
  putbits(c + 1, 1, stream);
  return c + 1;
}

int write_delta_qp(stream_t* stream, int delta_qp) { return delta_qp_code(stream, delta_qp); }

void write_super_mode(stream_t* stream, const write_data_t* wd) { super_mode_code(stream, wd); }

void write_mv(stream_t* stream, const mv_t* mv, const mv_t* mvp) { mv_code(stream, mv, mvp); }

int write_block(stream_t* stream, const write_data_t* wd) { return block_code(stream, wd); }

int write_block(bit_counter_t* count, const write_data_t* wd) { return block_code(count, wd); }

}  // namespace vuro
