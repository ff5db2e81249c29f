#include "dec/frame_threads.h"

#include <algorithm>
#include <exception>

#include "common/clpf.h"
#include "common/simd.h"
#include "dec/dec_clpf.h"
#include "dec/decode_block.h"
#include "dec/decode_frame.h"
#include "dec/getbits.h"
#include "dec/read_bits.h"

namespace vuro {

void parse_frame(decoder_info_t* di) {
  parsed_frame_t& pf = *di->parsed;
  const int rows = (di->height + 63) / 64;
  pf.blocks.clear();
  pf.coeffs.clear();
  pf.row_start.clear();
  pf.row_need.assign((size_t)rows, 0);
  pf.row_refs.assign((size_t)rows, 0);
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

frame_pool_t::frame_pool_t(int threads, unsigned cpu_mask) : cpu_mask_(cpu_mask) {
  for (int i = 0; i < threads; i++) threads_.emplace_back([this] { run(); });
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->done = false;
    queue_.push_back(job);
  }
  work_.notify_one();
}

bool frame_pool_t::done(const frame_job_t* job) {
  std::lock_guard<std::mutex> lock(mutex_);
  return job->done;
}

void frame_pool_t::wait(const frame_job_t* job) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return job->done; });
}

void frame_pool_t::reset(ref_buffer_t* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffer->progress = 0;
}

void frame_pool_t::wait_lines(ref_buffer_t* buffer, int lines) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return buffer->progress >= lines; });
}

void frame_pool_t::publish(ref_buffer_t* buffer, int lines) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer->progress = lines;
  }
  changed_.notify_all();
}

void frame_pool_t::run() {
  cpu_scope cpu(cpu_mask_);
  for (;;) {
    frame_job_t* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Queued jobs still run on stop: a job being reconstructed may wait
      // for none but earlier ones, so the pool always drains.
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    try {
      reconstruct(job);
    } catch (const std::exception& e) {
      job->error = e.what();
    } catch (...) {
      job->error = "unexpected internal error";
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A failed frame still releases the frames that wait for it.
      job->out->progress = job->info.height;
      job->done = true;
    }
    changed_.notify_all();
  }
}

// Row r is reconstructed once the reference lines it reaches are final,
// then deblocked, and row r - 1 is low-pass filtered (it reads the first
// line of row r deblocked) and padded: it is final then. The deblocking of
// row r changes its last line, which the intra prediction of row r + 1
// reads unfiltered: that line is kept aside and swapped in for it.
void frame_pool_t::reconstruct(frame_job_t* job) {
  decoder_info_t* di = &job->info;
  const parsed_frame_t& pf = job->parsed;
  const int width = di->width, height = di->height, rows = (height + 63) / 64;
  yuv_frame_t* rec = di->rec;
  const int qp = di->frame_info.qp;
  // The last luma line of a row, then its two chroma lines: kept (copy)
  // or exchanged with the line in the frame.
  std::vector<uint8_t> kept((size_t)width * 2);
  auto last_line = [&](int r, bool copy) {
    const int y = 64 * r + 63, c = 32 * r + 31, w = width / 2;
    uint8_t* const lines[3] = {rec->y + rec->offset_y + (size_t)y * (size_t)rec->stride_y,
                               rec->u + rec->offset_c + (size_t)c * (size_t)rec->stride_c,
                               rec->v + rec->offset_c + (size_t)c * (size_t)rec->stride_c};
    uint8_t* k = kept.data();
    for (int p = 0; p < 3; p++) {
      const int n = p ? w : width;
      if (copy)
        std::copy(lines[p], lines[p] + n, k);
      else
        std::swap_ranges(lines[p], lines[p] + n, k);
      k += n;
    }
  };
  auto finish = [&](int r) {
    if (!pf.clpf_flags.empty() && r < height / 64)
      for (int c = 0; c < width / 64; c++)
        if (pf.clpf_flags[(size_t)r * (size_t)(width / 64) + (size_t)c] == 1)
          clpf_superblock(rec, width, height, 64 * r, 64 * c);
    const int y1 = std::min(64 * r + 64, height);
    pad_reference_rows(&job->out->frame, rec, 64 * r, y1);
    publish(job->out.get(), y1);
  };
  for (int r = 0; r < rows; r++) {
    const int need = std::min(pf.row_need[(size_t)r], height);
    for (int e = 0; e < 17; e++)
      if (pf.row_refs[(size_t)r] >> e & 1) wait_lines(job->refs[e].get(), need);
    const bool swapped = di->deblocking && r > 0;
    if (swapped) last_line(r - 1, false);
    for (uint32_t i = pf.row_start[(size_t)r]; i < pf.row_start[(size_t)r + 1]; i++)
      reconstruct_parsed_block(di, pf.blocks[i], pf.coeffs.data());
    if (swapped) last_line(r - 1, false);
    if (di->deblocking) {
      const int y1 = std::min(64 * r + 64, height);
      if (r + 1 < rows) last_line(r, true);
      deblock_rows(rec, pf.codes.data(), width, height, (uint8_t)qp, 64 * r, y1);
    }
    if (r > 0) finish(r - 1);
  }
  finish(rows - 1);
}

}  // namespace vuro
