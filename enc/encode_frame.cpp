#include "enc/encode_frame.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/deblock.h"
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

// The superblocks of the frame on encoder_info->threads, with the stream,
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
// coded and deblocked (the filter reads one line into it). The CLPF flags are kept
// in clpf_flags for the caller to write.
// When next is given, the rows also become the reference next->ref on the
// way: the lane pads the lines that no filter will change any more into
// it, and threads with nothing else to do build next's search planes band
// by band as far as the padded lines reach (a band reads four lines below
// it; eight are asked for).
struct next_planes_t {
  yuv_frame_t* ref;
  search_planes_t* planes;
};

void code_rows_in_wavefront(encoder_info_t* encoder_info, std::vector<uint8_t>* clpf_flags,
                            const next_planes_t* next) {
  thread_pool_t* pool = encoder_info->threads;
  const int width = encoder_info->width, height = encoder_info->height;
  const int cols = (width + 63) / 64, rows = (height + 63) / 64;
  // The row's counter, which the thread of the row below watches while it
  // spins, on a cache line of its own: beside the stream's position, which
  // changes at every code written, each look would cost the row's writer a
  // cache miss.
  struct alignas(64) row_t {
    encoder_info_t info;
    stream_t stream;
    alignas(64) std::atomic<int> done{0};  // superblocks coded; written under the lock
    bool busy = false;
  };
  std::vector<row_t> row((size_t)rows);
  for (row_t& r : row) {
    r.info = *encoder_info;
    r.info.threads = nullptr;
    r.stream.bytesize = encoder_info->stream->bytesize;
    r.info.stream = &r.stream;
  }
  // Scratch of each thread: the prediction and search caches and the trial results.
  frame_scratch_t& scratch = *encoder_info->scratch;
  const bool want_search = encoder_info->search_cache != nullptr;
  scratch.reserve(pool->size());

  const frame_info_t& fi = encoder_info->frame_info;
  const bool deblocking = encoder_info->params->deblocking != 0;
  const int clpf_rows_total = clpf_takes_part(encoder_info) ? height / 64 : 0;
  std::vector<deblock_code_t>& codes = scratch.codes;
  if (deblocking) codes.resize((size_t)(width / 4) * (size_t)(height / 4));
  int first_row = 0;  // rows before it are done
  int deblocked = deblocking ? 0 : rows, clpf_done = 0;
  bool lane_busy = false;
  // Lines padded into next->ref, and next's plane bands (group-major
  // within a band) taken.
  int padded = 0, band_tasks = 0, bands_taken = 0;
  std::vector<int> groups;
  if (next) {
    for (int group = 0; group < search_planes_t::GROUPS; group++)
      if (next->planes->has_group(group)) groups.push_back(group);
    band_tasks = next->planes->bands() * (int)groups.size();
  } else {
    padded = height;
  }
  // Lines from the top that nothing will change any more (under the lock):
  // coded, past the reach of the deblocking still to come (a few lines
  // above its range; eight are kept back) and of CLPF.
  auto final_lines = [&] {
    int f = first_row == rows ? height : 64 * first_row;
    if (deblocked < rows) f = std::min(f, std::max(0, 64 * deblocked - 8));
    if (clpf_done < clpf_rows_total) f = std::min(f, 64 * clpf_done);
    return f;
  };
  // Band k may be built: the lines it reads are padded (the top margin
  // with the first lines).
  auto band_ready = [&](int k) {
    const int band = k / (int)groups.size();
    return padded == height || (padded > 0 && -PADDING_Y + 64 * band + 64 + 8 <= padded);
  };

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
  // The lane's next step (under the lock): 1 deblocks row deblocked, 2
  // runs CLPF on row clpf_done, 0 when neither may run yet.
  auto lane_step = [&] {
    if (padded < height && (final_lines() == height || final_lines() >= padded + 64)) return 3;
    if (deblocked < rows && (first_row >= deblocked + 2 || first_row == rows)) return 1;
    // Without deblocking the row below must be coded all the same: its
    // intra edge is this row's last line before the filter.
    const int below = std::min(clpf_done + 2, rows);
    if (clpf_done < clpf_rows_total && deblocked >= below && first_row >= below) return 2;
    return 0;
  };
  // Superblock row r may code its next superblock (under the lock).
  auto ready = [&](int r) {
    const int done = row[(size_t)r].done;
    return done < cols && (r == 0 || row[(size_t)r - 1].done >= std::min(done + 2, cols));
  };
  auto lane_work = [&](int step, int pad_to) {
    if (step == 3) {
      pad_reference_rows(next->ref, encoder_info->rec, padded, pad_to);
    } else if (step == 1) {
      const int y0 = 64 * deblocked, y1 = std::min(y0 + 64, height);
      deblock_codes(encoder_info->deblock_data, width, y0, y1, codes.data());
      deblock_rows(encoder_info->rec, codes.data(), width, height, fi.qp, y0, y1);
    } else {
      clpf_rows(encoder_info, clpf_done, clpf_done + 1, clpf_flags);
    }
  };
  pool->run([&](int t) {
    encoder_info_t mine = *encoder_info;
    scratch.take(&mine, t, want_search);
    std::unique_lock<std::mutex> lock(mutex);
    auto fail = [&] {
      lock.lock();
      failed = true;
      changed();
      progress.notify_all();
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
      if (changes.load(std::memory_order_relaxed) == seen) progress.wait(lock);
    };
    for (;;) {
      if (failed) return;
      while (first_row < rows && row[(size_t)first_row].done == cols) first_row++;
      // The filters first: they are the frame's last steps.
      if (!lane_busy && lane_step()) {
        lane_busy = true;
        for (int step; (step = lane_step()) != 0;) {
          // Padding goes to a multiple of 8 (of 2 for chroma), or the end.
          const int pad_to = final_lines() == height ? height : final_lines() & ~7;
          lock.unlock();
          try {
            lane_work(step, pad_to);
          } catch (...) {
            fail();
            throw;
          }
          lock.lock();
          changed();
          if (step == 3) {
            padded = pad_to;
            progress.notify_all();
          } else if (step == 1) {
            deblocked++;
          } else {
            clpf_done++;
          }
        }
        lane_busy = false;
        changed();
        progress.notify_all();
        continue;
      }
      // A band of next's planes when no superblock may start.
      auto band_step = [&] {
        if (bands_taken == band_tasks || !band_ready(bands_taken)) return false;
        const int k = bands_taken++;
        lock.unlock();
        try {
          next->planes->build_band(groups[(size_t)(k % (int)groups.size())], k / (int)groups.size());
        } catch (...) {
          fail();
          throw;
        }
        lock.lock();
        return true;
      };
      // Done, or only the lane's steps left, which its holder takes, and
      // the bands.
      if (first_row == rows) {
        if (band_step()) continue;
        if (bands_taken == band_tasks) return;
        idle_wait();  // for the lane's padding
        continue;
      }
      // Of the superblocks that may start, the one furthest behind the
      // wavefront's diagonal (superblock index + 2 x row): new rows start
      // early, so that the last rows of the frame do not run alone.
      int pick = -1;
      for (int r = first_row; r < rows; r++) {
        const row_t& w = row[(size_t)r];
        if (w.busy || w.done == cols) continue;
        if (!ready(r)) continue;
        if (pick < 0 || w.done + 2 * r < row[(size_t)pick].done + 2 * pick) pick = r;
      }
      if (pick < 0) {
        if (!band_step()) idle_wait();
        continue;
      }
      row_t& w = row[(size_t)pick];
      w.busy = true;
      // The thread stays on its row while the row may go on and the lane
      // has nothing to do, waking the others only when the row below may
      // start or go on.
      for (;;) {
        const int col = w.done;
        lock.unlock();
        try {
          w.info.pred_cache = mine.pred_cache;
          w.info.search_cache = mine.search_cache;
          code_superblock(&w.info, &scratch.results[(size_t)t], pick * 64, col * 64);
        } catch (...) {
          fail();
          throw;
        }
        lock.lock();
        w.done++;
        changed();
        const bool below = pick + 1 < rows && !row[(size_t)pick + 1].busy && ready(pick + 1);
        if (failed || w.done == cols || (!lane_busy && lane_step())) break;
        if (!ready(pick)) {
          // With nothing else to take, waiting awake for the row above
          // (usually a superblock's time from letting this row go on) costs
          // less than leaving the row and being woken for it.
          bool other = bands_taken < band_tasks && band_ready(bands_taken);
          for (int r = first_row; r < rows && !other; r++)
            other = r != pick && !row[(size_t)r].busy && ready(r);
          if (other) break;
          if (below) progress.notify_one();
          lock.unlock();
          const std::atomic<int>& above = row[(size_t)pick - 1].done;
          const int target = std::min(w.done.load() + 2, cols);
          const bool moved = spin_until(
              [&] { return above.load(std::memory_order_acquire) >= target || failed.load(); }, 200);
          lock.lock();
          if (!moved || failed || !ready(pick) || (!lane_busy && lane_step())) break;
          continue;
        }
        if (below) progress.notify_one();  // any waiter may take it
      }
      w.busy = false;
      changed();
      progress.notify_all();
    }
  });
  for (const row_t& r : row) append_bits(encoder_info->stream, &r.stream);
}

}  // namespace

void encode_frame(encoder_info_t* encoder_info) {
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

  // Interpolated planes of the frame's distinct references for the search,
  // unless they would take too much memory (the search then interpolates).
  // A reference whose planes are kept from an earlier frame has them
  // already; its content changes only below, where it is recycled.
  std::vector<search_planes_t> local;
  const bool pooled = encoder_info->search_planes != nullptr;
  std::vector<search_planes_t>& planes = pooled ? *encoder_info->search_planes : local;
  const uint64_t plane_bytes = 15ull * (uint64_t)(width + 2 * PADDING_Y) * (uint64_t)(height + 2 * PADDING_Y);
  if (fi.frame_type != I_FRAME && params->me_interpolate != 1 &&
      plane_bytes * (uint64_t)fi.num_ref <= MAX_SEARCH_PLANE_BYTES) {
    const yuv_frame_t* refs[17];
    int num_refs = 0;
    for (int r = 0; r < fi.num_ref; r++) {
      const yuv_frame_t* ref = encoder_info->ref[fi.ref_array[r]];
      bool seen = false;
      for (int i = 0; i < num_refs; i++) seen |= refs[i] == ref;
      if (!seen) refs[num_refs++] = ref;
    }
    auto in_use = [&](const yuv_frame_t* ref) {
      for (int i = 0; i < num_refs; i++)
        if (refs[i] == ref) return true;
      return false;
    };
    std::vector<size_t> built;
    for (int i = 0; i < num_refs; i++) {
      bool kept = false;
      for (const search_planes_t& p : planes) kept |= p.ref == refs[i];
      if (kept) continue;
      size_t slot = planes.size();
      for (size_t k = 0; k < planes.size(); k++)
        if (slot == planes.size() && !in_use(planes[k].ref)) slot = k;
      if (slot == planes.size()) planes.emplace_back();
      planes[slot].start_build(refs[i], params->me_interpolate >= 2);
      built.push_back(slot);
    }
    // Each band of each plane on its own: the threads share them out.
    if (encoder_info->threads && !built.empty()) {
      const int bands = planes[built[0]].bands(), per_ref = search_planes_t::GROUPS * bands;
      encoder_info->threads->parallel_for((int)built.size() * per_ref, [&](int k) {
        planes[built[(size_t)(k / per_ref)]].build_band(k % per_ref / bands, k % bands);
      });
    } else {
      for (size_t i : built)
        for (int group = 0; group < search_planes_t::GROUPS; group++)
          for (int band = 0; band < planes[i].bands(); band++) planes[i].build_band(group, band);
    }
  }
  encoder_info->search_planes = &planes;

  // The frame's inter predictions and, for the QP trials and the
  // bi-prediction passes, its motion searches, reachable from encoder_info
  // while it is coded.
  struct cache_scope_t {
    encoder_info_t* ei;
    cache_scope_t(encoder_info_t* e, bool search) : ei(e) {
      if (!ei->scratch) ei->scratch = std::make_shared<frame_scratch_t>();
      ei->scratch->reserve(1);
      ei->scratch->take(ei, 0, search);
    }
    ~cache_scope_t() { ei->pred_cache = nullptr, ei->search_cache = nullptr; }
  } cache_scope(encoder_info, fi.frame_type != I_FRAME && (params->max_delta_qp || params->enable_bipred));

  yuv_frame_t* oldest = encoder_info->ref[16];
  const bool wavefront = encoder_info->threads && encoder_info->threads->size() > 1 && height > 64;
  // With threads, the reconstruction becomes the reference that replaces
  // the oldest, with its search planes for the next frames, as the rows
  // are done (unless this frame reads the oldest, or the planes would take
  // too much memory). Planes hold exactly what the search would
  // interpolate, so which frames have them changes no decision.
  search_planes_t* next_slot = nullptr;
  if (wavefront && pooled && params->me_interpolate != 1 &&
      plane_bytes * (uint64_t)(params->max_num_ref + 1) <= MAX_SEARCH_PLANE_BYTES) {
    bool reads_oldest = false;
    for (int r = 0; r < fi.num_ref; r++) reads_oldest |= encoder_info->ref[fi.ref_array[r]] == oldest;
    if (!reads_oldest) {
      auto in_use = [&](const yuv_frame_t* ref) {
        for (int r = 0; r < fi.num_ref; r++)
          if (encoder_info->ref[fi.ref_array[r]] == ref) return true;
        return false;
      };
      size_t slot = planes.size();
      for (size_t k = 0; k < planes.size(); k++)
        if (slot == planes.size() && (planes[k].ref == oldest || !planes[k].ref || !in_use(planes[k].ref))) slot = k;
      if (slot == planes.size()) planes.emplace_back();
      next_slot = &planes[slot];
      next_slot->start_build(oldest, params->me_interpolate >= 2);
    }
  }

  if (wavefront) {
    std::vector<uint8_t> clpf_flags;
    const next_planes_t next = {oldest, next_slot};
    code_rows_in_wavefront(encoder_info, &clpf_flags, next_slot ? &next : nullptr);  // and the filters
    write_clpf_flags(stream, clpf_flags);
  } else {
    std::vector<sb_result_t>& results = encoder_info->scratch->results[0];
    for (int ypos = 0; ypos < height; ypos += 64)
      for (int xpos = 0; xpos < width; xpos += 64) code_superblock(encoder_info, &results, ypos, xpos);
    if (params->deblocking) {
      deblock_frame_y(encoder_info->rec, encoder_info->deblock_data, width, height, fi.qp);
      deblock_frame_uv(encoder_info->rec, encoder_info->deblock_data, width, height, chroma_qp[fi.qp]);
    }
    clpf_frame(encoder_info);  // decides, writes the flags and filters when the frame takes part
  }
  if (!pooled) encoder_info->search_planes = nullptr;

  for (search_planes_t& p : planes)
    if (p.ref == oldest && &p != next_slot) p.ref = nullptr;
  forget_reference(encoder_info->analysis.get(), oldest);
  for (int i = 16; i > 0; i--) encoder_info->ref[i] = encoder_info->ref[i - 1];
  encoder_info->ref[0] = oldest;
  if (next_slot)
    oldest->frame_num = encoder_info->rec->frame_num;  // padded already
  else
    create_reference_frame(oldest, encoder_info->rec);
}

}  // namespace vuro
