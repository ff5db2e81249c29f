#include "apps/frame_source.h"

#include <cstring>

#include "apps/app_common.h"
#include "apps/enc_app.h"
#include "apps/file64.h"
#include "apps/enc_options.h"

namespace vuro {

namespace {

// Probe bytes first, then the stream itself.
size_t stream_read(frame_source_t* src, uint8_t* dst, size_t n) {
  size_t got = 0;
  if (src->prefix_pos < src->prefix.size()) {
    got = std::min(n, src->prefix.size() - src->prefix_pos);
    std::memcpy(dst, src->prefix.data() + src->prefix_pos, got);
    src->prefix_pos += got;
  }
  if (got < n) got += std::fread(dst + got, 1, n - got, src->file);
  return got;
}

size_t stream_skip(frame_source_t* src, uint64_t n) {
  uint8_t buf[4096];
  uint64_t done = 0;
  while (done < n) {
    size_t want = (size_t)std::min<uint64_t>(sizeof buf, n - done);
    size_t got = stream_read(src, buf, want);
    done += got;
    if (got < want) break;
  }
  return (size_t)done;
}

// The marker line before a YUV4MPEG2 frame: "FRAME", then a line end or
// parameters up to one. Returns the bytes read, 0 at the end of the stream,
// -1 for an end inside the line and -2 for anything else.
int read_frame_marker(frame_source_t* src) {
  char line[256];
  int n = 0;
  for (;;) {
    uint8_t c;
    if (stream_read(src, &c, 1) != 1) return n == 0 ? 0 : -1;
    line[n++] = (char)c;
    if (c == '\n') break;
    if (n == (int)sizeof line) return -2;
  }
  bool ok = n >= 6 && std::memcmp(line, "FRAME", 5) == 0 && (line[5] == '\n' || line[5] == ' ');
  return ok ? n : -2;
}

const char* plane_read_error(uint64_t got, uint64_t ysize) {
  if (got < ysize) return "Error reading Y from file";
  if (got < ysize + ysize / 4) return "Error reading U from file";
  return "Error reading V from file";
}

// Reads the next frame of a stream into the ring; false at the end.
bool read_next_frame(frame_source_t* src) {
  if (src->ended) return false;
  src->ended = true;  // until the frame is complete
  const uint64_t ysize = (uint64_t)src->width * (uint64_t)src->height;
  if (!src->header_passed) {
    size_t got = stream_skip(src, src->file_headerlen);
    if (got < src->file_headerlen) {
      if (got > 0) src->error = "Error reading Y from file";
      return false;
    }
    src->header_passed = true;
  }
  // Whether this frame has begun: an end before its first byte is the
  // end of the input, an end after it is a short read.
  bool begun = false;
  if (src->y4m) {
    int marker = read_frame_marker(src);
    if (marker == -1) {
      src->error = "Error reading Y from file";
      return false;
    }
    if (marker < 0) {
      src->error = "Corrupt Y4M file: no FRAME marker before frame " + std::to_string(src->arrived);
      return false;
    }
    if (marker == 0) return false;
    begun = true;
  } else if (src->frame_headerlen > 0) {
    size_t got = stream_skip(src, src->frame_headerlen);
    if (got == 0) return false;
    if (got < src->frame_headerlen) {
      src->error = "Error reading Y from file";
      return false;
    }
    begun = true;
  }
  uint8_t* slot = src->ring.data() + (size_t)(src->arrived % src->ring_frames) * src->frame_size;
  size_t got = stream_read(src, slot, (size_t)src->frame_size);
  if (got < src->frame_size) {
    if (got > 0 || begun) src->error = plane_read_error(got, ysize);
    return false;
  }
  src->arrived++;
  src->ended = false;
  return true;
}

}  // namespace

void open_file_source(frame_source_t* src, FILE* f) {
  src->file = f;
  src->stream = false;
  src->file_size = file_size64(f);
}

int open_stream_source(frame_source_t* src, FILE* f, app_params* params) {
  src->file = f;
  src->stream = true;
  src->prefix.resize(Y4M_PROBE_BYTES);
  src->prefix.resize(std::fread(src->prefix.data(), 1, Y4M_PROBE_BYTES, f));
  src->prefix_pos = 0;
  return probe_y4m_bytes(params, src->prefix.data(), src->prefix.size());
}

void start_frame_source(frame_source_t* src, const app_params* params) {
  src->params = params;
  src->width = (int)params->width;
  src->height = (int)params->height;
  const uint64_t ysize = (uint64_t)src->width * (uint64_t)src->height;
  src->frame_size = ysize + 2 * (ysize / 4);
  src->file_headerlen = params->file_headerlen;
  src->frame_headerlen = params->frame_headerlen;
  src->y4m = params->y4m_input != 0;
  src->y4m_index.first_marker = params->file_headerlen;
  src->y4m_index.frame_size = src->frame_size;
  if (src->stream) {
    src->ring_frames = 2 * std::max(1, params->num_reorder_pics + 1);
    src->ring.assign((size_t)src->ring_frames * src->frame_size, 0);
  }
}

bool frames_available(frame_source_t* src, int64_t last_frame) {
  if (!src->stream) {
    const uint64_t stride = src->frame_headerlen + src->frame_size;
    return src->file_headerlen + (uint64_t)(last_frame + 1) * stride <= src->file_size;
  }
  while (src->arrived <= last_frame) {
    if (!read_next_frame(src)) return false;
  }
  return true;
}

void read_source_frame(frame_source_t* src, int frame_num, app_frame_t* orig) {
  const int width = src->width, height = src->height;
  if (!src->stream) {
    uint64_t pos = src->y4m ? y4m_frame_data_pos(src->file, &src->y4m_index, frame_num)
                            : raw_frame_data_pos(src->params, src->frame_size, frame_num);
    if (seek64(src->file, pos) != 0) app_fatal("Error reading Y from file");
    read_picture(orig, src->file);
    return;
  }
  if (frame_num < 0 || frame_num >= src->arrived || frame_num < src->arrived - src->ring_frames)
    app_fatal("Input frame " + std::to_string(frame_num) + " is not in memory.");
  const uint8_t* slot = src->ring.data() + (size_t)(frame_num % src->ring_frames) * src->frame_size;
  const size_t ysize = (size_t)width * (size_t)height, csize = ysize / 4;
  std::memcpy(orig->data.data(), slot, ysize + 2 * csize);
}

}  // namespace vuro
