// Segment lists: the text file that joins the independent streams of a
// segment-parallel encode into one video. The format:
//
//   vuro-segments 1                 first line: the name and version
//   frame-rate 30000:1001           the source's frame rate
//   seg0000.bit 0 9                 one line per segment, in display order:
//   joined.bit 9 9 4711 2026          stream file, first frame, frame count,
//                                     and optionally byte offset and length
//                                     of the segment inside the file
//
// Fields are separated by spaces or tabs; blank lines and lines starting
// with '#' are ignored. Relative paths are taken from the list's folder.
// Each first frame is the sum of the counts before it.
#ifndef VURO_APPS_SEGMENT_LIST_H
#define VURO_APPS_SEGMENT_LIST_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/frame_writer.h"

namespace vuro {

struct segment_entry {
  std::string path;     // as resolved against the list's folder
  int64_t first = 0;
  int64_t count = 0;
  int64_t offset = 0;
  int64_t length = -1;  // -1: to the end of the file
  int line = 0;
};

struct segment_list {
  int fps_num = 25;
  int fps_den = 1;
  std::vector<segment_entry> segments;
};

// The first line that marks a segment list.
extern const char segment_list_magic[];

// Whether the file starts like a segment list (a stream never does: its
// first bytes are a binary header).
bool is_segment_list_file(const char* path);

// Reads and checks a list; a fault throws app_error naming the list's line.
segment_list read_segment_list(const std::string& path);
segment_list parse_segment_list(const std::string& text, const std::string& folder);

// Decodes the segments as one video into out (frames in display order),
// with one report line per segment; returns the frames decoded.
int64_t decode_segment_list(const segment_list& list, frame_writer_t* out, FILE* report,
                            unsigned cpu_mask = VURO_CPU_ALL, int threads = 1);

}  // namespace vuro

#endif
