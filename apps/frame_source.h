// The encoder's input frames, from a file or from a stream such as a pipe:
// both are read once from front to back, frame by frame, and the recent
// frames are kept in memory, because the schedule codes the frames of a
// group out of display order.
#ifndef VURO_APPS_FRAME_SOURCE_H
#define VURO_APPS_FRAME_SOURCE_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/app_common.h"
#include "apps/y4m.h"

namespace vuro {

struct app_params;

struct frame_source_t {
  FILE* file = nullptr;  // not owned
  bool stream = false;   // read once from front to back; a file may seek
  int width = 0;
  int height = 0;
  uint64_t frame_size = 0;
  uint64_t file_headerlen = 0;
  uint64_t frame_headerlen = 0;
  bool y4m = false;
  int64_t first_frame = 0;  // frames before it are passed over (-skip)

  uint64_t file_size = 0;  // of a file
  uint64_t pos = 0;        // bytes of the input passed so far
  std::vector<uint8_t> prefix;  // read by the probe of a stream, delivered first
  size_t prefix_pos = 0;
  bool header_passed = false;
  std::vector<std::vector<uint8_t>> ring;  // the last ring_frames frames that arrived
  int ring_frames = 0;
  int64_t arrived = 0;  // frames 0 .. arrived - 1 have been read whole
  bool ended = false;
  std::string error;  // why the input ended inside a frame, if it did
};

// A file; measures its size, so that frames before -skip are passed over
// by seeking.
void open_file_source(frame_source_t* src, FILE* f);

// A stream: reads the bytes of the YUV4MPEG2 probe from f and applies the
// probe to params. Returns -1 after printing a message, as the probe does.
int open_stream_source(frame_source_t* src, FILE* f, app_params* params);

// Takes the picture size, header lengths and first frame from the checked
// parameters; keeps 2 x sub_gop frames, enough for a group and the frames
// read ahead for the group condition.
void start_frame_source(frame_source_t* src, const app_params* params);

// Whether the input holds frames 0 to last_frame; reads up to that frame.
// Files and streams follow one rule: each frame is found by reading its
// marker line, if any, and its bytes. An input that ends at a frame
// boundary answers false; one that ends inside a frame or breaks a frame
// marker answers false with the message in error.
bool frames_available(frame_source_t* src, int64_t last_frame);

// Reads frame frame_num into the unpadded frame orig. It must be one of the
// last ring_frames frames that arrived.
void read_source_frame(frame_source_t* src, int frame_num, app_frame_t* orig);

// Reads the input ahead on a thread of its own, kept for the run: while
// the encoder codes one frame, the next is read into the ring (the frame
// in hand was copied out of it already). Nothing else may use the source
// between start() and wait(). A file only: a pipe that stalls would keep
// the program from ending on an error.
class source_reader_t {
 public:
  explicit source_reader_t(frame_source_t* src) : src_(src) {}
  ~source_reader_t();
  source_reader_t(const source_reader_t&) = delete;
  source_reader_t& operator=(const source_reader_t&) = delete;

  // Starts frames_available(src, last_frame); when no thread can be
  // started, wait() reads instead.
  void start(int64_t last_frame);
  // The answer of frames_available for the frame last started (a failure
  // to read is passed on); frames_available(src, that frame) answers the
  // same afterwards.
  bool wait();

 private:
  void run();

  frame_source_t* src_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  int64_t want_ = -1;
  bool pending_ = false, answer_ = false, stop_ = false, inline_ = false;
  std::exception_ptr error_;
};

}  // namespace vuro

#endif
