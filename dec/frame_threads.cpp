#include "dec/frame_threads.h"

#include <algorithm>
#include <exception>

#include "common/clpf.h"
#include "common/common_frame.h"
#include "common/simd.h"
#include "common/spin_wait.h"
#include "dec/dec_clpf.h"
#include "dec/decode_block.h"
#include "dec/decode_frame.h"
#include "dec/getbits.h"
#include "dec/read_bits.h"

namespace vuro {

namespace {
// A row takes about 60 us at 1080p. A worker that sleeps between two of
// them costs more than the wait: on a virtual machine its core halts, the
// wake-up is slow and its caches come back cold.
constexpr int SPIN_MICROS = 200;

// The pool's lock is held for short looks only: a taker spins for it a
// little before it sleeps in the kernel, which would cost a wake-up.
void lock_spinning(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < 1000; i++) {
    if (lock.try_lock()) return;
    cpu_pause();
  }
  lock.lock();
}
}  // namespace

void parse_frame(decoder_info_t* di) {
  parsed_frame_t& pf = *di->parsed;
  const int rows = (di->height + 63) / 64;
  pf.blocks.clear();
  pf.coeffs.clear();
  pf.row_start.clear();
  pf.row_need.assign((size_t)rows, 0);
  pf.row_refs.assign((size_t)rows, 0);
  pf.row_intra.assign((size_t)rows, 0);
  read_frame_header(di);
  for (int ypos = 0; ypos < di->height; ypos += 64) {
    pf.row_start.push_back((uint32_t)pf.blocks.size());
    for (int xpos = 0; xpos < di->width; xpos += 64) {
      process_block_dec(di, 64, ypos, xpos);
      check_within_stream(di);
    }
  }
  pf.row_start.push_back((uint32_t)pf.blocks.size());
  clpf_read_flags(di, &pf.clpf_flags);
  check_within_stream(di);
}

frame_pool_t::frame_pool_t(int threads, unsigned cpu_mask) : cpu_mask_(cpu_mask), workers_(threads) {
  threads_.reserve((size_t)threads);
  for (int i = 0; i < threads; i++) threads_.emplace_back([this, i] { run(i); });
}

frame_pool_t::~frame_pool_t() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void frame_pool_t::submit(frame_job_t* job) {
  const int rows = (job->info.height + 63) / 64;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->done = false;
    job->row_state.assign((size_t)rows, 0);
    if (job->rows != rows) {
      job->rows = rows;
      job->row_sync.reset(new frame_job_t::row_sync_t[(size_t)rows]);
      job->row_wait.reset(new std::condition_variable[(size_t)rows]);
    }
    for (int r = 0; r < rows; r++) {
      job->row_sync[r].cols.store(0, std::memory_order_relaxed);
      job->row_sync[r].want.store(0, std::memory_order_relaxed);
    }
    job->filtered = 0;
    job->filtering = false;
    jobs_.push_back(job);
    changes_.fetch_add(1, std::memory_order_release);
    if (!idle_) return;
  }
  work_.notify_one();
}

// The job's results were written before done, which is stored after them.
bool frame_pool_t::done(const frame_job_t* job) { return job->done.load(std::memory_order_acquire); }

void frame_pool_t::wait(const frame_job_t* job) {
  if (spin_until([&] { return job->done.load(std::memory_order_acquire); }, SPIN_MICROS)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return job->done.load(); });
}

void frame_pool_t::reset(ref_buffer_t* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffer->progress = 0;
}

// A row can start once the reference lines it reaches are final and, when
// it predicts from this frame, the row above has started (it then waits
// inside for the superblocks it reads).
bool frame_pool_t::row_ready(const frame_job_t* job, int r) const {
  const parsed_frame_t& pf = job->parsed;
  if (!job->error.empty()) return true;  // skipped
  if (r > 0 && pf.row_intra[(size_t)r] && job->row_state[(size_t)r - 1] == 0) return false;
  const int need = std::min(pf.row_need[(size_t)r], job->info.height);
  for (int e = 0; e < 17; e++)
    if ((pf.row_refs[(size_t)r] >> e & 1) && job->refs[e]->progress < need) return false;
  return true;
}

// Step k deblocks row k and finishes row k - 1 (low-pass filter, padding).
// It follows step k - 1 and row k, and row k + 1 when that predicts from
// this frame: the deblocking changes the line it reads.
bool frame_pool_t::filter_ready(const frame_job_t* job) const {
  const int k = job->filtered, rows = (int)job->row_state.size();
  if (job->filtering || k > rows) return false;
  if (k < rows && job->row_state[(size_t)k] != 2) return false;
  if (k + 1 < rows && job->parsed.row_intra[(size_t)k + 1] && job->row_state[(size_t)k + 1] != 2) return false;
  return true;
}

namespace {

// Once row k is deblocked only the next row's deblocking changes it, in its
// last two lines, unless the low-pass filter changes it later. Its margins
// are then padded at once, so that the next frames may read it a step
// earlier. The last row waits for its bottom margin.
bool pads_early(const frame_job_t* job, int k) {
  const parsed_frame_t& pf = job->parsed;
  const int width = job->info.width, height = job->info.height;
  if (k >= (height + 63) / 64 - 1) return false;
  if (pf.clpf_flags.empty() || k >= height / 64) return true;
  for (int c = 0; c < width / 64; c++)
    if (pf.clpf_flags[(size_t)k * (size_t)(width / 64) + (size_t)c] == 1) return false;
  return true;
}

constexpr int EARLY_LINES = 62;

}  // namespace

// Claims a task that can run, the first one in the worker's band of rows
// if there is one (its reference lines were made there, so they are still
// in its caches), otherwise the first one; *more tells whether another one
// can run.
bool frame_pool_t::find_task(task_t* task, bool* more, int worker) {
  task_t first, own;
  int count = 0;
  const int workers = workers_;
  for (frame_job_t* job : jobs_) {
    const int rows = (int)job->row_state.size();
    if (filter_ready(job)) {
      count++;
      if (!first.job) first = task_t{job, -1};
      if (!own.job && std::min(job->filtered, rows - 1) * workers / rows == worker) own = task_t{job, -1};
    }
    for (int r = 0; r < rows; r++)
      if (job->row_state[(size_t)r] == 0 && row_ready(job, r)) {
        count++;
        if (!first.job) first = task_t{job, r};
        if (!own.job && r * workers / rows == worker) own = task_t{job, r};
      }
    if (own.job && count > 1) break;
  }
  *more = count > 1;
  if (!count) return false;
  *task = own.job ? own : first;
  if (task->row >= 0)
    task->job->row_state[(size_t)task->row] = 1;
  else
    task->job->filtering = true;
  return true;
}

void frame_pool_t::run(int worker) {
  cpu_scope cpu(cpu_mask_);
  std::unique_lock<std::mutex> lock(mutex_);
  bool spun = false;
  for (;;) {
    task_t task;
    bool more = false;
    // Queued jobs still run on stop, so the pool always drains; the
    // workers that sleep are then woken, one by the other.
    if (!find_task(&task, &more, worker)) {
      if (stop_ && jobs_.empty()) {
        work_.notify_one();
        return;
      }
      if (!spun) {
        // The next task is watched for without the lock, then looked for
        // again under it; the worker sleeps once nothing has changed for a
        // whole spin.
        const uint64_t seen = changes_.load(std::memory_order_relaxed);
        lock.unlock();
        spun = !spin_until([&] { return changes_.load(std::memory_order_acquire) != seen; }, SPIN_MICROS);
        lock_spinning(lock);
        continue;
      }
      spun = false;
      idle_++;
      work_.wait(lock);
      idle_--;
      continue;
    }
    // A worker that finds a task wakes one more while another can run, so
    // that as many look as there are tasks, and no more. A finished task
    // is followed by a look of the worker that ran it.
    if (more && idle_) work_.notify_one();
    spun = false;
    const int k = task.job->filtered;
    const bool skip = !task.job->error.empty();
    lock.unlock();
    std::string error;
    if (!skip) {
      try {
        if (task.row >= 0)
          reconstruct_row(task.job, task.row);
        else
          filter_step(task.job, k);
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "unexpected internal error";
      }
    }
    lock_spinning(lock);
    if (!error.empty() && task.job->error.empty()) task.job->error = error;
    if (finish_task(task)) changed_.notify_all();
  }
}

// Under the lock: the task's state, the progress it publishes, and
// whether the job has ended.
bool frame_pool_t::finish_task(const task_t& task) {
  frame_job_t* job = task.job;
  changes_.fetch_add(1, std::memory_order_release);
  const int rows = (int)job->row_state.size(), height = job->info.height;
  if (task.row >= 0) {
    job->row_state[(size_t)task.row] = 2;
    set_columns(job, task.row, (job->info.width + 63) / 64, true);
    return false;
  }
  job->filtering = false;
  const int k = job->filtered++;
  if (job->error.empty() && pads_early(job, k))
    job->out->progress = 64 * k + EARLY_LINES;
  else if (k > 0)
    job->out->progress = std::min(64 * k, height);
  if (!job->error.empty()) {
    // A failed frame is given up, rows still running aside, and releases
    // the frames that wait for it.
    for (uint8_t s : job->row_state)
      if (s == 1) return false;
    job->filtered = rows + 1;
  }
  if (job->filtered <= rows) return false;
  job->out->progress = height;
  job->done.store(true, std::memory_order_release);
  jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
  return true;
}

// Row r has finished its first cols superblocks; the row below is woken
// when that is what it waits for. The row below publishes its wish before
// it reads the count, and this reads the wish after the count (both
// sequentially consistent), so one of the two sees the other; the lock
// taken for the wake-up orders it after the waiter's last look.
void frame_pool_t::set_columns(frame_job_t* job, int r, int cols, bool locked) {
  job->row_sync[r].cols.store(cols);
  const int want = job->row_sync[r].want.load();
  if (!want || cols < want) return;
  if (locked) {
    job->row_wait[r].notify_one();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  job->row_wait[r].notify_one();
}

// The blocks of row r in coding order. Before the first intra block of a
// superblock the row above must be two superblocks ahead: the edge of a
// block reaches 2 x its size to the right of its own column.
void frame_pool_t::reconstruct_row(frame_job_t* job, int r) {
  decoder_info_t* di = &job->info;
  const parsed_frame_t& pf = job->parsed;
  const int cols = (di->width + 63) / 64;
  // Only a row below with intra blocks waits for this one's superblocks;
  // otherwise the count (a full barrier per superblock) is left out.
  const bool watched = (size_t)r + 1 < pf.row_intra.size() && pf.row_intra[(size_t)r + 1];
  int col = 0;           // superblock of the block in hand
  int checked = -1;      // the last superblock whose wait was made
  // The lines of each superblock are asked for one superblock ahead.
  prefetch_area(di->rec, 64 * r, 0, 128, 64);
  for (uint32_t i = pf.row_start[(size_t)r]; i < pf.row_start[(size_t)r + 1]; i++) {
    const parsed_block_t& b = pf.blocks[i];
    const int c = b.block_info.block_pos.xpos / 64;
    if (c != col) {
      col = c;
      if (watched) set_columns(job, r, c, false);
      prefetch_area(di->rec, 64 * r, 64 * c + 64, 64, 64);
    }
    if (r > 0 && b.block_info.pred_data.mode == MODE_INTRA && checked != c) {
      checked = c;
      const int want = std::min(c + 2, cols);
      frame_job_t::row_sync_t& above = job->row_sync[r - 1];
      if (above.cols.load() < want && !spin_until([&] { return above.cols.load() >= want; }, SPIN_MICROS)) {
        std::unique_lock<std::mutex> lock(mutex_);
        above.want.store(want);
        job->row_wait[r - 1].wait(lock, [&] { return above.cols.load() >= want; });
        above.want.store(0);
      }
    }
    // The next block's reference lines are asked for while this one is
    // made: they are often in another worker's cache, or in memory.
    if (i + 1 < pf.row_start[(size_t)r + 1]) prefetch_references(di, pf.blocks[i + 1].block_info);
    reconstruct_parsed_block(di, b, pf.coeffs.data());
    const block_info_dec_t& bi = b.block_info;
    record_deblock_codes(job->parsed.codes.data(), di->width, bi.block_pos, bi.pred_data, bi.cbp, bi.tb_split > 0);
  }
}

void frame_pool_t::filter_step(frame_job_t* job, int k) {
  decoder_info_t* di = &job->info;
  const parsed_frame_t& pf = job->parsed;
  const int width = di->width, height = di->height, rows = (height + 63) / 64;
  yuv_frame_t* rec = di->rec;
  if (k < rows && di->deblocking)
    deblock_rows(rec, pf.codes.data(), width, height, di->frame_info.qp, 64 * k, std::min(64 * k + 64, height));
  if (k > 0) {
    const int r = k - 1;
    if (!pf.clpf_flags.empty() && r < height / 64)
      for (int c = 0; c < width / 64; c++)
        if (pf.clpf_flags[(size_t)r * (size_t)(width / 64) + (size_t)c] == 1) clpf_superblock(rec, width, height, 64 * r, 64 * c);
    const int from = pads_early(job, r) ? 64 * r + EARLY_LINES : 64 * r;
    pad_reference_rows(&job->out->frame, rec, from, std::min(64 * r + 64, height));
  }
  if (pads_early(job, k)) pad_reference_rows(&job->out->frame, rec, 64 * k, 64 * k + EARLY_LINES);
}

}  // namespace vuro
