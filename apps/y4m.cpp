#include "apps/y4m.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/app_common.h"
#include "apps/enc_options.h"

namespace vuro {

namespace {

bool is_420_8bit(const std::string& colour) {
  return colour == "420jpeg" || colour == "420paldv" || colour == "420mpeg2" || colour == "420";
}

unsigned tag_number(const std::string& tag) {
  return (unsigned)(int)std::strtol(tag.c_str() + 1, nullptr, 10);
}

}  // namespace

y4m_status_t parse_y4m_header(const uint8_t* buf, size_t len, y4m_header_t* hdr) {
  *hdr = y4m_header_t{};
  if (len < 10 || std::memcmp(buf, "YUV4MPEG2 ", 10) != 0) return Y4M_NOT_Y4M;
  size_t p = 10;
  size_t e = p;
  for (;;) {
    e = p;
    while (e < len && buf[e] != ' ' && buf[e] != '\n') e++;
    std::string tag(reinterpret_cast<const char*>(buf) + p, e - p);
    if (!tag.empty()) {
      switch (tag[0]) {
        case 'W':
          hdr->has_width = 1;
          hdr->width = tag_number(tag);
          break;
        case 'H':
          hdr->has_height = 1;
          hdr->height = tag_number(tag);
          break;
        case 'F': {
          char* end = nullptr;
          long num = std::strtol(tag.c_str() + 1, &end, 10);
          long den = *end == ':' ? std::strtol(end + 1, nullptr, 10) : 0;
          hdr->has_rate = 1;
          // A zero or negative ratio leaves a rate that the checks reject.
          if (num > 0 && den > 0 && num <= INT32_MAX && den <= INT32_MAX) {
            hdr->rate_num = (int)num;
            hdr->rate_den = (int)den;
            hdr->frame_rate = (float)((double)num / (double)den);
          }
          break;
        }
        case 'I':
          if (tag.size() < 2 || tag[1] != 'p') return Y4M_INTERLACED;
          break;
        case 'C':
          if (!is_420_8bit(tag.substr(1))) return Y4M_UNSUPPORTED;
          break;
        default:
          break;
      }
    }
    if (e >= len || buf[e] == '\n') break;
    p = e + 1;
  }
  // The header's line end and the first frame marker, which may carry
  // parameters, must lie within the bytes read.
  if (e + 7 > len || std::memcmp(buf + e, "\nFRAME", 6) != 0 ||
      (buf[e + 6] != '\n' && buf[e + 6] != ' '))
    return Y4M_CORRUPT;
  hdr->header_len = (unsigned)(e + 1);
  return Y4M_OK;
}

int probe_y4m(app_params* params) {
  // Standard input is probed by the program, which keeps the bytes.
  if (params->infilestr == "-") return 0;
  FILE* f = std::fopen(params->infilestr.c_str(), "rb");
  if (!f) return 0;
  uint8_t buf[Y4M_PROBE_BYTES] = {};
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return probe_y4m_bytes(params, buf, n);
}

int probe_y4m_bytes(app_params* params, const uint8_t* buf, size_t n) {
  // The scan stops at the first zero byte, as the probe's text buffer does.
  size_t len = n < 255 ? n : 255;
  const void* nul = std::memchr(buf, 0, len);
  if (nul) len = (size_t)(static_cast<const uint8_t*>(nul) - buf);
  y4m_header_t hdr;
  switch (parse_y4m_header(buf, len, &hdr)) {
    case Y4M_NOT_Y4M:
      return 0;
    case Y4M_INTERLACED:
      std::fprintf(stderr, "Only progressive input supported\n");
      return -1;
    case Y4M_CORRUPT:
      std::fprintf(stderr, "Corrupt Y4M file\n");
      return -1;
    case Y4M_UNSUPPORTED:
      std::fprintf(stderr, "Only 8-bit 4:2:0 YUV4MPEG2 input supported\n");
      return -1;
    case Y4M_OK:
      break;
  }
  // The option defaults are no guess at the size of a video.
  if (!hdr.has_width || !hdr.has_height) {
    std::fprintf(stderr, "Corrupt Y4M file: no W or H in the header\n");
    return -1;
  }
  if (hdr.has_width) params->width = hdr.width;
  if (hdr.has_height) params->height = hdr.height;
  if (hdr.has_rate) {
    params->frame_rate = hdr.frame_rate;
    params->frame_rate_num = hdr.rate_num;
    params->frame_rate_den = hdr.rate_den;
  }
  params->y4m_input = 1;
  params->file_headerlen = hdr.header_len;
  params->frame_headerlen = 6;
  return 0;
}

}  // namespace vuro
