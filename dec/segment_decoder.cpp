// Segments decoded one after the other as one video: one decoder context
// per segment, opened when its first bytes arrive and closed once its
// pictures are out, so memory holds only the segments not yet delivered.
#include <deque>
#include <new>
#include <string>

#include "dec/decoder_context.h"
#include "vuro/segments.h"

// Data goes in at the back of the queue and pictures come out at the front. Only the back segment
// can still be open for data, because open_segment() adds a new one only once the back has ended.
// The queue owns its decoders through raw pointers, so each must be closed before its entry goes.
struct vuro_segment_decoder {
  struct segment {
    vuro_decoder* dec = nullptr;
    // -1 leaves the picture count unchecked, apart from the rule that a segment gives at least
    // one.
    int64_t expected = -1;
    bool ended = false;
  };
  vuro_decoder_settings settings{};
  std::deque<segment> queue;
  bool end = false;
  // Sticky: once nonzero, sending, ending and receiving all return it without touching the queue.
  int failure = 0;
  std::string error;
  int index = 0;           // segment at the front of the queue
  int64_t delivered = 0;   // pictures of the front segment so far
  int64_t offset = 0;      // pictures of the segments before it
  int width = 0, height = 0;
  // Kept apart from index, which moves on when a segment is retired, even if no picture of the
  // next one is ready.
  int last_segment = -1;   // of the last picture delivered

  ~vuro_segment_decoder() {
    for (segment& s : queue) vuro_decoder_close(&s.dec);
  }

  // Names the front segment, so it suits errors met while receiving, not those of data sent to the
  // back.
  int fail(int code, const std::string& text) {
    failure = code;
    error = "segment " + std::to_string(index) + ": " + text;
    return code;
  }
  int receive(vuro_picture* picture);
  // The segment that takes data now.
  int open_segment() {
    if (!queue.empty() && !queue.back().ended) return VURO_OK;
    segment s;
    const int rc = vuro_decoder_open(&s.dec, &settings);
    if (rc != VURO_OK) return rc;
    queue.push_back(s);
    return VURO_OK;
  }
};

int vuro_segment_decoder_open(vuro_segment_decoder** decoder, const vuro_decoder_settings* settings) {
  return vuro::open_decoder_context(decoder, settings);
}

void vuro_segment_decoder_close(vuro_segment_decoder** decoder) {
  if (!decoder) return;
  delete *decoder;
  *decoder = nullptr;
}

namespace {

// No exception leaves the API: the only ones here are allocation failures.
template <typename F>
int guarded(vuro_segment_decoder* d, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    d->failure = VURO_ERROR_NOMEM;
    // Cleared rather than filled, as building a message could allocate again.
    d->error.clear();
    return VURO_ERROR_NOMEM;
  }
}

}  // namespace

int vuro_segment_decoder_send_data(vuro_segment_decoder* d, const uint8_t* data, size_t size) {
  if (!d || (!data && size)) return VURO_ERROR_INVALID_ARG;
  if (d->failure) return d->failure;
  if (d->end) return VURO_ERROR_STATE;
  int rc = guarded(d, [&] { return d->open_segment(); });
  if (rc != VURO_OK) return rc;
  rc = vuro_decoder_send_data(d->queue.back().dec, data, size);
  // The failing segment is the back one: with index 2 and three queued, that is segment 4. failure
  // stays unset here.
  if (rc != VURO_OK)
    d->error = "segment " + std::to_string(d->index + (int)d->queue.size() - 1) + ": " +
               vuro_decoder_last_error(d->queue.back().dec);
  return rc;
}

int vuro_segment_decoder_end_segment(vuro_segment_decoder* d, int64_t frames) {
  if (!d || frames < -1 || frames == 0) return VURO_ERROR_INVALID_ARG;
  if (d->failure) return d->failure;
  if (d->end) return VURO_ERROR_STATE;
  // A segment without bytes still counts: its decode fails in its turn.
  int rc = guarded(d, [&] { return d->open_segment(); });
  if (rc != VURO_OK) return rc;
  vuro_segment_decoder::segment& s = d->queue.back();
  s.expected = frames;
  // From here on, the next data opens a new segment.
  s.ended = true;
  return vuro_decoder_send_end(s.dec);
}

int vuro_segment_decoder_send_end(vuro_segment_decoder* d) {
  if (!d) return VURO_ERROR_INVALID_ARG;
  if (d->failure) return d->failure;
  if (d->end) return VURO_OK;
  // A last segment left open is ended with an unknown count; if that fails, end stays false.
  if (!d->queue.empty() && !d->queue.back().ended) {
    const int rc = vuro_segment_decoder_end_segment(d, -1);
    if (rc != VURO_OK) return rc;
  }
  d->end = true;
  return VURO_OK;
}

int vuro_segment_decoder_receive_picture(vuro_segment_decoder* d, vuro_picture* picture) {
  if (!d || !picture) return VURO_ERROR_INVALID_ARG;
  if (d->failure) return d->failure;
  return guarded(d, [&] { return d->receive(picture); });
}

// Each pass returns or retires the finished front segment and tries the next, so one call can
// cross several segment ends.
int vuro_segment_decoder::receive(vuro_picture* picture) {
  vuro_segment_decoder* d = this;
  for (;;) {
    if (d->queue.empty()) return d->end ? VURO_ERROR_EOF : VURO_ERROR_AGAIN;
    vuro_segment_decoder::segment& s = d->queue.front();
    const int rc = vuro_decoder_receive_picture(s.dec, picture);
    // Later segments may have pictures ready, but order requires the front one to finish first.
    if (rc == VURO_ERROR_AGAIN) return rc;
    if (rc == VURO_OK) {
      // Tested before counting: with 3 expected and 3 delivered, a fourth picture fails.
      if (s.expected >= 0 && d->delivered >= s.expected)
        return d->fail(VURO_ERROR_INVALID_DATA,
                       "more pictures than the " + std::to_string(s.expected) + " expected");
      // True only for the first picture of the whole video, since a segment is retired only after
      // delivering at least one, which makes offset positive.
      if (d->offset == 0 && d->delivered == 0) {
        d->width = picture->width;
        d->height = picture->height;
      } else if (picture->width != d->width || picture->height != d->height) {
        return d->fail(VURO_ERROR_INVALID_DATA,
                       "pictures of " + std::to_string(picture->width) + "x" +
                           std::to_string(picture->height) + ", the first segment's are " +
                           std::to_string(d->width) + "x" + std::to_string(d->height));
      }
      // After a first segment of 30 pictures, number 5 of the second becomes 35.
      picture->display_num += d->offset;
      d->delivered++;
      d->last_segment = d->index;
      return VURO_OK;
    }
    if (rc != VURO_ERROR_EOF) return d->fail(rc, vuro_decoder_last_error(s.dec));
    // The front decoder is drained, so its count is final and can be compared.
    if (d->delivered == 0 || (s.expected >= 0 && d->delivered != s.expected))
      return d->fail(VURO_ERROR_INVALID_DATA,
                     "decoded to " + std::to_string(d->delivered) + " pictures, expected " +
                         (s.expected >= 0 ? std::to_string(s.expected) : std::string("at least 1")));
    d->offset += d->delivered;
    d->delivered = 0;
    d->index++;
    // s refers to the front entry, so the decoder is closed before pop_front() destroys it.
    vuro_decoder_close(&s.dec);
    d->queue.pop_front();
  }
}

// -1 until a picture has been delivered.
int vuro_segment_decoder_segment(const vuro_segment_decoder* d) { return d ? d->last_segment : -1; }

const char* vuro_segment_decoder_last_error(const vuro_segment_decoder* d) {
  return d ? d->error.c_str() : "no context";
}
