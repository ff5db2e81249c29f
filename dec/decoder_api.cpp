// The decoder context. The format has no frame lengths, so a frame is
// decoded when enough bytes may have arrived: a try that runs past the
// bytes received so far is undone and repeated once the data has doubled
// (or the end is known), so that any chunking decodes exactly as the
// whole stream does, at a cost linear in the stream.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/api_common.h"
#include "common/common_block.h"
#include "common/deblock.h"
#include "common/frame_order.h"
#include "common/sequence_header.h"
#include "dec/block_recorder.h"
#include "dec/decode_frame.h"
#include "dec/decoder_context.h"
#include "dec/frame_threads.h"
#include "dec/getbits.h"
#include "dec/read_sequence_header.h"
#include "vuro/decoder.h"

namespace vuro {
namespace {

constexpr int RING = 32;
constexpr int NUM_REF_FRAMES = 17;
constexpr int MAX_WORKERS = 16;

// The received bytes as the bit reader's source; past them it reads
// nothing (so zeros), and says whether it was asked to.
struct buffer_source : byte_source {
  const std::vector<uint8_t>* buf = nullptr;
  int64_t base = 0;  // stream offset of (*buf)[0]
  int64_t pos = 0;   // stream offset of the next read
  bool read_past = false;
  size_t read(uint8_t* dst, size_t n) override {
    const int64_t end = base + (int64_t)buf->size();
    size_t got = 0;
    if (pos < end) {
      got = (size_t)(end - pos) < n ? (size_t)(end - pos) : n;
      std::memcpy(dst, buf->data() + (pos - base), got);
    }
    if (got < n) read_past = true;
    pos += (int64_t)got;
    return got;
  }
  int64_t remaining() override { return base + (int64_t)buf->size() - pos; }
};

}  // namespace

bool decoder_settings_valid(const vuro_decoder_settings* settings) {
  return !settings || (settings->threads >= 0 && settings->block_info >= 0 && settings->block_info <= 1);
}
}  // namespace vuro

struct vuro_decoder {
  vuro_decoder_settings settings{};
  std::string error;
  int failure = 0;  // the code of the failed call, once failed
  vuro::frame_decoder_fn decode = vuro::decode_frame;

  std::vector<uint8_t> buf;
  int64_t buf_base = 0;
  bool end = false;

  bool header_read = false;
  bool header_checked = false;
  vuro::sequence_header_t sh;
  vuro::stream_dec_t stream;
  vuro::buffer_source src;
  std::unique_ptr<vuro::decoder_info_t> info;
  bool available[32] = {};  // by ring slot
  int64_t last_output = -1;
  std::vector<vuro::deblock_data_t> deblock_data;
  std::vector<vuro::deblock_code_t> deblock_codes;

  int frame_count = 0;
  int decoded = 0;
  int64_t frame_start = 0;  // bit position of the next frame
  int64_t failed_gap = 0;   // bits on hand at the last try that ran out
  bool done = false;
  std::deque<vuro_frame_info> infos;

  // Undo of a try that ran out of data: the side information of the top
  // lines (the rest and the codes are written anew before they are read).
  std::vector<vuro::deblock_data_t> saved_deblock;
  std::unique_ptr<vuro::bit_count_t> saved_counts;

  // Block records, when requested: the frames not yet taken, and the one
  // taken last (its arrays are the caller's until the next call).
  std::unique_ptr<vuro::block_recorder_t> recorder;
  std::deque<vuro::recorded_frame_t> recorded;
  vuro::recorded_frame_t taken;

  // The reference list and its buffers. A frame is reconstructed straight
  // into the padded buffer that becomes its reference, and the pictures
  // are delivered from there: by ring slot, and the one delivered last
  // (the caller's until the next call). Buffers are recycled once nothing
  // holds them.
  std::shared_ptr<vuro::ref_buffer_t> refs[16];
  std::vector<std::shared_ptr<vuro::ref_buffer_t>> ref_buffers;
  std::shared_ptr<vuro::ref_buffer_t> pictures[32];
  std::shared_ptr<vuro::ref_buffer_t> shown;
  vuro::yuv_frame_t no_ref;
  vuro::yuv_frame_t view;  // the picture area of the buffer being decoded into (one thread)

  // Frame threads (threads other than 1): the frames parsed and not yet
  // reconstructed in coding order, and jobs to reuse. The pool goes first
  // on closing, once its jobs are done.
  int workers = 0;
  std::deque<std::unique_ptr<vuro::frame_job_t>> inflight;
  std::vector<std::unique_ptr<vuro::frame_job_t>> spare_jobs;
  vuro::frame_job_t* pending[32] = {};  // by ring slot
  vuro::yuv_frame_t parse_rec;  // parsing writes no samples
  std::unique_ptr<vuro::frame_pool_t> pool;
};

namespace vuro {

void set_frame_decoder(vuro_decoder* decoder, frame_decoder_fn decode) {
  decoder->decode = decode ? decode : decode_frame;
}

namespace {

int64_t received_bytes(const vuro_decoder* d) { return d->buf_base + (int64_t)d->buf.size(); }

// The reader at bit position bit of the stream.
void seek_bits(vuro_decoder* d, int64_t bit) {
  d->src.buf = &d->buf;
  d->src.base = d->buf_base;
  d->src.pos = bit / 8;
  d->src.read_past = false;
  initbits_dec(&d->src, &d->stream);
  if (bit % 8) getbits(&d->stream, (int)(bit % 8));
  d->stream.bitcnt = bit;
  d->stream.length = received_bytes(d);
}

// Drops the bytes before the next frame once they are the larger part.
void compact(vuro_decoder* d) {
  const int64_t keep_from = std::min(d->frame_start / 8, received_bytes(d));
  const int64_t drop = keep_from - d->buf_base;
  if (drop > 0 && drop * 2 >= (int64_t)d->buf.size()) {
    d->buf.erase(d->buf.begin(), d->buf.begin() + drop);
    d->buf_base = keep_from;
  }
}

// VURO_OK when the header has been read and checked and the buffers exist.
int start_stream(vuro_decoder* d) {
  if (!d->header_read) {
    if (!d->end && received_bytes(d) * 8 < SEQUENCE_HEADER_BITS) return VURO_ERROR_AGAIN;
    seek_bits(d, 0);
    read_sequence_header(&d->stream, &d->sh);
    d->info = std::make_unique<decoder_info_t>();
    decoder_info_t& info = *d->info;
    info.stream = &d->stream;
    info.width = d->sh.width;
    info.height = d->sh.height;
    info.pb_split = d->sh.pb_split_enable;
    info.tb_split_enable = d->sh.tb_split_enable;
    info.max_num_ref = d->sh.max_num_ref;
    info.num_reorder_pics = d->sh.num_reorder_pics;
    info.max_delta_qp = d->sh.max_delta_qp;
    info.deblocking = d->sh.deblocking;
    info.clpf = d->sh.clpf;
    info.use_block_contexts = d->sh.use_block_contexts;
    info.bipred = d->sh.enable_bipred;
    info.bit_count.sequence_header = (uint32_t)d->stream.bitcnt;
    if (d->settings.block_info) {
      d->recorder = std::make_unique<block_recorder_t>();
      info.recorder = d->recorder.get();
    }
    d->frame_start = d->stream.bitcnt;
    d->header_read = true;
    check_sequence_header(d->sh);
  }
  if (d->header_checked) return VURO_OK;
  decoder_info_t& info = *d->info;
  // Every frame has a 13-bit header and at least one bit per superblock.
  // A stream that would start a frame without that many bits left ends
  // inside it; saying so before the buffers are taken keeps a damaged
  // picture size from costing memory for nothing.
  const int64_t superblocks = (int64_t)((info.width + 63) / 64) * ((info.height + 63) / 64);
  const int64_t have_bits = 8 * received_bytes(d);
  if (!d->end && have_bits - d->frame_start < 13 + superblocks) return VURO_ERROR_AGAIN;
  if (d->end && d->frame_start < have_bits - 8 && have_bits - d->frame_start < 13 + superblocks)
    fatalerror("Stream ends inside a frame.");
  if (d->settings.memory_limit &&
      (uint64_t)decoder_buffer_bytes(info.width, info.height) > d->settings.memory_limit) {
    d->error = "Frame buffers for this picture size exceed the memory limit.";
    return VURO_ERROR_NOMEM;
  }
  // Frame buffers are taken when first needed, by the frame decoded into
  // them, so a stream that fails early costs no more memory than the
  // frames it reached.
  d->deblock_data.resize((size_t)(info.height / 4) * (size_t)(info.width / 4));
  info.deblock_data = d->deblock_data.data();
  d->deblock_codes.resize(d->deblock_data.size());
  info.deblock_codes = d->deblock_codes.data();
  int threads = d->settings.threads ? d->settings.threads : (int)std::thread::hardware_concurrency();
  // Beyond this many frames in flight the rows of a frame keep no more
  // workers busy, and each costs frame memory.
  threads = std::min(threads, MAX_WORKERS);
  // A replaced frame decoder (tests) decodes on the caller's thread.
  if (threads > 1 && d->decode == decode_frame) {
    d->workers = threads;
    d->pool = std::make_unique<frame_pool_t>(threads, d->settings.cpu_mask);
  }
  d->header_checked = true;
  return VURO_OK;
}

// Hands back the finished jobs: their pictures become available, their
// references are let go.
void reap(vuro_decoder* d) {
  for (auto it = d->inflight.begin(); it != d->inflight.end();) {
    frame_job_t* job = it->get();
    if (!d->pool->done(job)) {
      ++it;
      continue;
    }
    if (!job->error.empty() && !d->failure) {
      d->error = job->error;
      d->failure = VURO_ERROR_INTERNAL;
    }
    if (job->error.empty()) d->available[job->slot] = true;
    d->pending[job->slot] = nullptr;
    for (auto& r : job->refs) r.reset();
    job->out.reset();
    d->spare_jobs.push_back(std::move(*it));
    it = d->inflight.erase(it);
  }
}

// A reference buffer that no frame holds, else a new one.
std::shared_ptr<ref_buffer_t> free_ref_buffer(vuro_decoder* d) {
  for (auto& b : d->ref_buffers)
    if (b.use_count() == 1) return b;
  auto b = std::make_shared<ref_buffer_t>();
  create_reference_buffer(&b->frame, d->info->width, d->info->height);
  d->ref_buffers.push_back(b);
  return b;
}

// The reference list of the next frame; entry 16 is the buffer it goes
// into (one thread), as the reference update of decode_frame expects.
void set_frame_refs(vuro_decoder* d, yuv_frame_t* ref[17], yuv_frame_t* out) {
  for (int e = 0; e < 16; e++) ref[e] = d->refs[e] ? &d->refs[e]->frame : &d->no_ref;
  ref[16] = out ? out : &d->no_ref;
}

// The picture area of a padded buffer as a frame of its own.
void picture_view(yuv_frame_t* view, const yuv_frame_t& out, int display) {
  view->y = out.y + out.offset_y;
  view->u = out.u + out.offset_c;
  view->v = out.v + out.offset_c;
  view->width = out.width;
  view->height = out.height;
  view->stride_y = out.stride_y;
  view->stride_c = out.stride_c;
  view->offset_y = view->offset_c = 0;
  view->frame_num = display;
}

// Makes a decoded (or submitted) frame's buffer the newest reference and
// the picture of its slot. A list entry has 4 bits: the frame 17 back can
// no longer be named.
void add_reference(vuro_decoder* d, const std::shared_ptr<ref_buffer_t>& out, int slot) {
  d->pictures[slot] = out;
  for (int i = 15; i > 0; i--) d->refs[i] = d->refs[i - 1];
  d->refs[0] = out;
}

// Hands the parsed frame to the workers with its references, and makes
// its output the newest reference.
void submit_frame(vuro_decoder* d, std::unique_ptr<frame_job_t> job, int slot, int display) {
  decoder_info_t& info = *d->info;
  job->info = info;
  job->info.parsed = nullptr;
  job->info.deblock_codes = job->parsed.codes.data();
  job->info.recorder = nullptr;
  job->info.stream = nullptr;
  // Only the references the frame uses are held: a frame that fell out of
  // the list is then free for reuse as soon as no frame in flight reads
  // it, so the frames in flight need no buffers of their own.
  uint32_t used = 0;
  for (uint32_t r : job->parsed.row_refs) used |= r;
  for (int e = 0; e < NUM_REF_FRAMES; e++) {
    job->refs[e] = e < 16 && (used >> e & 1) ? d->refs[e] : nullptr;
    if (!job->refs[e]) job->info.ref[e] = &d->no_ref;
  }
  job->out = free_ref_buffer(d);
  yuv_frame_t& out = job->out->frame;
  out.frame_num = display;
  d->pool->reset(job->out.get());
  // The reconstruction goes straight into the reference, padded in place.
  picture_view(&job->view, out, display);
  job->info.rec = &job->view;
  add_reference(d, job->out, slot);
  job->slot = slot;
  job->error.clear();
  d->pending[slot] = job.get();
  d->available[slot] = false;
  frame_job_t* j = job.get();
  d->inflight.push_back(std::move(job));
  d->pool->submit(j);
}

// Decodes the next frame: VURO_OK, VURO_ERROR_AGAIN (not enough data on
// hand) or VURO_ERROR_EOF (no frame follows).
int decode_next_frame(vuro_decoder* d) {
  decoder_info_t& info = *d->info;
  const int64_t have_bits = 8 * received_bytes(d);
  for (;;) {
    // Frames follow while more than one byte is left.
    if (!(d->frame_start < have_bits - 8)) return d->end ? VURO_ERROR_EOF : VURO_ERROR_AGAIN;
    if (dyadic_display_num(d->frame_count, info.num_reorder_pics + 1) >= 0) break;
    d->frame_count++;
  }
  const int64_t gap = have_bits - d->frame_start;
  if (!d->end && gap < 2 * d->failed_gap) return VURO_ERROR_AGAIN;

  const int display = dyadic_display_num(d->frame_count, info.num_reorder_pics + 1);
  const int slot = display % RING;
  if (d->pool && d->pending[slot]) {
    d->pool->wait(d->pending[slot]);
    reap(d);
  }
  const bool tentative = !d->end;
  if (tentative) {
    const size_t n = std::min(d->deblock_data.size(),
                              (size_t)(SIDE_INFO_READ_AHEAD_LINES / 4) * (size_t)(info.width / 4));
    d->saved_deblock.assign(d->deblock_data.begin(), d->deblock_data.begin() + (ptrdiff_t)n);
    if (!d->saved_counts) d->saved_counts = std::make_unique<bit_count_t>();
    *d->saved_counts = info.bit_count;
  }
  info.frame_info.decode_order_frame_num = d->decoded;
  info.frame_info.display_frame_num = display;
  // One thread decodes straight into the buffer that becomes the reference.
  std::shared_ptr<ref_buffer_t> out;
  if (d->pool) {
    info.rec = &d->parse_rec;
    set_frame_refs(d, info.ref, nullptr);
  } else {
    out = free_ref_buffer(d);
    picture_view(&d->view, out->frame, display);
    info.rec = &d->view;
    set_frame_refs(d, info.ref, &out->frame);
  }
  info.rec->frame_num = display;
  info.frame_info.num_ref = d->sh.max_num_ref < d->decoded ? d->sh.max_num_ref : d->decoded;
  seek_bits(d, d->frame_start);
  if (info.recorder) recorder_begin_frame(&info, d->frame_start);
  std::unique_ptr<frame_job_t> job;
  if (d->pool) {
    if (d->spare_jobs.empty()) {
      job = std::make_unique<frame_job_t>();
    } else {
      job = std::move(d->spare_jobs.back());
      d->spare_jobs.pop_back();
    }
  }
  try {
    if (job) {
      // The workers write the codes, every unit anew.
      job->parsed.codes.resize(d->deblock_codes.size());
      info.parsed = &job->parsed;
      parse_frame(&info);
      info.parsed = nullptr;
    } else {
      d->decode(&info);
    }
    // Every frame has a header, so a frame of no bits would loop forever.
    if (d->stream.bitcnt == d->frame_start) fatalerror("Frame decoding consumed no bits.");
  } catch (const fatal_error&) {
    info.parsed = nullptr;
    info.deblock_codes = d->deblock_codes.data();
    if (job) d->spare_jobs.push_back(std::move(job));
    if (!tentative || !(d->src.read_past || d->stream.bitcnt > have_bits)) throw;
    std::copy(d->saved_deblock.begin(), d->saved_deblock.end(), d->deblock_data.begin());
    info.bit_count = *d->saved_counts;
    d->failed_gap = gap;
    return VURO_ERROR_AGAIN;
  }
  vuro_frame_info fi{};
  fi.coding_num = d->decoded;
  fi.display_num = display;
  fi.frame_type = info.frame_info.frame_type ? VURO_FRAME_P : VURO_FRAME_I;
  fi.qp = info.frame_info.qp;
  fi.bit_end = d->stream.bitcnt;
  fi.bits = d->stream.bitcnt - d->frame_start;
  if (job) {
    submit_frame(d, std::move(job), slot, display);
  } else {
    add_reference(d, out, slot);
    d->available[slot] = true;
  }
  d->infos.push_back(fi);
  if (info.recorder) d->recorded.push_back(recorder_end_frame(&info, fi.coding_num, fi.bits));
  d->frame_start = d->stream.bitcnt;
  d->frame_count++;
  d->decoded++;
  d->failed_gap = 0;
  compact(d);
  return VURO_OK;
}

// The next picture when it is complete; with may_wait, also when it is
// still being reconstructed.
bool take_output(vuro_decoder* d, vuro_picture* pic, bool may_wait) {
  const int slot = (int)((d->last_output + 1) % RING);
  if (!d->header_checked) return false;
  if (d->pool) {
    if (may_wait && d->pending[slot]) d->pool->wait(d->pending[slot]);
    reap(d);
  }
  if (!d->available[slot]) return false;
  d->available[slot] = false;
  d->last_output++;
  d->shown = std::move(d->pictures[slot]);
  const yuv_frame_t& f = d->shown->frame;
  pic->planes[0] = f.y + f.offset_y;
  pic->planes[1] = f.u + f.offset_c;
  pic->planes[2] = f.v + f.offset_c;
  pic->strides[0] = f.stride_y;
  pic->strides[1] = pic->strides[2] = f.stride_c;
  pic->width = f.width;
  pic->height = f.height;
  pic->display_num = d->last_output;
  pic->library_owned = 1;
  return true;
}

}  // namespace
}  // namespace vuro

using namespace vuro;

extern "C" {

void vuro_decoder_default_settings(vuro_decoder_settings* settings) {
  if (!settings) return;
  std::memset(settings, 0, sizeof *settings);
  settings->cpu_mask = VURO_CPU_ALL;
  settings->threads = 1;
}

int vuro_decoder_open(vuro_decoder** decoder, const vuro_decoder_settings* settings) {
  return vuro::open_decoder_context(decoder, settings);
}

void vuro_decoder_close(vuro_decoder** decoder) {
  if (!decoder) return;
  delete *decoder;
  *decoder = nullptr;
}

int vuro_decoder_send_data(vuro_decoder* d, const uint8_t* data, size_t size) {
  if (!d || (!data && size)) return VURO_ERROR_INVALID_ARG;
  if (d->end) return VURO_ERROR_STATE;
  if (d->failure) return d->failure;
  try {
    d->buf.insert(d->buf.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    d->error = "Memory allocation failed";
    return VURO_ERROR_NOMEM;
  }
  return VURO_OK;
}

int vuro_decoder_send_end(vuro_decoder* d) {
  if (!d) return VURO_ERROR_INVALID_ARG;
  d->end = true;
  return VURO_OK;
}

int vuro_decoder_receive_picture(vuro_decoder* d, vuro_picture* picture) {
  if (!d || !picture) return VURO_ERROR_INVALID_ARG;
  // The pictures completed before a fault come out first.
  if (take_output(d, picture, d->failure || d->done)) return VURO_OK;
  if (d->failure) return d->failure;
  if (d->done) return VURO_ERROR_EOF;
  int rc = guarded_call(&d->error, d->settings.cpu_mask, VURO_ERROR_INVALID_DATA, [&]() -> int {
    int r = start_stream(d);
    if (r) return r;
    while (!take_output(d, picture, false)) {
      // Parsing runs ahead while a frame waits for each worker.
      if (d->pool && (int)d->inflight.size() > d->workers) {
        d->pool->wait(d->inflight.front().get());
        reap(d);
        continue;
      }
      r = decode_next_frame(d);
      if (r == VURO_ERROR_EOF) d->done = true;
      if (r) return take_output(d, picture, true) ? VURO_OK : r;
    }
    return VURO_OK;
  });
  if (rc < 0 && rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF) {
    d->failure = rc;
    if (take_output(d, picture, true)) return VURO_OK;
  }
  return rc;
}

int vuro_decoder_sequence_info(vuro_decoder* d, vuro_sequence_info* s) {
  if (!d || !s) return VURO_ERROR_INVALID_ARG;
  if (!d->header_read) return VURO_ERROR_AGAIN;
  s->width = d->sh.width;
  s->height = d->sh.height;
  s->pb_split_enable = d->sh.pb_split_enable;
  s->tb_split_enable = d->sh.tb_split_enable;
  s->max_num_ref = d->sh.max_num_ref;
  s->num_reorder_pics = d->sh.num_reorder_pics;
  s->max_delta_qp = d->sh.max_delta_qp;
  s->deblocking = d->sh.deblocking;
  s->clpf = d->sh.clpf;
  s->use_block_contexts = d->sh.use_block_contexts;
  s->enable_bipred = d->sh.enable_bipred;
  s->header_bits = SEQUENCE_HEADER_BITS;
  s->valid = d->header_checked;
  return VURO_OK;
}

int vuro_decoder_receive_frame_info(vuro_decoder* d, vuro_frame_info* info) {
  if (!d || !info) return VURO_ERROR_INVALID_ARG;
  if (d->infos.empty()) return d->done ? VURO_ERROR_EOF : VURO_ERROR_AGAIN;
  *info = d->infos.front();
  d->infos.pop_front();
  return VURO_OK;
}

int vuro_decoder_receive_block_info(vuro_decoder* d, vuro_frame_blocks* blocks) {
  if (!d || !blocks) return VURO_ERROR_INVALID_ARG;
  if (!d->settings.block_info) return VURO_ERROR_STATE;
  if (d->recorded.empty()) return d->done ? VURO_ERROR_EOF : VURO_ERROR_AGAIN;
  d->taken = std::move(d->recorded.front());
  d->recorded.pop_front();
  d->taken.header.blocks = d->taken.blocks.data();
  d->taken.header.clpf_flags = d->taken.clpf_flags.data();
  *blocks = d->taken.header;
  return VURO_OK;
}

int vuro_decoder_get_stats(vuro_decoder* d, vuro_decoder_stats* s) {
  if (!d || !s) return VURO_ERROR_INVALID_ARG;
  std::memset(s, 0, sizeof *s);
  s->frames_decoded = d->decoded;
  if (!d->info) return VURO_OK;
  const bit_count_t& b = d->info->bit_count;
  s->sequence_header = b.sequence_header;
  for (int t = 0; t < 2; t++) {
    s->frame_header[t] = b.frame_header[t];
    s->super_mode[t] = b.super_mode[t];
    s->mv[t] = b.mv[t];
    s->intra_mode[t] = b.intra_mode[t];
    s->skip_idx[t] = b.skip_idx[t];
    s->coeff_y[t] = b.coeff_y[t];
    s->coeff_u[t] = b.coeff_u[t];
    s->coeff_v[t] = b.coeff_v[t];
    s->cbp[t] = b.cbp[t];
    s->clpf[t] = b.clpf[t];
    s->frame_type[t] = b.frame_type[t];
    for (int i = 0; i < 4; i++) {
      s->mode[t][i] = b.mode[t][i];
      s->size[t][i] = b.size[t][i];
    }
  }
  for (int c = 0; c < 4; c++) {
    for (int i = 0; i < 4; i++) s->size_and_mode[c][i] = b.size_and_mode[c][i];
    for (int i = 0; i < 9; i++) s->super_mode_stat[c][i] = b.super_mode_stat[c][i];
    for (int i = 0; i < 4; i++) s->size_and_ref_idx[c][i] = b.size_and_ref_idx[c][i];
  }
  for (int i = 0; i < 16; i++) s->bi_ref[i] = b.bi_ref[i];
  return VURO_OK;
}

const char* vuro_decoder_last_error(const vuro_decoder* d) { return d ? d->error.c_str() : "no decoder"; }

}  // extern "C"
