// Frame encoding.
#ifndef VURO_ENC_ENCODE_FRAME_H
#define VURO_ENC_ENCODE_FRAME_H

#include <cstdint>
#include <memory>

#include "enc/enc_state.h"

namespace vuro {

// Codes the picture in encoder_info->orig as described by frame_info
// into the stream, leaves its reconstruction in rec and makes it the
// newest reference. lambda is set here.
void encode_frame(encoder_info_t* encoder_info);

// The same in steps, so that a frame may be coded beside the one before it
// (on the threads of a wavefront; frame_overlap). A job codes the frame
// described by ctx (references, frame_info, orig) into a stream of its own,
// with the reconstruction rec and the side information side.
struct frame_in_flight_t;
struct frame_in_flight_deleter {
  void operator()(frame_in_flight_t* job) const;
};
using frame_in_flight_ptr = std::unique_ptr<frame_in_flight_t, frame_in_flight_deleter>;

// The frame's start. When it will become a reference as its rows are done,
// ctx's references move on at once, so that the next frame can be started
// beside it. With prev (a frame started so, not yet complete) the frame
// runs beside prev: it reads what prev stores as prev makes it. Null when
// it cannot (then it is started later, without prev).
frame_in_flight_ptr start_frame_job(encoder_info_t* ctx, std::shared_ptr<frame_scratch_t>* scratch, yuv_frame_t* rec,
                              deblock_data_t* side, frame_in_flight_t* prev);
// Codes job until it is complete, with beside (null or started with job as
// prev) going on as far as it can.
void run_frame_jobs(frame_in_flight_t* job, frame_in_flight_t* beside);
// job (a frame left beside another by run_frame_jobs) goes on on the
// pool's threads until pause_frame_job, which returns once they have left
// it; the caller's thread is free meanwhile. A failure is kept for the
// next run_frame_jobs. Neither the pool nor the frame's state may be used
// in between.
void resume_frame_job(frame_in_flight_t* job);
void pause_frame_job(frame_in_flight_t* job);
bool frame_job_running(const frame_in_flight_t* job);
// After run_frame_jobs: the frame's bits go to ctx's stream; returns their number.
int64_t finish_frame_job(frame_in_flight_t* job, encoder_info_t* ctx);
const encoder_info_t& frame_job_info(const frame_in_flight_t* job);
// The references have moved on at the start: a frame may be started beside it.
bool frame_job_leads(const frame_in_flight_t* job);
// The frame's distinct references (at most 17).
int frame_job_references(const frame_in_flight_t* job, const yuv_frame_t** refs);

// Superblock QP: trial(q) for q from max(0, qp - max_delta_qp) up to qp;
// the first q of lowest cost wins, and qp when no cost is below 2^30.
template <typename Trial>
int search_superblock_qp(int qp, int max_delta_qp, Trial trial) {
  uint32_t min_cost = 1u << 30;
  int chosen = qp;
  for (int q = qp - max_delta_qp < 0 ? 0 : qp - max_delta_qp; q <= qp; q++) {
    uint32_t cost = trial(q);
    if (cost < min_cost) {
      min_cost = cost;
      chosen = q;
    }
  }
  return chosen;
}

}  // namespace vuro

#endif
