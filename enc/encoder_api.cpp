// The encoder context: pictures in display order are kept until their
// group's anchor arrives, then the group is coded frame by frame as the
// caller asks for packets, so the context never holds more than one group
// of pictures and one packet. With frame_overlap it holds one picture more,
// beyond the group: a frame is coded once the picture after it is there.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/api_common.h"
#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/sequence_header.h"
#include "common/snr.h"
#include "enc/analysis.h"
#include "enc/encode_frame.h"
#include "enc/encoder_context.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "enc/ratecontrol.h"
#include "enc/schedule.h"
#include "enc/search_planes.h"
#include "enc/thread_pool.h"
#include "enc/write_sequence_header.h"
#include "vuro/encoder.h"

namespace {

// code_next_frame saves the reference pointers in an array whose size is written out as 17, so a
// change here has to be made there too. The highest position, 16, is the one prepare_references
// keeps supplied with a buffer.
constexpr int NUM_REF_BUFFERS = 17;

}  // namespace

struct vuro_encoder {
  vuro::enc_params params;
  std::string error;
  bool failed = false;
  vuro::encode_frame_fn encode = vuro::encode_frame;

  int sub_gop = 1;
  // Input slots: sub_gop, twice that with frame_overlap (the group being
  // coded and the pictures after it).
  int slots = 1;
  // Buffers are allocated when first used, so memory follows what the
  // settings and the input need.
  std::vector<vuro::yuv_frame_t> input;  // slot = display number % slots
  vuro::yuv_frame_t rec;
  std::vector<vuro::yuv_frame_t> ref;
  vuro::stream_t stream;
  std::vector<vuro::deblock_data_t> deblock_data;
  // Holds pointers to params, stream, search_planes, ref and other members of this same object, so
  // the context must stay at one address once open_context has run. It is created on the heap and
  // handed out by pointer for that reason.
  vuro::encoder_info_t info{};
  // Reference positions from here on are never read by the schedule.
  int unread_ref_position = NUM_REF_BUFFERS;

  std::vector<uint8_t> header_bytes;
  int header_bits = 0;

  int64_t received = 0;
  int64_t next_anchor = 0;
  int group[vuro::MAX_SUB_GOP] = {};
  int group_size = 0;
  int group_pos = 0;
  // An anchor sent ahead while a group was being coded: its group follows.
  bool anchor_waiting = false;
  // The coding number of the next frame, which the schedule depends on. It rises once per frame,
  // however many attempts the buffer bound takes.
  int coded = 0;
  int64_t total_bits = 0;
  bool ended = false;
  // Set when the final bytes have gone out, so they are delivered once and later calls get
  // VURO_ERROR_EOF.
  bool tail_done = false;
  std::vector<uint8_t> packet_data;

  // The motion search's interpolated references, kept from frame to frame.
  std::vector<vuro::search_planes_t> search_planes;
  vuro::rate_control_t rc;
  // Per input slot: the picture's activity against the one before it in
  // display order, and its fingerprint.
  std::vector<double> activity;
  std::vector<uint32_t> hash;
  std::vector<int> prev_means, means;
  std::vector<vuro::deblock_data_t> saved_deblock;  // undo of a frame coded again
  // Frames beside one another (frame_overlap): the one started beside the
  // frame last coded, which goes on in the next call; the buffers of every
  // other frame; the side information the last frame started uses.
  vuro::frame_in_flight_ptr beside;
  int64_t beside_frame = -1;
  vuro::yuv_frame_t rec2;
  std::vector<vuro::deblock_data_t> deblock_data2;
  std::shared_ptr<vuro::frame_scratch_t> job_scratch[2];
  int side = 0;
  // More than one thread: the frames' superblock rows run in a wavefront.
  std::unique_ptr<vuro::thread_pool_t> pool;

  // The frame beside may be coding on the pool: it stops before the pool goes.
  ~vuro_encoder() { beside.reset(); }
};

namespace vuro {

// A null encode brings back the normal frame coder, so the function pointer is never null when
// code_next_frame calls it.
void set_frame_coder(vuro_encoder* encoder, encode_frame_fn encode) {
  encoder->encode = encode ? encode : encode_frame;
}

void set_superblock_check(vuro_encoder* encoder, void (*check)(const encoder_info_t*, int ypos, int xpos)) {
  encoder->info.superblock_check = check;
}

void set_eager_rows(vuro_encoder* encoder) { encoder->info.rows_wait_for_reference = false; }

namespace {

// The first reference position that no frame of the run reads: the
// schedule's reference lists repeat within a few groups, so a run of 80
// frames shows every position.
int first_unread_ref_position(const enc_params* p) {
  int order[MAX_SUB_GOP];
  int n = 0, deepest = -1;
  // n is tested between groups, so the last group is finished even when it carries n past 80. n
  // has to advance frame by frame in coding order, because schedule_frame takes it as the coding
  // number, just as code_next_frame passes coded.
  for (int64_t anchor = 0; n < 80; anchor += sub_gop_size(p)) {
    const int count = group_coding_order(p, anchor, order);
    for (int k = 0; k < count; k++, n++) {
      frame_info_t fi{};
      schedule_frame(p, order[k], n, &fi);
      for (int r = 0; r < fi.num_ref; r++) deepest = std::max(deepest, fi.ref_array[r]);
    }
  }
  // If the highest position read is 3, the result is 4. A schedule that reads no reference leaves
  // deepest at -1 and gives 0, which makes the buffer at any position reusable.
  return deepest + 1;
}

// Does nothing for a frame that already has memory, so the size and padding of the first call
// stay. Reference frames are created padded, input and reconstruction frames unpadded, and
// reconstruction_psnr depends on the latter.
void allocate_frame(yuv_frame_t* f, int width, int height, bool padded) {
  if (f->mem) return;
  if (padded)
    create_yuv_frame(f, width, height, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
  else
    create_yuv_frame(f, width, height, 0, 0, 0, 0);
}

// Before a frame is coded: the references it reads exist (zero-filled when
// no frame was stored there yet, as a new buffer is), and the last
// position, which takes the new reference, holds a buffer. That buffer is
// one no later frame reads when there is one, so the run keeps only as many
// references as its schedule reaches; not one of busy, which a frame still
// being coded reads.
void prepare_references(vuro_encoder* e, const yuv_frame_t* const* busy = nullptr, int num_busy = 0) {
  encoder_info_t& ei = e->info;
  const frame_info_t& fi = ei.frame_info;
  for (int r = 0; r < fi.num_ref; r++) allocate_frame(ei.ref[fi.ref_array[r]], ei.width, ei.height, true);
  yuv_frame_t** last = &ei.ref[NUM_REF_BUFFERS - 1];
  if ((*last)->mem) return;
  for (int i = e->unread_ref_position; i < NUM_REF_BUFFERS - 1; i++) {
    if (ei.ref[i]->mem && std::find(busy, busy + num_busy, ei.ref[i]) == busy + num_busy) {
      std::swap(ei.ref[i], *last);
      return;
    }
  }
  allocate_frame(*last, ei.width, ei.height, true);
}

void open_context(vuro_encoder* e) {
  const enc_params& p = e->params;
  const int width = (int)p.width, height = (int)p.height;
  e->sub_gop = sub_gop_size(&p);
  e->slots = p.frame_overlap ? 2 * e->sub_gop : e->sub_gop;
  e->input.resize((size_t)e->slots);
  e->ref.resize(NUM_REF_BUFFERS);
  e->unread_ref_position = first_unread_ref_position(&p);
  // Frames beside one another keep pointers into the planes: room for the
  // references of two frames and the two they become, so none moves.
  if (p.frame_overlap) e->search_planes.reserve(2 * NUM_REF_BUFFERS);

  encoder_info_t& ei = e->info;
  ei.params = &e->params;
  ei.search_planes = &e->search_planes;
  for (int i = 0; i < NUM_REF_BUFFERS; i++) ei.ref[i] = &e->ref[(size_t)i];
  ei.stream = &e->stream;
  ei.width = width;
  ei.height = height;
  // A row is coded by one thread at a time, so more threads than rows idle.
  const int threads = std::min(resolve_thread_count(p.threads), (height + 63) / 64);
  if (threads > 1) {
    e->pool = std::make_unique<thread_pool_t>(threads);
    ei.threads = e->pool.get();
  }

  sequence_header_t sh;
  sh.width = width;
  sh.height = height;
  sh.pb_split_enable = p.enable_pb_split;
  // Only the value 1 allows the split; the blocks signal it by this flag alone.
  sh.tb_split_enable = p.enable_tb_split == 1;
  sh.max_num_ref = p.max_num_ref;
  sh.num_reorder_pics = p.num_reorder_pics;
  sh.max_delta_qp = p.max_delta_qp;
  sh.deblocking = p.deblocking;
  sh.clpf = p.clpf;
  sh.use_block_contexts = p.use_block_contexts;
  sh.enable_bipred = p.enable_bipred;
  write_sequence_header(&e->stream, sh);
  e->header_bits = (int)get_bit_pos(&e->stream);
  e->header_bytes = stream_bytes(&e->stream);
  e->total_bits = e->header_bits;

  const int mode = p.bitrate > 0 ? RC_BITRATE : p.crf > 0 ? RC_CRF : RC_FIXED_QP;
  e->rc.start(mode, p.bitrate, p.crf, p.frame_rate, width * height, p.vbv_maxrate, p.vbv_bufsize);
  e->activity.assign((size_t)e->slots, 0.0);
  e->hash.assign((size_t)e->slots, 0u);
}

// Sums of the 8x8 luma blocks, the picture's coarse shape.
void block_means(const yuv_frame_t& f, std::vector<int>* out) {
  const int bw = f.width / 8, bh = f.height / 8;
  out->assign((size_t)bw * (size_t)bh, 0);
  const uint8_t* y = f.y + f.offset_y;
  for (int by = 0; by < bh; by++)
    for (int bx = 0; bx < bw; bx++) {
      int s = 0;
      for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) s += y[(size_t)(by * 8 + r) * (size_t)f.stride_y + (size_t)(bx * 8 + c)];
      (*out)[(size_t)by * (size_t)bw + (size_t)bx] = s;
    }
}

// What rate control and the first-pass records need of a new picture.
void analyse_picture(vuro_encoder* e, const yuv_frame_t& f, size_t slot) {
  e->hash[slot] = picture_hash(f.y + f.offset_y, f.stride_y, f.width, f.height);
  if (e->rc.mode != RC_CRF) return;
  block_means(f, &e->means);
  // The first picture has nothing to compare with and passes null. The swap below then makes this
  // picture's sums the previous ones and recycles the older vector's memory.
  e->activity[slot] = block_activity(e->means, e->prev_means.empty() ? nullptr : &e->prev_means, f.width / 8,
                                     f.height / 8);
  std::swap(e->means, e->prev_means);
}

// job(k) for each band k of 64 luma (32 chroma) rows of an h-row picture,
// on the pool when there is one.
template <typename F>
void for_picture_bands(thread_pool_t* pool, int h, const F& job) {
  const int bands = (h + 63) / 64;
  if (pool && bands > 1)
    pool->parallel_for(bands, job);
  else
    for (int k = 0; k < bands; k++) job(k);
}

// Copies row by row because the caller's strides may differ from the frame's. The source offset is
// computed in a signed type, so a negative stride, meaning a picture stored bottom row first,
// works as well. Chroma planes are taken at half the width and height.
void copy_picture(yuv_frame_t* dst, const vuro_picture* pic, thread_pool_t* pool) {
  const int w = dst->width, h = dst->height;
  uint8_t* planes[3] = {dst->y + dst->offset_y, dst->u + dst->offset_c, dst->v + dst->offset_c};
  const int strides[3] = {dst->stride_y, dst->stride_c, dst->stride_c};
  for_picture_bands(pool, h, [&](int k) {
    for (int c = 0; c < 3; c++) {
      const int pw = c ? w / 2 : w, ph = c ? h / 2 : h, band = c ? 32 : 64;
      for (int y = k * band; y < std::min(ph, k * band + band); y++)
        std::memcpy(planes[c] + (size_t)y * (size_t)strides[c], pic->planes[c] + (ptrdiff_t)y * pic->strides[c],
                    (size_t)pw);
    }
  });
}

// PSNR of the reconstruction; the sums are exact, so the bands may be
// summed on the pool.
snrvals reconstruction_psnr(const yuv_frame_t* orig, const yuv_frame_t* rec, int w, int h, thread_pool_t* pool) {
  // Three sums per band, stored at 3 * k + c, so bands running in parallel write separate elements
  // and need no lock. The index modulo 3 gives the plane back when they are added up.
  std::vector<uint64_t> sse(3 * (size_t)((h + 63) / 64), 0);
  for_picture_bands(pool, h, [&](int k) {
    for (int c = 0; c < 3; c++) {
      const int pw = c ? w / 2 : w, ph = c ? h / 2 : h, band = c ? 32 : 64;
      const int y0 = std::min(ph, k * band), y1 = std::min(ph, k * band + band);
      // Counts packed rows from the start of the plane, using neither stride nor offset. This fits
      // only frames created without padding; a padded frame would be read at the wrong place.
      const size_t at = (size_t)y0 * (size_t)pw;
      const uint8_t* a = c == 0 ? orig->y : c == 1 ? orig->u : orig->v;
      const uint8_t* b = c == 0 ? rec->y : c == 1 ? rec->u : rec->v;
      // The clamps on y0 and y1 shorten the last band: with h = 66, chroma has 33 rows and band 1
      // covers just row 32.
      sse[3 * (size_t)k + (size_t)c] = plane_sse(a + at, b + at, y1 - y0, pw, pw);
    }
  });
  uint64_t sum[3] = {0, 0, 0};
  for (size_t i = 0; i < sse.size(); i++) sum[i % 3] += sse[i];
  snrvals psnr;
  psnr.y = psnr_of_sse(sum[0], h, w);
  psnr.u = psnr_of_sse(sum[1], h / 2, w / 2);
  psnr.v = psnr_of_sse(sum[2], h / 2, w / 2);
  return psnr;
}

// The side information of every frame, or with frames beside one another
// of every other frame, made on first use.
deblock_data_t* side_array(vuro_encoder* e, int k) {
  std::vector<deblock_data_t>& a = k ? e->deblock_data2 : e->deblock_data;
  if (a.empty()) a.resize((size_t)(e->info.height / 4) * (size_t)(e->info.width / 4));
  return a.data();
}

// The frame's schedule, reconstruction buffer, references and picture.
void set_up_frame(vuro_encoder* e, int frame_num, int coding_num, yuv_frame_t* rec,
                  const frame_in_flight_t* beside = nullptr) {
  encoder_info_t& ei = e->info;
  frame_info_t& fi = ei.frame_info;
  schedule_frame(&e->params, frame_num, coding_num, &fi);
  allocate_frame(rec, ei.width, ei.height, false);
  const yuv_frame_t* busy[17];
  const int num_busy = beside ? frame_job_references(beside, busy) : 0;
  prepare_references(e, busy, num_busy);
  yuv_frame_t* orig = &e->input[(size_t)(frame_num % e->slots)];
  orig->frame_num = fi.frame_num;
  rec->frame_num = fi.frame_num;
  ei.orig = orig;
  ei.rec = rec;
}

void fill_packet(vuro_encoder* e, vuro_packet* pkt, const frame_info_t& fi, int frame_num, int64_t bits,
                 const yuv_frame_t* orig, const yuv_frame_t* rec) {
  const size_t slot = (size_t)(frame_num % e->slots);
  e->total_bits += bits;
  std::memset(pkt, 0, sizeof *pkt);
  pkt->frame_type = fi.frame_type == I_FRAME ? VURO_FRAME_I : fi.frame_type == P_FRAME ? VURO_FRAME_P : VURO_FRAME_B;
  pkt->display_num = frame_num;
  pkt->coding_num = e->coded++;
  pkt->qp = fi.qp;
  pkt->num_refs = fi.num_ref;
  for (int r = 0; r < fi.num_ref && r < 4; r++) pkt->refs[r] = fi.ref_array[r];
  pkt->bits = bits;
  pkt->vbv_fill = e->rc.vbv.active() ? e->rc.vbv.fill : 0;
  pkt->source_hash = e->hash[slot];
  const encoder_info_t& ei = e->info;
  if (e->params.snrcalc) {
    const snrvals psnr = reconstruction_psnr(orig, rec, ei.width, ei.height, e->pool.get());
    pkt->psnr[0] = psnr.y;
    pkt->psnr[1] = psnr.u;
    pkt->psnr[2] = psnr.v;
  }
  e->packet_data.clear();
  take_bytes(&e->stream, &e->packet_data);
  pkt->data = e->packet_data.data();
  pkt->size = e->packet_data.size();
  vuro_picture& r = pkt->recon;
  r.planes[0] = rec->y + rec->offset_y;
  r.planes[1] = rec->u + rec->offset_c;
  r.planes[2] = rec->v + rec->offset_c;
  r.strides[0] = rec->stride_y;
  r.strides[1] = r.strides[2] = rec->stride_c;
  r.width = ei.width;
  r.height = ei.height;
  r.display_num = frame_num;
  r.library_owned = 1;
}

// Frames may be coded beside one another: with frame_overlap on threads,
// in groups of one, where nothing the next frame decides waits for the
// whole of this one (no rate control from its bits, no buffer-bound retry,
// no analysis of its reconstruction).
bool frames_may_overlap(const vuro_encoder* e) {
  const enc_params& p = e->params;
  return p.frame_overlap && e->sub_gop == 1 && e->pool && e->info.height > 64 && e->rc.mode == RC_FIXED_QP &&
         !e->rc.vbv.active() && p.me_predict <= 0 && p.scenecut <= 0 && !(p.sb_qp_tree > 0 && p.max_delta_qp > 0) &&
         p.me_interpolate != 1;
}

// The frame, with the next one started beside it when its picture is
// here; that one goes on in the next call.
void code_frame_beside(vuro_encoder* e, int frame_num, vuro_packet* pkt) {
  vuro::frame_in_flight_ptr job;
  if (e->beside && e->beside_frame == frame_num) {
    job = std::move(e->beside);
  } else {
    e->beside.reset();
    yuv_frame_t* rec = e->coded % 2 ? &e->rec2 : &e->rec;
    set_up_frame(e, frame_num, e->coded, rec);
    job = start_frame_job(&e->info, &e->job_scratch[e->coded % 2], rec, side_array(e, e->side), nullptr);
  }
  vuro::frame_in_flight_ptr next;
  if (e->received > frame_num + 1 && e->encode == encode_frame && frame_job_leads(job.get())) {
    const int coding = e->coded + 1;
    yuv_frame_t* rec = coding % 2 ? &e->rec2 : &e->rec;
    set_up_frame(e, frame_num + 1, coding, rec, job.get());
    next = start_frame_job(&e->info, &e->job_scratch[coding % 2], rec, side_array(e, 1 - e->side), job.get());
    if (next) e->side = 1 - e->side;
  }
  run_frame_jobs(job.get(), next.get());
  const int64_t bits = finish_frame_job(job.get(), &e->info);
  const encoder_info_t& done = frame_job_info(job.get());
  fill_packet(e, pkt, done.frame_info, frame_num, bits, done.orig, done.rec);
  e->beside = std::move(next);
  e->beside_frame = frame_num + 1;
}

// The picture of the frame coded after the one in hand, when it is here
// (within the group, or the next one of groups of one frame).
const yuv_frame_t* next_picture(const vuro_encoder* e) {
  int64_t next = -1;
  if (e->group_pos < e->group_size)
    next = e->group[e->group_pos];
  else if (e->sub_gop == 1 && e->received > e->next_anchor)
    next = e->next_anchor;
  if (next < 0) return nullptr;
  const yuv_frame_t* picture = &e->input[(size_t)(next % e->slots)];
  return picture != e->info.orig && picture->mem ? picture : nullptr;
}

void code_next_frame(vuro_encoder* e, vuro_packet* pkt) {
  const int frame_num = e->group[e->group_pos++];
  if (frames_may_overlap(e) && (e->encode == encode_frame || e->beside)) {
    code_frame_beside(e, frame_num, pkt);
    return;
  }
  encoder_info_t& ei = e->info;
  frame_info_t& fi = ei.frame_info;
  ei.deblock_data = side_array(e, e->side);
  set_up_frame(e, frame_num, e->coded, &e->rec);
  const yuv_frame_t* orig = ei.orig;

  const size_t slot = (size_t)(frame_num % e->slots);
  const int type = fi.frame_type == I_FRAME ? 0 : fi.frame_type == P_FRAME ? 1 : 2;
  const int offset = (int)fi.qp - (int)e->params.qp;
  rate_control_t& rc = e->rc;
  if (rc.mode != RC_FIXED_QP) fi.qp = (uint8_t)rc.choose_qp(frame_num, type, offset, e->activity[slot]);

  // With a buffer bound, a frame that would empty the buffer is coded
  // again at a higher QP: the stream, the references and the side
  // information go back to where the frame started.
  stream_pos_t pos;
  read_stream_pos(&pos, &e->stream);
  yuv_frame_t* refs[17];
  const bool may_retry = rc.vbv.active();
  if (may_retry) {
    std::copy(ei.ref, ei.ref + 17, refs);
    e->saved_deblock = e->deblock_data;
  }
  const frame_info_t scheduled = fi;
  const int64_t start = get_bit_pos(&e->stream);
  ei.next_orig = next_picture(e);
  struct next_scope_t {
    encoder_info_t* ei;
    ~next_scope_t() { ei->next_orig = nullptr; }
  } next_scope{&ei};
  int64_t bits;
  for (int attempt = 0;; attempt++) {
    e->encode(&ei);
    bits = get_bit_pos(&e->stream) - start;
    if (!may_retry || fi.qp >= 51 || attempt >= 8 || rc.vbv.after((double)bits) >= 0) break;
    const int qp = std::min(51, fi.qp + (rc.vbv.after((double)bits) < -0.5 * rc.vbv.size ? 4 : 2));
    write_stream_pos(&e->stream, &pos);
    std::copy(refs, refs + 17, ei.ref);
    e->deblock_data = e->saved_deblock;
    ei.deblock_data = e->deblock_data.data();
    fi = scheduled;
    fi.qp = (uint8_t)qp;
  }
  if (rc.mode != RC_FIXED_QP || rc.vbv.active()) rc.update(frame_num, type, offset, fi.qp, bits);
  fill_packet(e, pkt, fi, frame_num, bits, orig, &e->rec);
}

void form_group(vuro_encoder* e) {
  e->group_size = group_coding_order(&e->params, e->next_anchor, e->group);
  e->group_pos = 0;
  e->next_anchor += e->sub_gop;
}

// The picture after the anchor of the group being coded has been sent.
bool have_picture_ahead(const vuro_encoder* e) { return e->received >= e->next_anchor - e->sub_gop + 2; }

void finish_stream(vuro_encoder* e, vuro_packet* pkt) {
  std::memset(pkt, 0, sizeof *pkt);
  // The bits still pending, which the final bytes complete.
  const int pending = 32 - (int)e->stream.bitrest;
  finish_bits(&e->stream);
  e->packet_data.clear();
  take_bytes(&e->stream, &e->packet_data);
  pkt->frame_type = VURO_FRAME_NONE;
  pkt->display_num = -1;
  pkt->coding_num = e->coded;
  pkt->bits = pending;
  pkt->data = e->packet_data.data();
  pkt->size = e->packet_data.size();
  e->tail_done = true;
}

// A failed call leaves the context usable only for closing.
template <typename F>
int encoder_call(vuro_encoder* e, F&& body) {
  if (!e) return VURO_ERROR_INVALID_ARG;
  if (e->failed) return VURO_ERROR_STATE;
  // The frame beside goes on while the caller is away.
  int rc = guarded_call(&e->error, e->params.cpu_mask, VURO_ERROR_INTERNAL, [&]() -> int {
    const int result = body();
    if (e->beside && (result == VURO_OK || result == VURO_ERROR_AGAIN)) resume_frame_job(e->beside.get());
    return result;
  });
  if (rc < 0 && rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF && rc != VURO_ERROR_INVALID_ARG &&
      rc != VURO_ERROR_STATE)
    e->failed = true;
  return rc;
}

}  // namespace
}  // namespace vuro

using namespace vuro;

extern "C" {

void vuro_encoder_default_settings(vuro_encoder_settings* settings) {
  if (!settings) return;
  // enc_params extends the public settings, so the assignment below keeps just the public part.
  enc_params p;
  set_default_params(&p);
  *settings = p;
}

int vuro_encoder_settings_set(vuro_encoder_settings* settings, const char* name, const char* value) {
  return vuro_encoder_settings_parse(settings, name, value, nullptr, 0);
}

int vuro_encoder_settings_parse(vuro_encoder_settings* settings, const char* name, const char* value,
                                char* message, size_t message_size) {
  if (!settings || !name || !value) {
    copy_message(message, message_size, "No settings, option name or value.");
    return VURO_ERROR_INVALID_ARG;
  }
  param_list list;
  // The rows are tied to the fields of this settings object, so the list is built anew for each
  // call and setting a value writes straight into the caller's struct.
  build_param_list(&list, settings);
  const param_desc* row = find_param(&list, name);
  if (!row) {
    copy_message(message, message_size, std::string("Unknown parameter: ") + name);
    return VURO_ERROR_INVALID_ARG;
  }
  if (row->type == PARAM_STRING && !row->value && !std::strcmp(row->name, "-preset")) {
    // A preset applies its options in place, through this same setter.
    const char* options = preset_options(value);
    if (!options) {
      copy_message(message, message_size, std::string("Unknown preset: ") + value);
      return VURO_ERROR_INVALID_ARG;
    }
    std::vector<std::string> words;
    for (const char* c = options; *c;) {
      while (*c == ' ') c++;
      const char* start = c;
      while (*c && *c != ' ') c++;
      if (c > start) words.emplace_back(start, c);
    }
    // Words are taken in pairs of option and value. The first pair that fails ends the preset, and
    // the pairs before it stay applied. Since values are written at once, an option set after a
    // preset overrides it, and one set before may be overwritten.
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
      const int rc = vuro_encoder_settings_parse(settings, words[i].c_str(), words[i + 1].c_str(), message,
                                                 message_size);
      if (rc) return rc;
    }
    return VURO_OK;
  }
  std::string why;
  if (set_param_value(*row, value, &why) == 0) return VURO_OK;
  copy_message(message, message_size,
               std::string("Invalid value for parameter ") + row->name + ": \"" + value + "\" " + why + ".");
  return VURO_ERROR_INVALID_ARG;
}

int vuro_encoder_option(int index, const char** name, const char** default_value, const char** meaning) {
  // The list needs a settings object to refer to, but only its texts are read here. Callers can
  // count index up from 0 until VURO_ERROR_EOF.
  vuro_encoder_settings scratch{};
  param_list list;
  build_param_list(&list, &scratch);
  if (index < 0 || index >= list.num) return VURO_ERROR_EOF;
  // The table's texts are string literals: they outlive the list.
  if (name) *name = list.params[index].name;
  if (default_value) *default_value = list.params[index].default_string;
  if (meaning) *meaning = list.params[index].meaning;
  return VURO_OK;
}

int vuro_encoder_preset(int index, const char** name, const char** options) {
  if (index < 0 || index >= num_presets()) return VURO_ERROR_EOF;
  if (name) *name = preset_name(index);
  if (options) *options = preset_options(preset_name(index));
  return VURO_OK;
}

int vuro_encoder_check_settings(const vuro_encoder_settings* settings, int checks, char* message,
                                size_t message_size) {
  if (!settings) return VURO_ERROR_INVALID_ARG;
  enc_params p;
  // The checks take enc_params, so the public part is copied into a local one and the caller's
  // settings stay untouched.
  static_cast<vuro_encoder_settings&>(p) = *settings;
  const char* problem = nullptr;
  if (checks & VURO_CHECK_COMBINATIONS) problem = check_param_combinations(&p);
  // Ranges are examined only when the combinations passed, so the message names one problem at a
  // time.
  if (!problem && (checks & VURO_CHECK_RANGES)) problem = check_param_ranges(&p);
  if (!problem) return VURO_OK;
  copy_message(message, message_size, problem);
  return VURO_ERROR_INVALID_ARG;
}

int vuro_encoder_open(vuro_encoder** encoder, const vuro_encoder_settings* settings, char* message,
                      size_t message_size) {
  if (!encoder) return VURO_ERROR_INVALID_ARG;
  *encoder = nullptr;
  if (!settings) return VURO_ERROR_INVALID_ARG;
  int rc = vuro_encoder_check_settings(settings, VURO_CHECK_COMBINATIONS | VURO_CHECK_RANGES, message,
                                       message_size);
  if (rc) return rc;
  std::unique_ptr<vuro_encoder> e;
  // Errors are gathered outside the context, which may not exist yet when its creation fails. The
  // unique_ptr frees a half-built context on that path, and the caller's pointer stays null.
  std::string error;
  rc = guarded_call(&error, settings->cpu_mask, VURO_ERROR_INVALID_ARG, [&]() -> int {
    e = std::make_unique<vuro_encoder>();
    static_cast<vuro_encoder_settings&>(e->params) = *settings;
    open_context(e.get());
    return VURO_OK;
  });
  if (rc) {
    copy_message(message, message_size, error);
    return rc;
  }
  *encoder = e.release();
  return VURO_OK;
}

// Clearing the caller's pointer makes a second close harmless, since deleting null does nothing.
void vuro_encoder_close(vuro_encoder** encoder) {
  if (!encoder) return;
  delete *encoder;
  *encoder = nullptr;
}

// Bypasses encoder_call, so it also answers on a failed context. The bytes are written once at
// opening and stay valid until closing.
int vuro_encoder_sequence_header(vuro_encoder* e, const uint8_t** data, size_t* size, int* bits) {
  if (!e) return VURO_ERROR_INVALID_ARG;
  if (data) *data = e->header_bytes.data();
  if (size) *size = e->header_bytes.size();
  if (bits) *bits = e->header_bits;
  return VURO_OK;
}

int vuro_encoder_send_picture(vuro_encoder* e, const vuro_picture* picture) {
  return encoder_call(e, [&]() -> int {
    if (e->ended) {
      e->error = "The end of the input has been sent already.";
      return VURO_ERROR_STATE;
    }
    if (e->group_pos < e->group_size && (!e->params.frame_overlap || have_picture_ahead(e)))
      return VURO_ERROR_AGAIN;
    if (!picture) {
      e->ended = true;
      return VURO_OK;
    }
    if (picture->width != e->info.width || picture->height != e->info.height || !picture->planes[0] ||
        !picture->planes[1] || !picture->planes[2]) {
      e->error = "Picture size differs from the settings, or a plane is missing.";
      return VURO_ERROR_INVALID_ARG;
    }
    const size_t slot = (size_t)(e->received % e->slots);
    // Beside the frame going on between calls, on this thread alone and
    // never into its picture.
    bool beside_running = e->beside && frame_job_running(e->beside.get());
    if (beside_running && slot == (size_t)(e->beside_frame % e->slots)) {
      pause_frame_job(e->beside.get());
      beside_running = false;
    }
    allocate_frame(&e->input[slot], e->info.width, e->info.height, false);
    if (e->info.analysis) forget_picture(e->info.analysis.get(), &e->input[slot]);
    copy_picture(&e->input[slot], picture, beside_running ? nullptr : e->pool.get());
    analyse_picture(e, e->input[slot], slot);
    if (const rc_pass_frame_t* first = e->rc.first_pass_frame(e->received)) {
      if (first->source_hash != e->hash[slot]) {
        e->error = "The first-pass statistics were made from other pictures: picture " +
                   std::to_string(e->received) + " differs.";
        return VURO_ERROR_INVALID_ARG;
      }
    }
    const int64_t display = e->received++;
    if (display == e->next_anchor) {
      if (e->group_pos < e->group_size)
        e->anchor_waiting = true;
      else
        form_group(e);
    }
    return VURO_OK;
  });
}

int vuro_encoder_receive_packet(vuro_encoder* e, vuro_packet* packet) {
  if (!packet) return VURO_ERROR_INVALID_ARG;
  return encoder_call(e, [&]() -> int {
    if (e->group_pos < e->group_size) {
      if (e->params.frame_overlap && !e->ended && !have_picture_ahead(e)) return VURO_ERROR_AGAIN;
      if (e->beside) pause_frame_job(e->beside.get());
      code_next_frame(e, packet);
      if (e->group_pos == e->group_size && e->anchor_waiting) {
        e->anchor_waiting = false;
        form_group(e);
      }
      return VURO_OK;
    }
    if (!e->ended) return VURO_ERROR_AGAIN;
    if (e->tail_done) return VURO_ERROR_EOF;
    if (e->beside) pause_frame_job(e->beside.get());
    finish_stream(e, packet);
    return VURO_OK;
  });
}

int vuro_encoder_get_stats(vuro_encoder* e, vuro_encoder_stats* stats) {
  if (!e || !stats) return VURO_ERROR_INVALID_ARG;
  std::memset(stats, 0, sizeof *stats);
  stats->frames_sent = (int)e->received;
  stats->frames_coded = e->coded;
  // next_anchor - sub_gop is the last anchor that arrived. With sub_gop 4 and 7 pictures sent,
  // next_anchor is 8, so 7 - 4 - 1 = 2 pictures, numbers 5 and 6, had no anchor.
  if (e->ended && e->received > 0)
    stats->frames_not_coded = (int)(e->received - (e->next_anchor - e->sub_gop) - 1);
  stats->bits = e->total_bits;
  stats->vbv_min_fill = e->rc.vbv.active() ? e->rc.vbv.min_fill : 0;
  return VURO_OK;
}

// Records may come in any order, as each is stored under its display number, which must be below
// count. They are gathered in a local list and installed only when all have passed, so a refused
// call leaves earlier records in force.
int vuro_encoder_set_first_pass(vuro_encoder* e, const vuro_pass_frame* frames, int count) {
  if (!e || (!frames && count) || count < 0) return VURO_ERROR_INVALID_ARG;
  if (e->received > 0) {
    e->error = "First-pass records must come before the first picture.";
    return VURO_ERROR_STATE;
  }
  if (e->rc.mode != RC_BITRATE) {
    e->error = "A second pass needs a bit rate (-bitrate).";
    return VURO_ERROR_INVALID_ARG;
  }
  std::vector<rc_pass_frame_t> list((size_t)count);
  for (int i = 0; i < count; i++) {
    const vuro_pass_frame& f = frames[i];
    if (f.display_num < 0 || f.display_num >= count || f.qp < 0 || f.qp > 51 || f.bits < 0) {
      e->error = "First-pass record " + std::to_string(i) + " is out of range.";
      return VURO_ERROR_INVALID_ARG;
    }
    rc_pass_frame_t& r = list[(size_t)f.display_num];
    r.display_num = f.display_num;
    r.frame_type = f.frame_type;
    r.qp = f.qp;
    r.bits = f.bits;
    r.source_hash = f.source_hash;
  }
  // Each frame's QP offset in the schedule, from its position in coding order.
  int n = 0;
  // Replays the coding order from the start: n must count exactly as coded will in the run, or the
  // schedule would return other QPs. With 7 records and sub_gop 4, anchors 0 and 4 are visited,
  // and pictures 5 and 6 keep their initial offset.
  for (int64_t f0 = 0; f0 < count; f0 += e->sub_gop) {
    int group[MAX_SUB_GOP];
    const int size = group_coding_order(&e->params, f0, group);
    for (int k = 0; k < size; k++, n++) {
      frame_info_t fi;
      schedule_frame(&e->params, group[k], n, &fi);
      list[(size_t)group[k]].offset = (int)fi.qp - (int)e->params.qp;
    }
  }
  e->rc.first_pass = std::move(list);
  return VURO_OK;
}

// The text belongs to the context and can change with the next call, so it should be read or
// copied right after the failure.
const char* vuro_encoder_last_error(const vuro_encoder* e) {
  return e ? e->error.c_str() : "no encoder";
}

}  // extern "C"
