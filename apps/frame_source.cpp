#include "apps/frame_source.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "apps/app_common.h"
#include "apps/enc_options.h"
#include "apps/file64.h"

namespace vuro {

namespace {

// Probe bytes first, then the input itself.
size_t source_read(frame_source_t* src, uint8_t* dst, size_t n) {
  size_t got = 0;
  if (src->prefix_pos < src->prefix.size()) {
    got = std::min(n, src->prefix.size() - src->prefix_pos);
    std::memcpy(dst, src->prefix.data() + src->prefix_pos, got);
    src->prefix_pos += got;
  }
  if (got < n) got += std::fread(dst + got, 1, n - got, src->file);
  src->pos += got;
  return got;
}

// Passes over n bytes; a file seeks, as far as its end.
uint64_t source_skip(frame_source_t* src, uint64_t n) {
  if (!src->stream) {
    const uint64_t room = src->file_size > src->pos ? src->file_size - src->pos : 0;
    const uint64_t step = std::min(n, room);
    if (seek64(src->file, src->pos + step) != 0) return 0;
    src->pos += step;
    return step;
  }
  uint8_t buf[4096];
  uint64_t done = 0;
  while (done < n) {
    size_t want = (size_t)std::min<uint64_t>(sizeof buf, n - done);
    size_t got = source_read(src, buf, want);
    done += got;
    if (got < want) break;
  }
  return done;
}

// The marker line before a YUV4MPEG2 frame: "FRAME", then a line end or
// parameters of any length up to one. Returns 1 for a marker, 0 at the end
// of the input, -1 for an end inside the line and -2 for anything else.
int read_frame_marker(frame_source_t* src) {
  char head[6];
  size_t n = 0;
  for (;;) {
    uint8_t c;
    if (source_read(src, &c, 1) != 1) return n == 0 ? 0 : -1;
    if (n < sizeof head) head[n] = (char)c;
    n++;
    if (n <= sizeof head && (n == sizeof head || c == '\n')) {
      bool ok = n == sizeof head && std::memcmp(head, "FRAME", 5) == 0 && (head[5] == '\n' || head[5] == ' ');
      if (!ok) return -2;
      if (head[5] == '\n') return 1;
    } else if (c == '\n') {
      return 1;
    }
  }
}

std::string partial_frame_error(uint64_t got, uint64_t ysize, int64_t frame) {
  const char* plane = got < ysize ? "Y" : got < ysize + ysize / 4 ? "U" : "V";
  return std::string("Error reading ") + plane + " from file (frame " + std::to_string(frame) +
         " of the input is incomplete)";
}

// Reads the next frame of the input into the ring, or passes over it when
// it lies before the first frame to code; false at the end.
bool read_next_frame(frame_source_t* src) {
  if (src->ended) return false;
  src->ended = true;  // until the frame is complete
  const uint64_t ysize = (uint64_t)src->width * (uint64_t)src->height;
  const int64_t frame = src->arrived;
  if (!src->header_passed) {
    uint64_t got = source_skip(src, src->file_headerlen);
    if (got < src->file_headerlen) {
      if (got > 0) src->error = partial_frame_error(0, ysize, frame);
      return false;
    }
    src->header_passed = true;
  }
  // Whether this frame has begun: an end before its first byte is the
  // end of the input, an end after it is a partial frame.
  bool begun = false;
  if (src->y4m) {
    int marker = read_frame_marker(src);
    if (marker == 0) return false;
    if (marker == -1) {
      src->error = partial_frame_error(0, ysize, frame);
      return false;
    }
    if (marker < 0) {
      src->error = "Corrupt Y4M file: no FRAME marker before frame " + std::to_string(frame);
      return false;
    }
    begun = true;
  } else if (src->frame_headerlen > 0) {
    uint64_t got = source_skip(src, src->frame_headerlen);
    if (got == 0) return false;
    if (got < src->frame_headerlen) {
      src->error = partial_frame_error(0, ysize, frame);
      return false;
    }
    begun = true;
  }
  uint64_t got;
  if (frame < src->first_frame) {
    got = source_skip(src, src->frame_size);
  } else {
    std::vector<uint8_t>& slot = src->ring[(size_t)(frame % src->ring_frames)];
    slot.resize((size_t)src->frame_size);
    got = source_read(src, slot.data(), (size_t)src->frame_size);
  }
  if (got < src->frame_size) {
    if (got > 0 || begun) src->error = partial_frame_error(got, ysize, frame);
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
  src->width = (int)params->width;
  src->height = (int)params->height;
  const uint64_t ysize = (uint64_t)src->width * (uint64_t)src->height;
  src->frame_size = ysize + 2 * (ysize / 4);
  src->file_headerlen = params->file_headerlen;
  src->frame_headerlen = params->frame_headerlen;
  src->y4m = params->y4m_input != 0;
  src->first_frame = params->skip;
  // Slots are filled as frames arrive, so a short input takes no more.
  src->ring_frames = 2 * std::max(1, params->num_reorder_pics + 1);
  src->ring.assign((size_t)src->ring_frames, {});
}

bool frames_available(frame_source_t* src, int64_t last_frame) {
  while (src->arrived <= last_frame) {
    if (!read_next_frame(src)) return false;
  }
  return true;
}

void read_source_frame(frame_source_t* src, int frame_num, app_frame_t* orig) {
  if (frame_num < src->first_frame || frame_num >= src->arrived || frame_num < src->arrived - src->ring_frames)
    app_fatal("Input frame " + std::to_string(frame_num) + " is not in memory.");
  const std::vector<uint8_t>& slot = src->ring[(size_t)(frame_num % src->ring_frames)];
  std::memcpy(orig->data.data(), slot.data(), slot.size());
}

source_reader_t::~source_reader_t() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void source_reader_t::start(int64_t last_frame) {
  if (!thread_.joinable() && !inline_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  want_ = last_frame;
  pending_ = true;
  wake_.notify_all();
}

bool source_reader_t::wait() {
  if (inline_) {
    pending_ = false;
    return frames_available(src_, want_);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return !pending_; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return answer_;
}

void source_reader_t::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || pending_; });
    if (stop_) return;
    const int64_t want = want_;
    lock.unlock();
    bool answer = false;
    std::exception_ptr error;
    try {
      answer = frames_available(src_, want);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    answer_ = answer;
    error_ = error;
    pending_ = false;
    done_.notify_all();
  }
}

}  // namespace vuro
