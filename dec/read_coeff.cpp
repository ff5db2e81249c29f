#include "dec/read_coeff.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/common_block.h"
#include "dec/getbits.h"
#include "dec/getvlc.h"

namespace vuro {

int find_index(int code, int maxrun, int type) {
  if (maxrun < 4) maxrun = 4;
  if (type) {
    if (code == 0) return -1;
    if (code <= 5) return code - 1;
  } else {
    if (code <= 1) return code;
    if (code == 2) return -1;
    if (code <= 5) return code - 1;
  }
  if (code == 6) return maxrun + 1;
  if (code == 7) return maxrun + 2;
  if (code <= maxrun + 3) return code - 3;
  return code - 1;
}

namespace {

// Row and column of each scan position of the N x N scan.
template <int N>
struct scan_rc_t {
  uint8_t r[N * N];
  uint8_t c[N * N];
  constexpr scan_rc_t() : r(), c() {
    constexpr zigzag_table_t<N> z{};
    for (int i = 0; i < N * N; i++) {
      r[z.v[i]] = (uint8_t)(i / N);
      c[z.v[i]] = (uint8_t)(i % N);
    }
  }
};
constexpr scan_rc_t<4> scan4{};
constexpr scan_rc_t<8> scan8{};
constexpr scan_rc_t<16> scan16{};

unsigned get_code_number(int size, int type, stream_dec_t* stream) {
  if (type && size <= 8) return get_vlc(10, stream);
  if (showbits(stream, 2) == 2) {
    flushbits(stream, 2);
    return 0;
  }
  return get_vlc(2, stream) - 1;
}

// The stream may carry any level; the array keeps its low 16 bits.
int16_t store_level(uint32_t level, uint32_t sign) {
  return (int16_t)(uint16_t)(sign ? 0u - level : level);
}

}  // namespace

void read_coeff(stream_dec_t* stream, int16_t* coeff, int size, int type) {
  std::memset(coeff, 0, sizeof(int16_t) * (size_t)size * (size_t)size);
  read_coeff_area(stream, coeff, size, type);
}

int read_coeff_area(stream_dec_t* stream, int16_t* coeff, int size, int type) {
  const int qsize = size < 16 ? size : 16;
  const int n = qsize * qsize;
  aligned_buf<int16_t, 256> scoeff;
  std::memset(scoeff.get(), 0, sizeof(scoeff.data));

  bool single_dc = false;
  if (type && getbits1(stream)) {
    scoeff[0] = getbits1(stream) ? -1 : 1;
    single_dc = true;
  }

  int pos = 0;
  bool level_mode = true;
  int vlc_adaptive = 0;
  while (!single_dc && pos < n) {
    if (level_mode) {
      uint32_t v = 1;
      while (v != 0 && pos < n) {
        v = get_vlc(type ? 0 : vlc_adaptive, stream);
        if (v) {
          scoeff[pos] = store_level(v, getbits1(stream));
          if (!type) vlc_adaptive = v > 3;
        } else {
          vlc_adaptive = 0;
        }
        pos++;
      }
      if (pos >= n) break;
    }
    const int maxrun = n - pos - 1;
    const unsigned cn = get_code_number(size, type, stream);
    // Code numbers past the table only arise in a damaged stream; capping
    // keeps the arithmetic defined.
    const int index = find_index(cn > (unsigned)INT_MAX ? INT_MAX : (int)cn, maxrun, type);
    if (index < 0) break;
    const int m1 = (maxrun < 4 ? 4 : maxrun) + 1;
    const int run = index % m1;
    pos += run;
    if (pos >= n) fatalerror("Coefficient run reaches past the end of the block.");
    uint32_t level = 1;
    uint32_t sign;
    if (index / m1 == 0) {
      sign = getbits1(stream);
    } else {
      const uint32_t v = get_vlc(0, stream);
      level = (v >> 1) + 2;
      sign = v & 1;
    }
    scoeff[pos++] = store_level(level, sign);
    level_mode = level > 1;
  }

  // Every level read lies before pos; the corner is cleared and they are
  // placed by their scan positions.
  const int end = single_dc ? 1 : pos;
  const uint8_t* rows = qsize == 4 ? scan4.r : (qsize == 8 ? scan8.r : scan16.r);
  const uint8_t* cols = qsize == 4 ? scan4.c : (qsize == 8 ? scan8.c : scan16.c);
  for (int r = 0; r < qsize; r++) std::memset(coeff + r * size, 0, sizeof(int16_t) * (size_t)qsize);
  int extent = 0;
  for (int p = 0; p < end; p++) {
    if (!scoeff[p]) continue;
    const int r = rows[p], c = cols[p];
    coeff[r * size + c] = scoeff[p];
    extent = std::max(extent, std::max(r, c) + 1);
  }
  return extent;
}

}  // namespace vuro
