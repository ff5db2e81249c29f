#include "enc/encode_frame.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/deblock.h"
#include "common/simd.h"
#include "enc/analysis.h"
#include "enc/enc_clpf.h"
#include "enc/encode_block.h"
#include "enc/mode_decision.h"
#include "enc/motion_estimate.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "enc/quantize.h"
#include "enc/schedule.h"
#include "enc/search_planes.h"
#include "enc/thread_pool.h"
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

// What one coding of a superblock leaves behind: its reconstruction, its
// side information and its bits, so that the QP trial that wins need not
// be coded a second time.
struct sb_result_t {
  sb_side_info_t side;
  uint8_t y[64 * 64], u[32 * 32], v[32 * 32];
  std::vector<uint8_t> bytes;
  stream_pos_t end;
};

void copy_rect(uint8_t* dst, int dstride, const uint8_t* src, int sstride, int w, int h) {
  for (int r = 0; r < h; r++) std::memcpy(dst + r * dstride, src + r * sstride, (size_t)w);
}

// The superblock at (ypos, xpos) was just coded from start.
void save_result(sb_result_t* res, const encoder_info_t* ei, int ypos, int xpos, const stream_pos_t& start) {
  save_side_info(&res->side, ei, ypos, xpos);
  const yuv_frame_t* f = ei->rec;
  const int w = ei->width - xpos < 64 ? ei->width - xpos : 64, h = ei->height - ypos < 64 ? ei->height - ypos : 64;
  const int co = f->offset_c + (ypos / 2) * f->stride_c + xpos / 2;
  copy_rect(res->y, 64, f->y + f->offset_y + ypos * f->stride_y + xpos, f->stride_y, w, h);
  copy_rect(res->u, 32, f->u + co, f->stride_c, w / 2, h / 2);
  copy_rect(res->v, 32, f->v + co, f->stride_c, w / 2, h / 2);
  const stream_t* st = ei->stream;
  res->bytes.assign(st->bitstream.begin() + start.bytepos, st->bitstream.begin() + st->bytepos);
  read_stream_pos(&res->end, st);
}

// Puts back what save_result kept, as if the superblock had been coded again.
void restore_result(const sb_result_t* res, encoder_info_t* ei, int ypos, int xpos, const stream_pos_t& start) {
  restore_side_info(&res->side, ei, ypos, xpos);
  yuv_frame_t* f = ei->rec;
  const int w = ei->width - xpos < 64 ? ei->width - xpos : 64, h = ei->height - ypos < 64 ? ei->height - ypos : 64;
  const int co = f->offset_c + (ypos / 2) * f->stride_c + xpos / 2;
  copy_rect(f->y + f->offset_y + ypos * f->stride_y + xpos, f->stride_y, res->y, 64, w, h);
  copy_rect(f->u + co, f->stride_c, res->u, 32, w / 2, h / 2);
  copy_rect(f->v + co, f->stride_c, res->v, 32, w / 2, h / 2);
  stream_t* st = ei->stream;
  // The trial wrote these bytes, so the buffer holds them.
  if (!res->bytes.empty()) std::memcpy(st->bitstream.data() + start.bytepos, res->bytes.data(), res->bytes.size());
  write_stream_pos(st, &res->end);
}

// One result per QP a superblock trial may take.
size_t result_count(const encoder_info_t* ei) {
  return ei->params->max_delta_qp ? (size_t)ei->frame_info.qp + 1 : 0;
}

}  // namespace

// The caches and buffers of each coding thread (0 for the sequential loop),
// kept from frame to frame: made and cleared anew, they cost more than the
// rows of a small frame.
struct frame_scratch_t {
  std::vector<std::unique_ptr<inter_pred_cache_t>> pred;
  std::vector<std::unique_ptr<search_cache_t>> search;
  std::vector<std::vector<sb_result_t>> results;
  std::vector<deblock_code_t> codes;

  // Thread t's caches for a frame, as if new: the prediction cache (valid
  // for one frame) forgets its entries, the search cache is cleared per
  // superblock; a search cache only when want_search. Threads of one
  // frame take distinct t.
  // Room for n threads, before they start.
  void reserve(int n) {
    if (pred.size() < (size_t)n) pred.resize((size_t)n), search.resize((size_t)n), results.resize((size_t)n);
  }
  void take(encoder_info_t* ei, int t, bool want_search) {
    if (!pred[(size_t)t]) pred[(size_t)t] = std::make_unique<inter_pred_cache_t>();
    inter_pred_cache_t& c = *pred[(size_t)t];
    for (auto& level : c.entry)
      for (inter_pred_cache_t::entry_t& e : level) e.valid = e.coded.valid = false;
    for (int& next : c.next) next = 0;
    if (want_search && !search[(size_t)t]) search[(size_t)t] = std::make_unique<search_cache_t>();
    ei->pred_cache = pred[(size_t)t].get();
    ei->search_cache = want_search ? search[(size_t)t].get() : nullptr;
    results[(size_t)t].resize(result_count(ei));
  }
};

namespace {

// Codes the superblock at (ypos, xpos) into encoder_info's stream with the
// frame's QP, the QP of the analysis or the best of the QP trials.
void code_superblock(encoder_info_t* encoder_info, std::vector<sb_result_t>* results, int ypos, int xpos) {
  frame_info_t& fi = encoder_info->frame_info;
  const enc_params* params = encoder_info->params;
  stream_t* stream = encoder_info->stream;
  const int qp = fi.qp;
  if (encoder_info->superblock_check) encoder_info->superblock_check(encoder_info, ypos, xpos);
  // Searches repeat within a superblock only (its QP trials).
  if (encoder_info->search_cache) encoder_info->search_cache->clear();
  if (params->sb_qp_tree > 0 && params->max_delta_qp) {
    // Decided by analysis; the Lagrange multiplier follows the QP.
    const double frame_lambda = fi.lambda;
    const int chosen = superblock_qp(encoder_info, ypos, xpos);
    fi.lambda = frame_lambda * squared_lambda_QP[chosen] / squared_lambda_QP[qp];
    process_block(encoder_info, 64, ypos, xpos, chosen);
    fi.lambda = frame_lambda;
    return;
  }
  if (params->max_delta_qp) {
    sb_side_info_t saved;
    save_side_info(&saved, encoder_info, ypos, xpos);
    stream_pos_t pos;
    read_stream_pos(&pos, stream);
    // Every trial starts from the same side information, reconstruction
    // around the superblock and stream, so coding the winner again
    // would repeat its trial exactly: its result is put back instead.
    const int chosen = search_superblock_qp(qp, params->max_delta_qp, [&](int q) {
      restore_side_info(&saved, encoder_info, ypos, xpos);
      uint32_t cost = process_block(encoder_info, 64, ypos, xpos, q);
      save_result(&(*results)[(size_t)q], encoder_info, ypos, xpos, pos);
      write_stream_pos(stream, &pos);
      return cost;
    });
    restore_result(&(*results)[(size_t)chosen], encoder_info, ypos, xpos, pos);
  } else {
    process_block(encoder_info, 64, ypos, xpos, qp);
  }
}

}  // namespace

// The superblocks of a frame on encoder_info->threads, with the stream,
// reconstruction and side information of coding them one after the other.
// A superblock reads the side information and the reconstruction of its
// left neighbour and, in the row above, up to the superblock above right
// (the upper-right candidates and the continuation of the intra edge);
// nothing reads below its own row, and the one read of a unit that the
// frame has not coded yet (a candidate of the first row, half a frame to
// the right) stays within that row. So a superblock may start once its
// left neighbour is done and the row above is two superblocks ahead.
// Each row writes its own bits; they are joined in row order.
//
// The filters follow the rows on one thread at a time (the lane), in the
// order of the whole-frame passes: a row is deblocked once the row below
// is coded (whose intra edge was its last, unfiltered line), and, when the
// frame takes part in CLPF, decided and filtered once the row below is
// coded and deblocked (the filter reads one line into it). The CLPF flags
// are kept for the caller to write.
// When next is given, the rows also become the reference next.ref on the
// way: the lane pads the lines that no filter will change any more into
// it, and threads with nothing else to do build next's search planes band
// by band as far as the padded lines reach (a band reads four lines below
// it; eight are asked for).
//
// A second frame may run beside the first (frame_overlap): its rows start
// as far as the first one's reference is final (its reads wait inside for
// what lies further, see wait_reference), and it keeps the state of its
// rows from one run to the next, where it leads.
struct next_planes_t {
  yuv_frame_t* ref = nullptr;
  search_planes_t* planes = nullptr;
};

// Lets another thread end a run of the wavefront early: the threads finish
// the superblock or filter step in hand and leave.
struct wavefront_stop_t {
  std::atomic<bool> requested{false};
  std::mutex mutex;
  std::function<void()> wake;  // set while a run may be woken
};

struct frame_in_flight_t {
  encoder_info_t* ei;  // the frame's; own_info for a job of its own
  encoder_info_t own_info;
  stream_t stream;
  frame_scratch_t* scratch = nullptr;
  std::vector<uint8_t> clpf_flags;
  next_planes_t next;
  // The buffer that becomes reference 0, and whether the references have
  // moved on already (at the start, so that the frame after may start).
  yuv_frame_t* oldest = nullptr;
  bool moved_on = false;
  std::vector<search_planes_t> local_planes;
  bool pooled = true;
  // Beside a frame before it: that frame's side information, copied in
  // row by row as the rows start (the units this frame has not coded yet
  // hold the frame before's), and the progress of its reference.
  const deblock_data_t* prev_side = nullptr;
  std::shared_ptr<ref_progress_t> prev_progress;
  const frame_in_flight_t* prev = nullptr;  // while it runs
  std::shared_ptr<ref_progress_t> progress;  // of next.ref

  // The row's counter, which the thread of the row below watches while it
  // spins, on a cache line of its own: beside the stream's position, which
  // changes at every code written, each look would cost the row's writer a
  // cache miss.
  struct alignas(64) row_t {
    encoder_info_t info;
    stream_t stream;
    alignas(64) std::atomic<int> done{0};  // superblocks coded; written under the lock
    bool busy = false;
    bool side_copied = false;
  };
  std::unique_ptr<row_t[]> row;
  int width = 0, height = 0, cols = 0, rows = 0;
  bool want_search = false, started = false;
  int clpf_rows_total = 0;
  int first_row = 0;  // rows before it are done
  int deblocked = 0, clpf_done = 0;
  bool lane_busy = false;
  // Lines padded into next.ref, next's plane bands (group-major within a
  // band) taken, and the bands before bands_built all built.
  int padded = 0, band_tasks = 0, bands_taken = 0, bands_built = 0;
  std::vector<int> groups, band_left;
  // The next frame's picture analysis, and the reduction of this frame's
  // reconstruction (bands taken as its lines are final), and their bands
  // taken.
  picture_analysis_t* ahead = nullptr;
  picture_analysis_t* reduced = nullptr;
  int ahead_taken = 0, reduced_taken = 0;
  int in_superblocks = 0;  // threads coding its superblocks
  std::exception_ptr error;  // of a frame beside another, for its next call
  // Between calls the frame goes on on the pool, led by this thread.
  std::thread background;
  wavefront_stop_t stop;

  // Under the run's lock from here on.
  // Lines from the top that nothing will change any more: coded, past the
  // reach of the deblocking still to come (a few lines above its range;
  // eight are kept back) and of CLPF.
  int final_lines() const {
    int f = first_row == rows ? height : 64 * first_row;
    if (deblocked < rows) f = std::min(f, std::max(0, 64 * deblocked - 8));
    if (clpf_done < clpf_rows_total) f = std::min(f, 64 * clpf_done);
    return f;
  }
  // Band k may be built: the lines it reads are padded (the top margin
  // with the first lines).
  bool band_ready(int k) const {
    const int band = k / (int)groups.size();
    return padded == height || (padded > 0 && -PADDING_Y + 64 * band + 64 + 8 <= padded);
  }
  bool band_open() const { return bands_taken < band_tasks && band_ready(bands_taken); }
  // The lane's next step: 3 pads, 1 deblocks row deblocked, 2 runs CLPF on
  // row clpf_done, 0 when none may run yet.
  int lane_step() const {
    if (padded < height && (final_lines() == height || final_lines() >= padded + 64)) return 3;
    if (deblocked < rows && (first_row >= deblocked + 2 || first_row == rows)) return 1;
    // Without deblocking the row below must be coded all the same: its
    // intra edge is this row's last line before the filter.
    const int below = std::min(clpf_done + 2, rows);
    if (clpf_done < clpf_rows_total && deblocked >= below && first_row >= below) return 2;
    return 0;
  }
  // What the frame after may read of next.ref: the padded lines that the
  // built plane bands cover too.
  int reference_lines() const {
    if (padded == height && bands_built * (int)std::max<size_t>(1, groups.size()) >= band_tasks)
      return ref_progress_t::FULL;
    if (band_tasks == 0) return padded;
    return std::min(padded, 64 * bands_built - PADDING_Y);
  }
  bool complete() const {
    return first_row == rows && !lane_busy && lane_step() == 0 && padded == height &&
           bands_built * (int)std::max<size_t>(1, groups.size()) >= band_tasks;
  }
  // Superblock row r may code its next superblock: the row above is two
  // ahead and, beside a frame before, that frame's reference is final a
  // superblock row below this one (reads further wait inside).
  bool ready(int r) const {
    const int done = row[(size_t)r].done;
    if (done >= cols || (r > 0 && row[(size_t)r - 1].done < std::min(done + 2, cols))) return false;
    if (prev && !prev->complete()) {
      if (prev->first_row <= r) return false;
      if (!ei->rows_wait_for_reference) return true;
      const int lines = prev_progress->lines.load(std::memory_order_acquire);
      if (lines != ref_progress_t::FULL && lines < 64 * (r + 2) + 8) return false;
    }
    return true;
  }
};

void frame_in_flight_deleter::operator()(frame_in_flight_t* job) const {
  pause_frame_job(job);
  delete job;
}

void ref_progress_t::publish(int n) {
  lines.store(n, std::memory_order_release);
  { std::lock_guard<std::mutex> lock(mutex); }
  changed.notify_all();
}

void ref_progress_t::wait(int n) const {
  auto ready = [&] { return lines.load(std::memory_order_acquire) >= n; };
  if (ready() || spin_until(ready, 200)) return;
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, ready);
}

namespace {

// The wavefront's state for its first run.
void start_rows(frame_in_flight_t* job) {
  if (job->started) return;
  job->started = true;
  encoder_info_t* ei = job->ei;
  job->width = ei->width;
  job->height = ei->height;
  job->cols = (ei->width + 63) / 64;
  job->rows = (ei->height + 63) / 64;
  job->row.reset(new frame_in_flight_t::row_t[(size_t)job->rows]);
  for (int r = 0; r < job->rows; r++) {
    frame_in_flight_t::row_t& w = job->row[(size_t)r];
    w.info = *ei;
    w.info.threads = nullptr;
    w.stream.bytesize = ei->stream->bytesize;
    w.info.stream = &w.stream;
  }
  job->deblocked = ei->params->deblocking ? 0 : job->rows;
  job->clpf_rows_total = clpf_takes_part(ei) ? ei->height / 64 : 0;
  if (ei->params->deblocking) job->scratch->codes.resize((size_t)(ei->width / 4) * (size_t)(ei->height / 4));
  if (job->next.planes) {
    for (int group = 0; group < search_planes_t::GROUPS; group++)
      if (job->next.planes->has_group(group)) job->groups.push_back(group);
    job->band_tasks = job->next.planes->bands() * (int)job->groups.size();
    job->band_left.assign((size_t)job->next.planes->bands(), (int)job->groups.size());
  } else {
    job->padded = job->height;
  }
}

// Runs the frames of jobs[0 .. n) (the first, then the one beside it) on
// the pool until the first is complete, or until stop is requested.
void run_wavefront(thread_pool_t* pool, frame_in_flight_t* const* jobs, int n, wavefront_stop_t* stop = nullptr) {
  for (int j = 0; j < n; j++) {
    start_rows(jobs[j]);
    jobs[j]->scratch->reserve(pool->size());
  }
  frame_in_flight_t& lead = *jobs[0];
  // Threads that may code superblocks beside the lead while it is not
  // complete: one is kept for the lead, whose reference they may wait for.
  const int beside_limit = pool->size() - 1;

  // The lock, taken at every superblock, and the flags that waiting
  // threads spin on, each on a cache line of its own.
  alignas(64) std::mutex mutex;
  std::condition_variable progress;
  struct alignas(64) watched_t {
    std::atomic<bool> failed{false};
    // Counts the changes (under the lock) that may give a waiting thread
    // work: a superblock done, a row left, a filter step, a failure.
    std::atomic<uint64_t> changes{0};
  } watched;
  std::atomic<bool>& failed = watched.failed;
  std::atomic<uint64_t>& changes = watched.changes;
  auto changed = [&] { changes.fetch_add(1, std::memory_order_release); };
  auto stopping = [&] { return stop && stop->requested.load(std::memory_order_acquire); };
  // The waker is taken away before the run's state goes, also on a failure.
  struct waker_scope_t {
    wavefront_stop_t* stop;
    ~waker_scope_t() {
      if (!stop) return;
      std::lock_guard<std::mutex> guard(stop->mutex);
      stop->wake = nullptr;
    }
  } waker_scope{stop};
  if (stop) {
    std::lock_guard<std::mutex> guard(stop->mutex);
    stop->wake = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      changed();
      progress.notify_all();
    };
  }
  auto publish = [&](frame_in_flight_t& job) {
    if (job.progress) job.progress->publish(job.reference_lines());
  };
  auto lane_work = [&](frame_in_flight_t& job, int step, int pad_to) {
    encoder_info_t* ei = job.ei;
    if (step == 3) {
      pad_reference_rows(job.next.ref, ei->rec, job.padded, pad_to);
    } else if (step == 1) {
      const int y0 = 64 * job.deblocked, y1 = std::min(y0 + 64, job.height);
      deblock_codes(ei->deblock_data, job.width, y0, y1, job.scratch->codes.data());
      deblock_rows(ei->rec, job.scratch->codes.data(), job.width, job.height, ei->frame_info.qp, y0, y1);
    } else {
      clpf_rows(ei, job.clpf_done, job.clpf_done + 1, &job.clpf_flags);
    }
  };
  // The rows of a frame beside another start from that frame's side
  // information (the units not coded yet read it).
  auto copy_side = [](frame_in_flight_t& job, int r) {
    frame_in_flight_t::row_t& w = job.row[(size_t)r];
    if (w.side_copied) return;
    w.side_copied = true;
    if (!job.prev_side) return;
    const size_t w4 = (size_t)(job.width / 4), y0 = (size_t)r * 16;
    const size_t y1 = std::min((size_t)(job.height / 4), y0 + 16);
    std::memcpy(job.ei->deblock_data + y0 * w4, job.prev_side + y0 * w4, sizeof(deblock_data_t) * w4 * (y1 - y0));
  };
  pool->run([&](int t) {
    // Each frame's copy of the context with thread t's caches.
    std::vector<encoder_info_t> mine((size_t)n);
    for (int j = 0; j < n; j++) {
      mine[(size_t)j] = *jobs[j]->ei;
      jobs[j]->scratch->take(&mine[(size_t)j], t, jobs[j]->want_search);
    }
    std::unique_lock<std::mutex> lock(mutex);
    auto fail = [&] {
      lock.lock();
      failed = true;
      changed();
      progress.notify_all();
      // Threads waiting for a reference go on, to find the failure.
      for (int j = 0; j < n; j++)
        if (jobs[j]->progress) jobs[j]->progress->publish(ref_progress_t::FULL);
    };
    // A thread with nothing to take watches the changes awake for about a
    // superblock's time before it sleeps: on a busy machine being woken
    // often takes longer than that, while the work it waits for is usually
    // a superblock away.
    auto idle_wait = [&] {
      const uint64_t seen = changes.load(std::memory_order_relaxed);
      lock.unlock();
      spin_until([&] { return changes.load(std::memory_order_acquire) != seen; }, 500);
      lock.lock();
      if (changes.load(std::memory_order_relaxed) == seen && !stopping()) progress.wait(lock);
    };
    // Runs work with the lock released. A failure of the lead ends the run;
    // one of the frame beside it ends that frame alone, whose next call
    // reports it (false).
    auto attempt = [&](frame_in_flight_t& job, const auto& work) {
      lock.unlock();
      try {
        work();
      } catch (...) {
        if (&job == &lead) {
          fail();
          throw;
        }
        lock.lock();
        job.error = std::current_exception();
        changed();
        progress.notify_all();
        return false;
      }
      lock.lock();
      return true;
    };
    // The filters of job, while they may go on.
    auto run_lane = [&](frame_in_flight_t& job) {
      job.lane_busy = true;
      for (int step; !stopping() && (step = job.lane_step()) != 0;) {
        // Padding goes to a multiple of 8 (of 2 for chroma), or the end.
        const int pad_to = job.final_lines() == job.height ? job.height : job.final_lines() & ~7;
        if (!attempt(job, [&] { lane_work(job, step, pad_to); })) {
          job.lane_busy = false;
          return;
        }
        changed();
        if (step == 3) {
          job.padded = pad_to;
          publish(job);
          progress.notify_all();
        } else if (step == 1) {
          job.deblocked++;
        } else {
          job.clpf_done++;
        }
      }
      job.lane_busy = false;
      changed();
      progress.notify_all();
    };
    // A band of job's next planes, when one may be built.
    auto band_step = [&](frame_in_flight_t& job) {
      if (!job.band_open()) return false;
      const int k = job.bands_taken++;
      const int g = (int)job.groups.size(), band = k / g;
      if (!attempt(job, [&] { job.next.planes->build_band(job.groups[(size_t)(k % g)], band); })) return true;
      job.band_left[(size_t)band]--;
      while (job.bands_built < (int)job.band_left.size() && job.band_left[(size_t)job.bands_built] == 0)
        job.bands_built++;
      publish(job);
      changed();
      progress.notify_all();
      return true;
    };
    // With nothing else to take: a band of the analysis, of the frame's
    // reconstruction as far as its lines are final, else of the next
    // picture. A band that fails is made again when the analysis needs it.
    auto analysis_step = [&](frame_in_flight_t& job) {
      picture_analysis_t* a = nullptr;
      int k = 0;
      if (job.reduced && job.reduced_taken < job.reduced->bands() &&
          job.final_lines() >= job.reduced->band_end_line(job.reduced_taken)) {
        a = job.reduced;
        k = job.reduced_taken++;
      } else if (job.ahead && job.ahead_taken < job.ahead->bands()) {
        a = job.ahead;
        k = job.ahead_taken++;
      } else {
        return false;
      }
      lock.unlock();
      try {
        a->build_band(k);
      } catch (...) {
      }
      lock.lock();
      return true;
    };
    // Of job's superblocks that may start, the one furthest behind the
    // wavefront's diagonal (superblock index + 2 x row): new rows start
    // early, so that the last rows of the frame do not run alone.
    auto pick_row = [&](const frame_in_flight_t& job) {
      int pick = -1;
      for (int r = job.first_row; r < job.rows; r++) {
        const frame_in_flight_t::row_t& w = job.row[(size_t)r];
        if (w.busy || w.done == job.cols || !job.ready(r)) continue;
        if (pick < 0 || w.done + 2 * r < job.row[(size_t)pick].done + 2 * pick) pick = r;
      }
      return pick;
    };
    // Codes superblocks of row pick of job (j in jobs). The lead's thread
    // stays on its row while the row may go on and the lane has nothing to
    // do, waking the others only when the row below may start or go on; a
    // frame beside it codes one superblock at a time.
    auto code_row = [&](int j, int pick) {
      frame_in_flight_t& job = *jobs[j];
      frame_in_flight_t::row_t& w = job.row[(size_t)pick];
      w.busy = true;
      job.in_superblocks++;
      for (;;) {
        const int col = w.done;
        const bool coded = attempt(job, [&] {
          if (col == 0) copy_side(job, pick);
          w.info.pred_cache = mine[(size_t)j].pred_cache;
          w.info.search_cache = mine[(size_t)j].search_cache;
          code_superblock(&w.info, &job.scratch->results[(size_t)t], pick * 64, col * 64);
        });
        if (!coded) {
          w.busy = false;
          job.in_superblocks--;
          return;
        }
        w.done++;
        changed();
        const bool below = pick + 1 < job.rows && !job.row[(size_t)pick + 1].busy && job.ready(pick + 1);
        if (failed || w.done == job.cols || (!job.lane_busy && job.lane_step()) || j > 0 || stopping()) break;
        if (!job.ready(pick)) {
          // With nothing else to take, waiting awake for the row above
          // (usually a superblock's time from letting this row go on) costs
          // less than leaving the row and being woken for it.
          bool other = job.band_open();
          for (int r = job.first_row; r < job.rows && !other; r++)
            other = r != pick && !job.row[(size_t)r].busy && job.ready(r);
          if (other) break;
          if (below) progress.notify_one();
          lock.unlock();
          const std::atomic<int>& above = job.row[(size_t)pick - 1].done;
          const int target = std::min(w.done.load() + 2, job.cols);
          const bool moved = spin_until(
              [&] { return above.load(std::memory_order_acquire) >= target || failed.load(); }, 200);
          lock.lock();
          if (!moved || failed || !job.ready(pick) || (!job.lane_busy && job.lane_step())) break;
          continue;
        }
        if (below) progress.notify_one();  // any waiter may take it
      }
      w.busy = false;
      job.in_superblocks--;
      changed();
      progress.notify_all();
    };
    for (;;) {
      if (failed) return;
      for (int j = 0; j < n; j++) {
        frame_in_flight_t& job = *jobs[j];
        while (job.first_row < job.rows && job.row[(size_t)job.first_row].done == job.cols) job.first_row++;
      }
      if (lead.complete() || stopping()) return;
      bool worked = false;
      for (int j = 0; j < n && !worked; j++) {
        frame_in_flight_t& job = *jobs[j];
        if (job.error) continue;
        // The filters first: they are the frame's last steps.
        if (!job.lane_busy && job.lane_step()) {
          run_lane(job);
          worked = true;
          break;
        }
        const bool may_code = j == 0 || lead.complete() || job.in_superblocks < beside_limit;
        const int pick = may_code && job.first_row < job.rows ? pick_row(job) : -1;
        if (pick >= 0) {
          code_row(j, pick);
          worked = true;
          break;
        }
        worked = band_step(job);
      }
      if (!worked) worked = analysis_step(lead);
      if (!worked) idle_wait();
    }
  });
}

// The interpolated planes of the frame's distinct references for the
// search, unless they would take too much memory (the search then
// interpolates). A reference whose planes are kept from an earlier frame
// has them already; its content changes only at the frame's end, where it
// is recycled. Planes of the references in busy (those a frame coded
// beside this one reads) are left alone.
constexpr uint64_t plane_bytes(int width, int height) {
  return 15ull * (uint64_t)(width + 2 * PADDING_Y) * (uint64_t)(height + 2 * PADDING_Y);
}

bool in_list(const yuv_frame_t* const* list, int n, const yuv_frame_t* f) {
  for (int i = 0; i < n; i++)
    if (list[i] == f) return true;
  return false;
}

// The frame's distinct references.
int distinct_refs(const encoder_info_t* ei, const yuv_frame_t** refs) {
  int num_refs = 0;
  for (int r = 0; r < ei->frame_info.num_ref; r++) {
    const yuv_frame_t* ref = ei->ref[ei->frame_info.ref_array[r]];
    if (!in_list(refs, num_refs, ref)) refs[num_refs++] = ref;
  }
  return num_refs;
}

// References whose planes a frame coded beside this one reads.
struct busy_refs_t {
  const yuv_frame_t* refs[18];
  int n = 0;
};

// A slot of planes for a new reference: one that holds none of in_use
// (but for also) nor of busy.
size_t free_planes_slot(std::vector<search_planes_t>& planes, const yuv_frame_t* const* in_use, int n,
                        const yuv_frame_t* also, const busy_refs_t& busy) {
  for (size_t k = 0; k < planes.size(); k++)
    if ((planes[k].ref == also || !planes[k].ref || !in_list(in_use, n, planes[k].ref)) &&
        !in_list(busy.refs, busy.n, planes[k].ref))
      return k;
  planes.emplace_back();
  return planes.size() - 1;
}

void build_reference_planes(encoder_info_t* ei, std::vector<search_planes_t>& planes, const busy_refs_t& busy) {
  const yuv_frame_t* refs[17];
  const int num_refs = distinct_refs(ei, refs);
  std::vector<size_t> built;
  for (int i = 0; i < num_refs; i++) {
    bool kept = false;
    for (const search_planes_t& p : planes) kept |= p.ref == refs[i];
    if (kept) continue;
    const size_t slot = free_planes_slot(planes, refs, num_refs, nullptr, busy);
    planes[slot].start_build(refs[i], ei->params->me_interpolate >= 2);
    built.push_back(slot);
  }
  // Each band of each plane on its own: the threads share them out.
  if (ei->threads && !built.empty()) {
    const int bands = planes[built[0]].bands(), per_ref = search_planes_t::GROUPS * bands;
    ei->threads->parallel_for((int)built.size() * per_ref, [&](int k) {
      planes[built[(size_t)(k / per_ref)]].build_band(k % per_ref / bands, k % bands);
    });
  } else {
    for (size_t i : built)
      for (int group = 0; group < search_planes_t::GROUPS; group++)
        for (int band = 0; band < planes[i].bands(); band++) planes[i].build_band(group, band);
  }
}

bool wavefront_frame(const encoder_info_t* ei) {
  return ei->threads && ei->threads->size() > 1 && ei->height > 64;
}

// The frame's start: analysis, lambda, header, the search planes of its
// references and, with threads, the reference it becomes (in
// job->next), which the frame builds as its rows are done.
void begin_frame(frame_in_flight_t* job, const busy_refs_t& busy) {
  encoder_info_t* encoder_info = job->ei;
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

  job->pooled = encoder_info->search_planes != nullptr;
  std::vector<search_planes_t>& planes = job->pooled ? *encoder_info->search_planes : job->local_planes;
  const uint64_t bytes = plane_bytes(width, height);
  if (fi.frame_type != I_FRAME && params->me_interpolate != 1 &&
      bytes * (uint64_t)fi.num_ref <= MAX_SEARCH_PLANE_BYTES)
    build_reference_planes(encoder_info, planes, busy);
  encoder_info->search_planes = &planes;

  job->oldest = encoder_info->ref[16];
  // With threads, the reconstruction becomes the reference that replaces
  // the oldest, with its search planes for the next frames, as the rows
  // are done (unless this frame reads the oldest, or the planes would take
  // too much memory). Planes hold exactly what the search would
  // interpolate, so which frames have them changes no decision.
  if (wavefront_frame(encoder_info) && job->pooled && params->me_interpolate != 1 &&
      bytes * (uint64_t)(params->max_num_ref + 1) <= MAX_SEARCH_PLANE_BYTES) {
    const yuv_frame_t* refs[17];
    const int num_refs = distinct_refs(encoder_info, refs);
    if (!in_list(refs, num_refs, job->oldest)) {
      const size_t slot = free_planes_slot(planes, refs, num_refs, job->oldest, busy);
      job->next = next_planes_t{job->oldest, &planes[slot]};
      job->next.planes->start_build(job->oldest, params->me_interpolate >= 2);
    }
  }
  job->want_search = fi.frame_type != I_FRAME && (params->max_delta_qp || params->enable_bipred);
}

// The references move on: the oldest buffer becomes reference 0 (holding
// the frame's reconstruction once it is done).
void move_references_on(frame_in_flight_t* job, encoder_info_t* ctx) {
  for (search_planes_t& p : job->pooled ? *job->ei->search_planes : job->local_planes)
    if (p.ref == job->oldest && &p != job->next.planes) p.ref = nullptr;
  forget_reference(job->ei->analysis.get(), job->oldest);
  for (int i = 16; i > 0; i--) ctx->ref[i] = ctx->ref[i - 1];
  ctx->ref[0] = job->oldest;
  job->moved_on = true;
}

// The frame's end: the filters when it was coded in one thread, its flags,
// and the new reference.
void end_frame(frame_in_flight_t* job, encoder_info_t* ctx) {
  encoder_info_t* encoder_info = job->ei;
  if (!job->started) {
    std::vector<sb_result_t>& results = job->scratch->results[0];
    const frame_info_t& fi = encoder_info->frame_info;
    const int width = encoder_info->width, height = encoder_info->height;
    for (int ypos = 0; ypos < height; ypos += 64)
      for (int xpos = 0; xpos < width; xpos += 64) code_superblock(encoder_info, &results, ypos, xpos);
    if (encoder_info->params->deblocking) {
      deblock_frame_y(encoder_info->rec, encoder_info->deblock_data, width, height, fi.qp);
      deblock_frame_uv(encoder_info->rec, encoder_info->deblock_data, width, height, chroma_qp[fi.qp]);
    }
    clpf_frame(encoder_info);  // decides, writes the flags and filters when the frame takes part
  } else {
    for (int r = 0; r < job->rows; r++) append_bits(encoder_info->stream, &job->row[(size_t)r].stream);
    write_clpf_flags(encoder_info->stream, job->clpf_flags);
  }
  if (!job->pooled) encoder_info->search_planes = nullptr;
  if (!job->moved_on) move_references_on(job, ctx);
  if (job->next.planes)
    job->oldest->frame_num = encoder_info->rec->frame_num;  // padded already
  else
    create_reference_frame(job->oldest, encoder_info->rec);
}

// Sets the frame's caches for the coding in one thread (thread 0's).
void take_caches(frame_in_flight_t* job) {
  encoder_info_t* ei = job->ei;
  if (!ei->scratch) ei->scratch = std::make_shared<frame_scratch_t>();
  job->scratch = ei->scratch.get();
  job->scratch->reserve(1);
  job->scratch->take(ei, 0, job->want_search);
}

}  // namespace

void encode_frame(encoder_info_t* encoder_info) {
  frame_in_flight_t job;
  job.ei = encoder_info;
  begin_frame(&job, busy_refs_t{});
  // The frame's inter predictions and, for the QP trials and the
  // bi-prediction passes, its motion searches, reachable from encoder_info
  // while it is coded.
  struct cache_scope_t {
    encoder_info_t* ei;
    ~cache_scope_t() { ei->pred_cache = nullptr, ei->search_cache = nullptr; }
  } cache_scope{encoder_info};
  take_caches(&job);
  if (wavefront_frame(encoder_info)) {
    if (analysis_wanted(encoder_info)) {
      analysis_state_t& st = *encoder_info->analysis;
      job.reduced = &st.reconstruction;
      job.reduced->start(encoder_info->rec, encoder_info->width, encoder_info->height, false);
      if (encoder_info->next_orig) {
        job.ahead = &st.ahead;
        job.ahead->start(encoder_info->next_orig, encoder_info->width, encoder_info->height);
      }
    }
    frame_in_flight_t* jobs[1] = {&job};
    run_wavefront(encoder_info->threads, jobs, 1);  // and the filters
  }
  end_frame(&job, encoder_info);
  // The reference the frame became keeps the reduction of its rows.
  if (job.reduced) keep_reconstruction(encoder_info->analysis.get(), job.oldest, encoder_info->threads);
}

frame_in_flight_ptr start_frame_job(encoder_info_t* ctx, std::shared_ptr<frame_scratch_t>* scratch, yuv_frame_t* rec,
                              deblock_data_t* side, frame_in_flight_t* prev) {
  busy_refs_t busy;
  if (prev) {
    // The frame before must not read the buffer this frame becomes, and
    // its planes must stay where they are: new slots may not move them.
    busy.n = distinct_refs(prev->ei, busy.refs);
    busy.refs[busy.n++] = prev->oldest;
    const std::vector<search_planes_t>* planes = ctx->search_planes;
    if (!prev->moved_on || !prev->progress || in_list(busy.refs, busy.n, ctx->ref[16]) || !planes ||
        planes->size() + (size_t)ctx->frame_info.num_ref + 1 > planes->capacity())
      return nullptr;
  }
  if (!ctx->analysis) ctx->analysis = std::make_shared<analysis_state_t>();
  if (!*scratch) *scratch = std::make_shared<frame_scratch_t>();
  frame_in_flight_ptr job(new frame_in_flight_t);
  job->own_info = *ctx;
  encoder_info_t* ei = job->ei = &job->own_info;
  job->stream.bytesize = ctx->stream->bytesize;
  ei->stream = &job->stream;
  ei->rec = rec;
  ei->deblock_data = side;
  ei->scratch = *scratch;
  ei->pred_cache = nullptr;
  ei->search_cache = nullptr;
  if (prev) {
    job->prev = prev;
    job->prev_side = prev->ei->deblock_data;
    job->prev_progress = prev->progress;
    ei->pending_ref = prev->progress.get();
  }
  begin_frame(job.get(), busy);
  take_caches(job.get());
  ei->pred_cache = nullptr;
  ei->search_cache = nullptr;
  if (job->next.planes && wavefront_frame(ei)) {
    // The frame after may start beside this one: the references move on now.
    job->progress = std::make_shared<ref_progress_t>();
    job->progress->frame = job->oldest;
    job->oldest->frame_num = rec->frame_num;
    move_references_on(job.get(), ctx);
  }
  return job;
}

void run_frame_jobs(frame_in_flight_t* job, frame_in_flight_t* beside) {
  if (job->error) std::rethrow_exception(job->error);
  if (!wavefront_frame(job->ei)) return;
  frame_in_flight_t* jobs[2] = {job, beside};
  run_wavefront(job->ei->threads, jobs, beside ? 2 : 1);
  if (beside) {
    // The frame before is complete: its reference is final.
    beside->prev = nullptr;
    beside->ei->pending_ref = nullptr;
    for (int r = 0; r < beside->rows; r++) beside->row[(size_t)r].info.pending_ref = nullptr;
  }
}

void resume_frame_job(frame_in_flight_t* job) {
  if (job->background.joinable() || job->error || !job->ei->threads || !wavefront_frame(job->ei) ||
      job->complete())
    return;
  job->stop.requested = false;
  const unsigned flags = active_cpu_flags();
  try {
    job->background = std::thread([job, flags] {
      cpu_scope cpu(flags);
      frame_in_flight_t* jobs[1] = {job};
      try {
        run_wavefront(job->ei->threads, jobs, 1, &job->stop);
      } catch (...) {
        job->error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // Without a thread the frame goes on in the next call.
  }
}

void pause_frame_job(frame_in_flight_t* job) {
  if (!job->background.joinable()) return;
  job->stop.requested.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> guard(job->stop.mutex);
    if (job->stop.wake) job->stop.wake();
  }
  job->background.join();
}

bool frame_job_running(const frame_in_flight_t* job) { return job->background.joinable(); }

int64_t finish_frame_job(frame_in_flight_t* job, encoder_info_t* ctx) {
  end_frame(job, ctx);
  const int64_t bits = get_bit_pos(&job->stream);
  append_bits(ctx->stream, &job->stream);
  return bits;
}

const encoder_info_t& frame_job_info(const frame_in_flight_t* job) { return *job->ei; }

bool frame_job_leads(const frame_in_flight_t* job) { return job->moved_on; }

int frame_job_references(const frame_in_flight_t* job, const yuv_frame_t** refs) {
  return distinct_refs(job->ei, refs);
}

}  // namespace vuro
