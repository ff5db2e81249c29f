/*
 * Builds a random stream and, in step with it, the video it should decode to. For each picture the
 * generator writes a frame header, walks the 64x64 squares through a quadtree, writes each leaf
 * and reconstructs it at once, then filters the frame and puts it at the head of the reference
 * list. Later blocks depend on the samples and side information of earlier ones, so the work has
 * to keep coding order. decode_in_memory runs the decoder over a byte vector and collects its
 * output, and gen_sequence draws a sequence header.
 */
#include "tests/helper_stream_gen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/clpf.h"
#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/deblock.h"
#include "common/frame_order.h"
#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "common/mvpred.h"
#include "common/quant.h"
#include "common/transform.h"
#include "apps/dec_app.h"
#include "dec/getbits.h"
#include "enc/enc_state.h"
#include "enc/putbits.h"
#include "enc/write_bits.h"
#include "enc/write_sequence_header.h"

namespace vuro_test {

using namespace vuro;

namespace {

// A frame lives in slot display % 32, so it is overwritten when the display number 32 higher is
// coded.
constexpr int RING = 32;
constexpr int NUM_REFS = 17;

// Prediction of one block, packed with the block's own size as row pitch, not 64.
struct planes {
  aligned_buf<uint8_t, 64 * 64> y;
  aligned_buf<uint8_t, 32 * 32> u;
  aligned_buf<uint8_t, 32 * 32> v;
};

// Quantised levels of one block. A whole transform is packed with the block size as pitch; a split
// one is stored as four smaller blocks, one after another.
struct coeffs {
  aligned_buf<int16_t, 64 * 64> y;
  aligned_buf<int16_t, 32 * 32> u;
  aligned_buf<int16_t, 32 * 32> v;
};

// What one block decided, as block decoding will see it.
struct gen_block_t {
  // bwidth and bheight are size cut off at the picture edge.
  int size, ypos, xpos, bwidth, bheight;
  pred_data_t pd;
  int tb_split;
  cbp_t cbp;  // as kept in the side information
};

// Plays encoder and decoder at once: node chooses splits, block chooses the syntax of a leaf, and
// dd_, cur_ and qpb_ carry state from one block to the next. All choices go through rnd, so equal
// parameters and decision bytes give equal streams.
class generator {
 public:
  explicit generator(const gen_params& p)
      : seq_(p.seq), rng_(p.seed), decisions_(p.decisions), decisions_left_(p.num_decisions),
        width_(p.seq.width), height_(p.seq.height),
        dd_((size_t)(height_ / 4) * (width_ / 4)) {
    std::memset(dd_.data(), 0, dd_.size() * sizeof(deblock_data_t));
    rec_.resize(RING);
    for (auto& f : rec_) create_yuv_frame(&f, width_, height_, 0, 0, 0, 0);
    refs_.resize(NUM_REFS);
    for (int i = 0; i < NUM_REFS; i++) {
      create_yuv_frame(&refs_[i], width_, height_, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
      // refs_ must not be resized after this, since ref_ points at its elements.
      ref_[i] = &refs_[i];
    }
  }

  gen_stream run(int num_frames) {
    write_sequence_header(&w_, seq_);
    const int sub_gop = seq_.num_reorder_pics + 1;
    std::vector<std::vector<uint8_t>> pictures;
    int decoded = 0;
    for (int k = 0; decoded < num_frames; k++) {
      int display = dyadic_display_num(k, sub_gop);
      // A negative display number marks a k that codes no picture, so k can run ahead of decoded.
      if (display < 0) continue;
      frame(display, decoded);
      frame_end_bits_.push_back(get_bit_pos(&w_));
      // Frames come in coding order, so the vector may grow past display numbers still to be
      // coded; their entries stay empty until then.
      if ((size_t)display >= pictures.size()) pictures.resize(display + 1);
      pictures[display] = plane_bytes(*cur_);
      decoded++;
    }
    gen_stream out;
    out.bytes = stream_bytes(&w_);
    out.frame_end_bits = frame_end_bits_;
    // If frames 0, 8 and 4 were coded, entry 1 is empty, so only frame 0 is put out.
    for (const auto& pic : pictures) {
      if (pic.empty()) break;  // the decoder stops at the first gap
      out.yuv.insert(out.yuv.end(), pic.begin(), pic.end());
      out.frames_out++;
    }
    return out;
  }

 private:
  // Gives 0 to n - 1; n must be positive. While decision bytes remain it uses one, or two with the
  // high byte first when n is above 256, reduced modulo n: byte 230 with n = 100 gives 30. If the
  // bytes run out after the first of two, that one is used alone. From then on rng_ supplies the
  // values.
  int rnd(int n) {
    if (decisions_left_ == 0) return (int)(rng_() % (uint32_t)n);
    uint32_t v = 0;
    for (int k = 0; k < (n > 256 ? 2 : 1) && decisions_left_ > 0; k++, decisions_left_--)
      v = v << 8 | *decisions_++;
    return (int)(v % (uint32_t)n);
  }
  // Both ends are included: range(1, 6) draws rnd(6) and gives 1 to 6.
  int range(int lo, int hi) { return lo + rnd(hi - lo + 1); }
  bool chance(int percent) { return rnd(100) < percent; }

  // Copies each plane as one run of bytes, which needs a frame without padding, as those in rec_
  // are created.
  std::vector<uint8_t> plane_bytes(const yuv_frame_t& f) {
    std::vector<uint8_t> b;
    b.insert(b.end(), f.y, f.y + (size_t)width_ * height_);
    b.insert(b.end(), f.u, f.u + (size_t)width_ * height_ / 4);
    b.insert(b.end(), f.v, f.v + (size_t)width_ * height_ / 4);
    return b;
  }

  // ---- frame level ----

  void frame(int display, int decoded) {
    cur_ = &rec_[display % RING];
    cur_->frame_num = display;
    display_ = display;
    num_ref_ = std::min(seq_.max_num_ref, decoded);
    frame_type_ = decoded == 0 || chance(15) ? I_FRAME : P_FRAME;
    qp_ = chance(75) ? range(18, 51) : range(0, 51);
    // qpb_ is the QP of the block at hand. It restarts from the frame QP here and changes where a
    // 64x64 square carries a delta.
    qpb_ = qp_;
    // Half the frames use 4 or 10 modes; the others use any value from 0 to 15, so that each
    // branch of pick_intra_mode is reached.
    num_intra_modes_ = chance(50) ? (chance(50) ? 4 : 10) : rnd(16);

    frame_info_t fi;
    std::memset(&fi, 0, sizeof(fi));
    fi.frame_type = frame_type_;
    fi.qp = (uint8_t)qp_;
    fi.num_intra_modes = num_intra_modes_;
    fi.num_ref = num_ref_;
    // Entries are drawn independently, so two references may name the same frame. A value indexes
    // ref_, where 0 is the frame coded last.
    for (int r = 0; r < num_ref_; r++) {
      // Any earlier frame still held in the 17 buffers and nameable in 4 bits.
      ref_array_[r] = rnd(std::min(decoded, 16));
      fi.ref_array[r] = ref_array_[r];
    }
    write_frame_header(&w_, &fi);

    for (int y = 0; y < height_; y += 64)
      for (int x = 0; x < width_; x += 64) node(64, y, x);

    // The filters run after the last block, so intra prediction has used unfiltered samples.
    // Deblocking takes the frame QP, not the QPs of single blocks.
    if (seq_.deblocking) {
      deblock_frame_y(cur_, dd_.data(), width_, height_, (uint8_t)qp_);
      deblock_frame_uv(cur_, dd_.data(), width_, height_, chroma_qp[qp_]);
    }
    if (seq_.clpf && clpf_frame_takes_part(display)) {
      // The pass asks clpf_flag for its decisions, and that writes a bit each time, so these bits
      // follow all block data of the frame.
      clpf_frame_pass(cur_, dd_.data(), width_, height_, &generator::clpf_flag, this);
    }
    // The buffers rotate by pointer: the last of the 17 moves to the front and receives the new
    // frame. This comes after both filters, so that later frames predict from the filtered
    // picture.
    yuv_frame_t* oldest = ref_[NUM_REFS - 1];
    for (int i = NUM_REFS - 1; i > 0; i--) ref_[i] = ref_[i - 1];
    ref_[0] = oldest;
    create_reference_frame(oldest, cur_);
  }

  // Returns the same bit that it writes, so the filtered picture and the stream agree.
  static int clpf_flag(void* ctx, const clpf_region_t&) {
    generator* g = static_cast<generator*>(ctx);
    int flag = g->rnd(2);
    putbits(1, flag, &g->w_);
    return flag;
  }

  // ---- quadtree ----

  int pick_delta() {
    // With max_delta_qp 2 the draw is from -3 to 3. The clamp keeps the resulting QP within 0 to
    // 51, the range used to index chroma_qp: at qp_ 50 a draw of 3 becomes 1.
    int m = seq_.max_delta_qp + 1;
    return std::clamp(range(-m, m), -qp_, 51 - qp_);
  }

  void node(int size, int ypos, int xpos) {
    if (ypos >= height_ || xpos >= width_) return;
    const int fits = ypos + size <= height_ && xpos + size <= width_;
    block_context_t ctx;
    // Computed before any part of this square is coded; the split code and the leaf's block header
    // both use it.
    find_block_contexts(ypos, xpos, height_, width_, size, dd_.data(), &ctx,
                        seq_.use_block_contexts);
    const int split_percent = size == 64 ? 55 : size == 32 ? 45 : 30;
    int split;
    if (size == 8)
      split = 0;
    else if (!fits)
      split = frame_type_ == I_FRAME || chance(60);
    else
      split = chance(split_percent);

    if (split) {
      write_split_code(&w_, frame_type_, fits, size, &ctx);
      // A 64x64 square carries its delta here when split, or in block when it stays whole and is
      // not skipped. The delta is added to the frame QP, so deltas do not add up from square to
      // square.
      if (size == 64 && seq_.max_delta_qp > 0) {
        int delta = pick_delta();
        write_delta_qp(&w_, delta);
        qpb_ = qp_ + delta;
      }
      int h = size / 2;
      // The left column comes first, then the right one. Each child records its side information
      // before the next is coded, so another order would change what the later ones see.
      node(h, ypos, xpos);
      node(h, ypos + h, xpos);
      node(h, ypos, xpos + h);
      node(h, ypos + h, xpos + h);
      return;
    }
    block_mode_t mode = MODE_INTRA;
    if (frame_type_ != I_FRAME) mode = fits ? pick_mode() : MODE_SKIP;
    block(size, ypos, xpos, mode, &ctx);
  }

  // Gives skip 20, merge 15, inter 30 and intra 17 values out of 100. The remaining 18 mean
  // bi-prediction, and are drawn again when the sequence forbids it or the frame has just one
  // reference.
  block_mode_t pick_mode() {
    for (;;) {
      int r = rnd(100);
      if (r < 20) return MODE_SKIP;
      if (r < 35) return MODE_MERGE;
      if (r < 65) return MODE_INTER;
      if (r < 82) return MODE_INTRA;
      if (num_ref_ > 1 && seq_.enable_bipred) return MODE_BIPRED;
    }
  }

  // ---- block level ----

  mv_t random_mv(mv_t base) {
    // One vector in ten strays up to 1200 from base in each component; the others split evenly
    // between 24 and 4.
    int reach = chance(10) ? 1200 : chance(50) ? 24 : 4;
    return mv_t{(int16_t)(base.x + range(-reach, reach)), (int16_t)(base.y + range(-reach, reach))};
  }

  intra_mode_t pick_intra_mode() {
    // The frame's mode count selects the set: up to 4 draws values 0 to 3, up to 8 draws 0 to 7,
    // and 9 or 10 draws from the list below. Above 10 the mode is DC and no decision is used up.
    int n = num_intra_modes_;
    if (n > 10) return MODE_DC;
    if (n <= 4) return (intra_mode_t)rnd(4);
    if (n <= 8) return (intra_mode_t)rnd(8);
    static const intra_mode_t coded[8] = {MODE_VER,        MODE_HOR,          MODE_DC,
                                          MODE_DOWNLEFTLEFT, MODE_UPLEFTLEFT, MODE_UPLEFT,
                                          MODE_UPUPLEFT,   MODE_UPUPRIGHT};
    return coded[rnd(8)];
  }

  // Random quantised levels in the coded area of a size x size block, at
  // least one of them nonzero.
  void random_levels(int16_t* c, int size) {
    std::memset(c, 0, sizeof(int16_t) * size * size);
    // In a 32x32 or 64x64 transform only the top left 16x16 holds levels, though rows still lie
    // size apart.
    const int q = std::min(size, 16);
    // Kinds 0 to 3 come up once in ten each, so six blocks in ten are sparse.
    int kind = rnd(10);
    // The magnitude starts at 1, so a level is never zero.
    auto level = [&](int mag) {
      int v = range(1, mag);
      return (int16_t)(chance(50) ? -v : v);
    };
    if (kind == 0) {  // dense
      for (int r = 0; r < q; r++)
        for (int k = 0; k < q; k++) c[r * size + k] = chance(30) ? 0 : level(6);
    } else if (kind == 1) {  // extremes
      for (int i = 0; i < 3; i++) c[rnd(q) * size + rnd(q)] = chance(50) ? 32767 : -32767;
    } else if (kind == 2) {  // lone DC of magnitude 1 (the chroma single-DC flag)
      c[0] = chance(50) ? 1 : -1;
    } else if (kind == 3) {  // the last scan position
      c[(q - 1) * size + q - 1] = level(3);
      if (chance(50)) c[0] = level(40);
    } else {  // sparse, mostly low frequencies
      int n = range(1, 6);
      int reach = chance(70) ? std::min(q, 4) : q;
      for (int i = 0; i < n; i++) c[rnd(reach) * size + rnd(reach)] = level(chance(80) ? 3 : 300);
    }
    // Only the dense kind can end up all zero, when every position is dropped. The caller has
    // already set this block's bit in the pattern, so one level is forced.
    bool any = false;
    for (int r = 0; r < q; r++)
      for (int k = 0; k < q; k++) any = any || c[r * size + k];
    if (!any) c[0] = level(2);
  }

  // Chooses the syntax of one leaf, writes it, reconstructs it and records it. wd holds what the
  // writer needs and b what a decoder would derive; they are filled side by side to stay equal.
  // record comes last, because the vector candidates must be taken from dd_ as it was before this
  // block.
  void block(int size, int ypos, int xpos, block_mode_t mode, block_context_t* ctx) {
    gen_block_t b;
    std::memset(&b, 0, sizeof(b));
    b.size = size;
    b.ypos = ypos;
    b.xpos = xpos;
    // In a picture 72 wide, a 64x64 skip block at x = 64 gets bwidth 8.
    b.bwidth = std::min(size, width_ - xpos);
    b.bheight = std::min(size, height_ - ypos);
    pred_data_t& pd = b.pd;
    pd.mode = mode;

    write_data_t wd;
    std::memset(&wd, 0, sizeof(wd));
    wd.mode = mode;
    wd.size = (uint8_t)size;
    wd.frame_type = frame_type_;
    wd.num_ref = num_ref_;
    wd.num_intra_modes = num_intra_modes_;
    wd.max_delta_qp = seq_.max_delta_qp;
    wd.block_context = ctx;
    wd.enable_bipred = seq_.enable_bipred;
    wd.max_num_pb_part = seq_.pb_split_enable ? 4 : 1;
    wd.encode_rectangular_size = b.bwidth < size || b.bheight < size;
    // A skip block has no residual, so it carries no delta and leaves qpb_ alone.
    if (size == 64 && seq_.max_delta_qp > 0 && mode != MODE_SKIP) {
      wd.delta_qp = pick_delta();
      qpb_ = qp_ + wd.delta_qp;
    }

    if (mode == MODE_SKIP || mode == MODE_MERGE) {
      mvb_t cand[2];
      std::memset(cand, 0, sizeof(cand));
      int n = mode == MODE_SKIP ? get_mv_skip(ypos, xpos, width_, height_, size, dd_.data(), cand)
                                : get_mv_merge(ypos, xpos, width_, height_, size, dd_.data(), cand);
      wd.num_skip_vec = n;
      // The writer gets only the index and the number of candidates; the vectors themselves follow
      // from dd_.
      wd.skip_idx = pd.skip_idx = rnd(n);
      const mvb_t& c = cand[pd.skip_idx];
      for (int q = 0; q < 4; q++) {
        pd.mv_arr0[q] = mv_t{c.x0, c.y0};
        pd.mv_arr1[q] = mv_t{c.x1, c.y1};
      }
      pd.ref_idx0 = c.ref_idx0;
      pd.ref_idx1 = c.ref_idx1;
      pd.dir = c.dir;
    } else if (mode == MODE_INTER) {
      wd.mvp = get_mv_pred(ypos, xpos, width_, height_, size, dd_.data());
      int part = seq_.pb_split_enable ? rnd(4) : PART_NONE;
      mv_t v[4];
      // Entries go by quadrant: top left, top right, bottom left, bottom right. A PART_HOR block
      // gives its lower half (2 and 3) a second vector, a PART_VER block its right half (1 and 3).
      // Further vectors are drawn around the first one, not around the prediction.
      v[0] = v[1] = v[2] = v[3] = random_mv(wd.mvp);
      if (part == PART_HOR) v[2] = v[3] = random_mv(v[0]);
      if (part == PART_VER) v[1] = v[3] = random_mv(v[0]);
      if (part == PART_QUAD)
        for (int q = 1; q < 4; q++) v[q] = random_mv(v[0]);
      wd.pb_part = pd.PBpart = part;
      // rnd needs a positive count: a P frame follows at least one coded frame, so num_ref_ is at
      // least 1 as long as max_num_ref is.
      wd.ref_idx = pd.ref_idx0 = pd.ref_idx1 = rnd(num_ref_);
      for (int q = 0; q < 4; q++) wd.mv_arr[q] = pd.mv_arr0[q] = pd.mv_arr1[q] = v[q];
    } else if (mode == MODE_BIPRED) {
      wd.mvp = get_mv_pred(ypos, xpos, width_, height_, size, dd_.data());
      mv_t v0 = random_mv(wd.mvp), v1 = random_mv(wd.mvp);
      wd.ref_idx0 = pd.ref_idx0 = rnd(num_ref_);
      wd.ref_idx1 = pd.ref_idx1 = rnd(num_ref_);
      for (int q = 0; q < 4; q++) {
        wd.mv_arr0[q] = pd.mv_arr0[q] = v0;
        wd.mv_arr1[q] = pd.mv_arr1[q] = v1;
      }
      // 2 makes prediction average two references. Inter blocks keep the 0 from the memset, and
      // intra blocks get -1.
      pd.dir = 2;
    } else {  // MODE_INTRA
      wd.intra_mode = pd.intra_mode = pick_intra_mode();
      pd.dir = -1;
    }

    coeffs c;
    cbp_t masks{0, 0, 0};
    // Only intra blocks and inter blocks with a single vector may split their transform; merge and
    // bi-predicted blocks never do.
    int split_ok = seq_.tb_split_enable &&
                   (mode == MODE_INTRA || (mode == MODE_INTER && pd.PBpart == PART_NONE));
    wd.max_num_tb_part = split_ok ? 2 : 1;
    // For a skip block c stays unfilled; reconstruct returns before it would read it.
    if (mode != MODE_SKIP) residual(size, split_ok && chance(35), &b, &masks, &c);
    wd.tb_part = b.tb_split;
    wd.cbp = &masks;
    wd.coeffq_y = c.y.get();
    wd.coeffq_u = c.u.get();
    wd.coeffq_v = c.v.get();
    write_block(&w_, &wd);
    reconstruct(b, c);
    record(b);
  }

  // Decides the coded-block pattern (the writer's masks for a split
  // transform) and the levels.
  void residual(int size, int split, gen_block_t* b, cbp_t* masks, coeffs* c) {
    b->tb_split = split;
    std::memset(c->y.get(), 0, sizeof(c->y));
    std::memset(c->u.get(), 0, sizeof(c->u));
    std::memset(c->v.get(), 0, sizeof(c->v));
    if (!split) {
      masks->y = rnd(2);
      masks->u = rnd(2);
      masks->v = rnd(2);
      if (masks->y) random_levels(c->y.get(), size);
      if (masks->u) random_levels(c->u.get(), size / 2);
      if (masks->v) random_levels(c->v.get(), size / 2);
      b->cbp = *masks;
      return;
    }
    // The side information gets 1 for each plane whatever is drawn below; the exact pattern goes
    // only to the writer.
    b->cbp = cbp_t{1, 1, 1};
    int hy = size / 2;
    // The highest of the four bits stands for the top left quarter: mask 10, binary 1010, fills
    // quarters 0 and 2, the left half. Quarter k starts at k * hy * hy.
    masks->y = rnd(16);
    for (int k = 0; k < 4; k++)
      if ((masks->y >> (3 - k)) & 1) random_levels(c->y.get() + k * hy * hy, hy);
    // Here the chroma masks are single flags, not four bits, which matches the s > 8 test in
    // reconstruct.
    if (size == 8) {  // chroma stays whole
      masks->u = rnd(2);
      masks->v = rnd(2);
      if (masks->u) random_levels(c->u.get(), 4);
      if (masks->v) random_levels(c->v.get(), 4);
      return;
    }
    int hc = size / 4;
    masks->u = rnd(16);
    masks->v = rnd(16);
    for (int k = 0; k < 4; k++) {
      if ((masks->u >> (3 - k)) & 1) random_levels(c->u.get() + k * hc * hc, hc);
      if ((masks->v >> (3 - k)) & 1) random_levels(c->v.get() + k * hc * hc, hc);
    }
  }

  // ---- reconstruction ----

  // One vector's prediction of a w x h luma area and its chroma.
  void predict(int ref_idx, mv_t mv, int ypos, int xpos, int w, int h, uint8_t* py, uint8_t* pu,
               uint8_t* pv, int pstride) {
    // The index passes through two tables: ref_array_, as sent in the frame header, then ref_,
    // ordered by how recently a frame was coded.
    const yuv_frame_t* ref = ref_[ref_array_[ref_idx]];
    // Set when the reference is displayed after the current frame, which reordering makes
    // possible.
    int sign = ref->frame_num > display_;
    mc_area_t luma{ypos, xpos, width_, height_};
    mc_area_t chroma{ypos / 2, xpos / 2, width_ / 2, height_ / 2};
    get_inter_prediction_luma(py, ref->y + ref->offset_y + ypos * ref->stride_y + xpos, w, h,
                              ref->stride_y, pstride, &mv, sign, luma);
    int off = ref->offset_c + ypos / 2 * ref->stride_c + xpos / 2;
    get_inter_prediction_chroma(pu, ref->u + off, w / 2, h / 2, ref->stride_c, pstride / 2, &mv,
                                sign, chroma);
    get_inter_prediction_chroma(pv, ref->v + off, w / 2, h / 2, ref->stride_c, pstride / 2, &mv,
                                sign, chroma);
  }

  void prediction(const gen_block_t& b, planes* p) {
    const pred_data_t& pd = b.pd;
    const int s = b.size;
    switch (pd.mode) {
      case MODE_INTRA: {
        // Found once at luma position and size, and shared by the chroma planes. The neighbours
        // are read from the frame being built, so earlier blocks must be reconstructed already.
        int upright = get_upright_available(b.ypos, b.xpos, s, width_);
        get_intra_prediction(cur_->y, b.ypos, b.xpos, cur_->stride_y, s, p->y.get(), pd.intra_mode,
                             upright);
        get_intra_prediction(cur_->u, b.ypos / 2, b.xpos / 2, cur_->stride_c, s / 2, p->u.get(),
                             pd.intra_mode, upright);
        get_intra_prediction(cur_->v, b.ypos / 2, b.xpos / 2, cur_->stride_c, s / 2, p->v.get(),
                             pd.intra_mode, upright);
        return;
      }
      case MODE_INTER:
        // All four quadrants are predicted even if their vectors are equal. For s = 16 and q = 3,
        // r0 and c0 are 8, so luma goes to 8 * 16 + 8 = 136 and chroma to 4 * 8 + 4 = 36.
        for (int q = 0; q < 4; q++) {
          int h = s / 2, r0 = (q >> 1) * h, c0 = (q & 1) * h;
          predict(pd.ref_idx0, pd.mv_arr0[q], b.ypos + r0, b.xpos + c0, h, h,
                  p->y.get() + r0 * s + c0, p->u.get() + r0 / 2 * (s / 2) + c0 / 2,
                  p->v.get() + r0 / 2 * (s / 2) + c0 / 2, s);
        }
        return;
      default: {  // skip, merge and bi-prediction: one or two whole-block vectors
        predict(pd.ref_idx0, pd.mv_arr0[0], b.ypos, b.xpos, s, s, p->y.get(), p->u.get(),
                p->v.get(), s);
        if (pd.dir != 2) return;
        planes second;
        predict(pd.ref_idx1, pd.mv_arr1[0], b.ypos, b.xpos, s, s, second.y.get(),
                second.u.get(), second.v.get(), s);
        // The average rounds down: 100 and 101 give 100.
        for (int i = 0; i < s * s; i++) p->y[i] = (uint8_t)((p->y[i] + second.y[i]) >> 1);
        for (int i = 0; i < s * s / 4; i++) {
          p->u[i] = (uint8_t)((p->u[i] + second.u[i]) >> 1);
          p->v[i] = (uint8_t)((p->v[i] + second.v[i]) >> 1);
        }
      }
    }
  }

  // Residual of one plane (split into four transforms when asked) added to
  // its prediction.
  static void add_residual(uint8_t* rec, int stride, int size, int qp, const uint8_t* pred,
                           const int16_t* levels, int split) {
    aligned_buf<int16_t, 64 * 64> deq, res, part;
    if (!split) {
      dequantize(levels, deq.get(), qp, size);
      inverse_transform(deq.get(), res.get(), size);
    } else {
      int h = size / 2;
      // Each quarter is transformed alone and laid into its place in res, so the prediction is
      // added once for the whole block. With size 16 and k = 3, row r starts at (8 + r) * 16 + 8.
      for (int k = 0; k < 4; k++) {
        dequantize(levels + k * h * h, deq.get(), qp, h);
        inverse_transform(deq.get(), part.get(), h);
        for (int r = 0; r < h; r++)
          for (int x = 0; x < h; x++)
            res[((k >> 1) * h + r) * size + (k & 1) * h + x] = part[r * h + x];
      }
    }
    reconstruct_block(res.get(), pred, rec, size, stride);
  }

  void reconstruct(const gen_block_t& b, const coeffs& c) {
    planes p;
    prediction(b, &p);
    const int s = b.size, sy = cur_->stride_y, sc = cur_->stride_c;
    uint8_t* ry = cur_->y + b.ypos * sy + b.xpos;
    uint8_t* ru = cur_->u + b.ypos / 2 * sc + b.xpos / 2;
    uint8_t* rv = cur_->v + b.ypos / 2 * sc + b.xpos / 2;
    // A skip block may cross the picture edge, so the copy stops at bwidth and bheight. Other
    // modes write the full square, which node allows only inside the picture.
    if (b.pd.mode == MODE_SKIP) {  // visible part only, no residual
      for (int r = 0; r < b.bheight; r++) std::memcpy(ry + r * sy, p.y.get() + r * s, b.bwidth);
      for (int r = 0; r < b.bheight / 2; r++) {
        std::memcpy(ru + r * sc, p.u.get() + r * s / 2, b.bwidth / 2);
        std::memcpy(rv + r * sc, p.v.get() + r * s / 2, b.bwidth / 2);
      }
      return;
    }
    // Chroma follows the QP of the block, including its delta, not that of the frame.
    int qpc = chroma_qp[qpb_];
    add_residual(ry, sy, s, qpb_, p.y.get(), c.y.get(), b.tb_split);
    add_residual(ru, sc, s / 2, qpc, p.u.get(), c.u.get(), b.tb_split && s > 8);
    add_residual(rv, sc, s / 2, qpc, p.v.get(), c.v.get(), b.tb_split && s > 8);
  }

  // Makes the block visible to the contexts and vector candidates of later blocks, and to the
  // filters.
  void record(const gen_block_t& b) {
    const block_pos_t bp{(uint16_t)b.ypos, (uint16_t)b.xpos, (uint8_t)b.size, (uint8_t)b.bwidth,
                         (uint8_t)b.bheight};
    record_deblock_data(dd_.data(), width_, bp, b.pd, b.cbp, b.tb_split != 0);
  }

  sequence_header_t seq_;
  std::mt19937 rng_;
  // Not owned: the caller's bytes must last until run returns.
  const uint8_t* decisions_;
  size_t decisions_left_;
  int width_, height_;
  // One entry for each 4x4 luma square. It is cleared only in the constructor, so entries last
  // from frame to frame until overwritten.
  std::vector<deblock_data_t> dd_;
  // rec_ holds unpadded pictures by display number, refs_ the padded copies used for prediction.
  std::vector<yuv_frame_t> rec_, refs_;
  yuv_frame_t* ref_[NUM_REFS];
  yuv_frame_t* cur_ = nullptr;
  stream_t w_;
  frame_type_t frame_type_ = I_FRAME;
  int display_ = 0, num_ref_ = 0, qp_ = 0, qpb_ = 0, num_intra_modes_ = 0;
  int ref_array_[NUM_REFS] = {};
  std::vector<int64_t> frame_end_bits_;
};

}  // namespace

decode_result decode_in_memory(const std::vector<uint8_t>& bytes) {
  decode_result res;
  FILE* out = tmpfile();
  FILE* report = fopen("/dev/null", "w");
  if (!out || !report) fatalerror("Cannot open scratch files.");
  app_memory_source src(bytes.data(), bytes.size());
  try {
    decode_stream(&src, out, report);
    // Reached only if no app_error was thrown. After an error, the frames written before it are
    // still returned.
    res.ok = true;
  } catch (const app_error& e) {
    res.error = e.what();
  }
  // The position after the last write is the output size; a failed ftell gives -1 and counts as no
  // output.
  long n = ftell(out);
  res.yuv.resize(n > 0 ? (size_t)n : 0);
  rewind(out);
  if (!res.yuv.empty() && fread(res.yuv.data(), 1, res.yuv.size(), out) != res.yuv.size())
    fatalerror("Cannot read back the decoded frames.");
  fclose(out);
  fclose(report);
  return res;
}

gen_stream generate_stream(const gen_params& params) {
  generator g(params);
  return g.run(params.num_frames);
}

sequence_header_t gen_sequence(int width, int height, unsigned flags, uint32_t seed) {
  // Mixing in flags gives each set of switches its own random sequence for the same seed.
  std::mt19937 rng(seed * 2654435761u + flags);
  // Each count is one less than a power of two, so run works with groups of 1, 2, 4, 8 or 16
  // pictures.
  static const int reorder[5] = {0, 1, 3, 7, 15};
  sequence_header_t sh;
  sh.width = width;
  sh.height = height;
  sh.pb_split_enable = (flags & GEN_PB_SPLIT) != 0;
  sh.tb_split_enable = (flags & GEN_TB_SPLIT) != 0;
  sh.deblocking = (flags & GEN_DEBLOCK) != 0;
  sh.clpf = (flags & GEN_CLPF) != 0;
  sh.use_block_contexts = (flags & GEN_CONTEXTS) != 0;
  sh.enable_bipred = (flags & GEN_BIPRED) != 0;
  // The order of the three draws matters: swapping them would give a known seed another header.
  sh.max_num_ref = 1 + (int)(rng() % 4);
  sh.max_delta_qp = (int)(rng() % 4);
  sh.num_reorder_pics = reorder[rng() % 5];
  return sh;
}

}  // namespace vuro_test
