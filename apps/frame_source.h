// The encoder's input frames: from a file, where each frame is read at its
// position, or from a stream such as a pipe, which is read once from front
// to back and whose recent frames are kept in memory, because the schedule
// codes the frames of a group out of display order.
#ifndef VURO_APPS_FRAME_SOURCE_H
#define VURO_APPS_FRAME_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/app_common.h"
#include "apps/y4m.h"

namespace vuro {

struct app_params;

struct frame_source_t {
  FILE* file = nullptr;  // not owned
  bool stream = false;
  const app_params* params = nullptr;
  int width = 0;
  int height = 0;
  uint64_t frame_size = 0;
  uint64_t file_headerlen = 0;
  uint64_t frame_headerlen = 0;
  bool y4m = false;

  // A file.
  uint64_t file_size = 0;
  y4m_frame_index_t y4m_index;

  // A stream.
  std::vector<uint8_t> prefix;  // read by the probe, delivered first
  size_t prefix_pos = 0;
  bool header_passed = false;
  std::vector<uint8_t> ring;  // the last ring_frames frames that arrived
  int ring_frames = 0;
  int64_t arrived = 0;  // frames 0 .. arrived - 1 have been read whole
  bool ended = false;
  std::string error;  // why the stream ended inside a frame, if it did
};

// A file that can be read at any position; measures its size.
void open_file_source(frame_source_t* src, FILE* f);

// A stream: reads the bytes of the YUV4MPEG2 probe from f and applies the
// probe to params. Returns -1 after printing a message, as the probe does.
int open_stream_source(frame_source_t* src, FILE* f, app_params* params);

// Takes the picture size and header lengths from the checked parameters;
// a stream keeps 2 x sub_gop frames, enough for a group and the frames read
// ahead for the group condition.
void start_frame_source(frame_source_t* src, const app_params* params);

// Whether the input holds frames 0 to last_frame. A file answers from its
// size, header lengths included; a stream reads up to that frame. A stream
// that ends at a frame boundary answers false; one that ends inside a frame
// or breaks a frame marker answers false with the message in error.
bool frames_available(frame_source_t* src, int64_t last_frame);

// Reads frame frame_num into the unpadded frame orig. From a stream it must
// be one of the last ring_frames frames that arrived.
void read_source_frame(frame_source_t* src, int frame_num, app_frame_t* orig);

}  // namespace vuro

#endif
