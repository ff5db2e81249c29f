// Frame threads: a frame is parsed on the caller's thread into a buffer of
// block records and coefficients, then reconstructed, filtered and padded
// by the workers while the next frames are parsed. Each superblock row is
// a task of its own: a row waits only for the reference lines its vectors
// reach and, where it has intra blocks, runs two superblocks behind the row
// above. The filters of a frame follow a row or two behind.
#ifndef VURO_DEC_FRAME_THREADS_H
#define VURO_DEC_FRAME_THREADS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/deblock.h"
#include "dec/dec_state.h"

namespace vuro {

// One block as parsed: its record, the superblock QP and where its coded
// coefficient corners start in parsed_frame_t::coeffs.
struct parsed_block_t {
  // Left unset: the parse writes every field of the block it appends.
  parsed_block_t() {}
  block_info_dec_t block_info;  // coefficient pointers null
  uint32_t coeff;
  uint8_t qp;
};

struct parsed_frame_t {
  std::vector<parsed_block_t> blocks;
  std::vector<int16_t> coeffs;          // coded corners, packed
  std::vector<uint32_t> row_start;      // first block of each superblock row, then the end
  std::vector<int> row_need;            // reference lines a row's vectors reach (0: none)
  std::vector<uint32_t> row_refs;       // the reference entries a row uses, one bit each
  std::vector<uint8_t> row_intra;       // whether a row has intra blocks
  std::vector<int8_t> clpf_flags;       // per whole superblock; empty when the frame has none
  std::vector<deblock_code_t> codes;    // the side information the filter reads, made by the rows
};

// Parses the frame at the reader's position into decoder_info->parsed, the
// way decode_frame decodes it (same checks, counters and records), and
// leaves the reference list alone.
void parse_frame(decoder_info_t* decoder_info);

// A padded reference and how many of its luma lines are final.
struct ref_buffer_t {
  yuv_frame_t frame;
  int progress = 0;  // under the pool's lock
};

struct frame_job_t {
  parsed_frame_t parsed;
  decoder_info_t info{};  // rec and ref[] of this frame; frame_info as parsed
  std::shared_ptr<ref_buffer_t> refs[17];
  std::shared_ptr<ref_buffer_t> out;
  yuv_frame_t view;  // the picture area of out, as the frame reconstructed into
  int slot = 0;
  // Under the pool's lock: per row 0 (waiting), 1 (running) or 2 (done);
  // the filter steps done (step k deblocks row k and finishes row k - 1)
  // and whether one runs.
  std::vector<uint8_t> row_state;
  // Per row, written without the lock: its superblocks done, and the
  // superblocks the row below waits for there (0: none); a cache line per
  // row, as the rows run on different workers. The row below waits under
  // the lock on row_wait.
  struct alignas(64) row_sync_t {
    std::atomic<int> cols;
    std::atomic<int> want;
  };
  int rows = 0;
  std::unique_ptr<row_sync_t[]> row_sync;
  std::unique_ptr<std::condition_variable[]> row_wait;
  int filtered = 0;
  bool filtering = false;
  // Set under the lock once the job has ended, read without it.
  std::atomic<bool> done{false};
  std::string error;  // set when the reconstruction failed
};

// Workers owned by a decoder context. Worker w of n has a band of rows,
// rows r with r * n / rows == w, and takes the first task of its band that
// can run (a row, or the filter step that deblocks one), else the first
// task that can run, earlier frames first and a frame's filter step before
// its rows. The band keeps the reference lines a row reads in the caches
// of the worker that made them. The only wait inside a task is a row's for the row above, which has
// started then, so the pool cannot deadlock.
class frame_pool_t {
 public:
  frame_pool_t(int threads, unsigned cpu_mask);
  ~frame_pool_t();
  frame_pool_t(const frame_pool_t&) = delete;
  frame_pool_t& operator=(const frame_pool_t&) = delete;

  void submit(frame_job_t* job);
  bool done(const frame_job_t* job);
  void wait(const frame_job_t* job);
  // Marks a buffer as holding no final line yet (before it is reused).
  void reset(ref_buffer_t* buffer);

 private:
  struct task_t {
    frame_job_t* job = nullptr;
    int row = -1;  // the row to reconstruct, or -1: the next filter step
  };
  void run(int worker);
  bool find_task(task_t* task, bool* more, int worker);
  bool row_ready(const frame_job_t* job, int r) const;
  bool filter_ready(const frame_job_t* job) const;
  void reconstruct_row(frame_job_t* job, int r);
  void filter_step(frame_job_t* job, int k);
  bool finish_task(const task_t& task);
  void set_columns(frame_job_t* job, int r, int cols, bool locked);

  std::mutex mutex_;
  std::condition_variable work_;     // a task may have become ready
  std::condition_variable changed_;  // a finished job
  int idle_ = 0;  // workers waiting for a task
  // Changed under the lock whenever a task may have become ready; a worker
  // without a task watches it for a moment before it sleeps.
  std::atomic<uint64_t> changes_{0};
  std::deque<frame_job_t*> jobs_;  // submitted and not done, in order
  bool stop_ = false;
  unsigned cpu_mask_;
  const int workers_;
  std::vector<std::thread> threads_;
};

}  // namespace vuro

#endif
