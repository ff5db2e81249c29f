// YUV4MPEG2 input: probing of the stream header (the frame markers are
// read with the frames, by the frame source).
#ifndef VURO_APPS_Y4M_H
#define VURO_APPS_Y4M_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vuro {

struct app_params;

enum y4m_status_t : int {
  Y4M_OK = 0,
  Y4M_NOT_Y4M,      // no signature: raw planar video
  Y4M_INTERLACED,   // "Only progressive input supported"
  Y4M_CORRUPT,      // "Corrupt Y4M file"
  Y4M_UNSUPPORTED,  // colour space other than 8-bit 4:2:0
};

struct y4m_header_t {
  int has_width = 0;
  int has_height = 0;
  int has_rate = 0;
  unsigned width = 0;
  unsigned height = 0;
  int rate_num = 0;
  int rate_den = 0;
  float frame_rate = 0;
  unsigned header_len = 0;  // header line including its line end
};

// Parses the first bytes of a file (the probe looks at 255 of them).
y4m_status_t parse_y4m_header(const uint8_t* buf, size_t len, y4m_header_t* hdr);

// Opens params->infilestr and, for a YUV4MPEG2 file, overrides the picture
// size, the frame rate and the header lengths. A file that cannot be
// opened is left to the caller. Returns -1 after printing a message to
// standard error.
int probe_y4m(app_params* params);

// Bytes that probe_y4m reads from the start of the input.
constexpr size_t Y4M_PROBE_BYTES = 256;

// The probe on the first n bytes of the input, for inputs that cannot be
// reopened (standard input).
int probe_y4m_bytes(app_params* params, const uint8_t* buf, size_t n);

}  // namespace vuro

#endif
