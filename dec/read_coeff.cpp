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

// Row, column and nonzero extent (the side of the top-left square that
// holds it) of each scan position of the N x N scan.
template <int N>
struct scan_rc_t {
  uint8_t r[N * N];
  uint8_t c[N * N];
  uint8_t ext[N * N];
  constexpr scan_rc_t() : r(), c(), ext() {
    constexpr zigzag_table_t<N> z{};
    for (int i = 0; i < N * N; i++) {
      r[z.v[i]] = (uint8_t)(i / N);
      c[z.v[i]] = (uint8_t)(i % N);
      ext[z.v[i]] = (uint8_t)((i / N > i % N ? i / N : i % N) + 1);
    }
  }
};
constexpr scan_rc_t<4> scan4{};
constexpr scan_rc_t<8> scan8{};
constexpr scan_rc_t<16> scan16{};

unsigned get_code_number(int size, int type, stream_dec_t* stream) {
  if (type && size <= 8) return get_vlc_10(stream);
  need_bits(stream, 2);
  if (peek_bits(stream, 2) == 2) {
    skip_bits(stream, 2);
    return 0;
  }
  return get_vlc_k(2, stream) - 1;
}

// The stream may carry any level; the array keeps its low 16 bits.
int16_t store_level(uint32_t level, uint32_t sign) {
  return (int16_t)(uint16_t)(sign ? 0u - level : level);
}

// Run and level class of a run-mode symbol index (index % m1, index / m1);
// past the second class only in a damaged stream.
inline void split_index(int index, int m1, int* run, int* cls) {
  if (index < m1) {
    *run = index;
    *cls = 0;
  } else if (index < 2 * m1) {
    *run = index - m1;
    *cls = 1;
  } else {
    *run = index % m1;
    *cls = index / m1;
  }
}

}  // namespace

void read_coeff(stream_dec_t* stream, int16_t* coeff, int size, int type) {
  std::memset(coeff, 0, sizeof(int16_t) * (size_t)size * (size_t)size);
  read_coeff_area(stream, coeff, size, type);
}

int read_coeff_area(stream_dec_t* stream, int16_t* coeff, int size, int type) {
  const int qsize = size < 16 ? size : 16;
  const int n = qsize * qsize;
  const uint8_t* rows = qsize == 4 ? scan4.r : (qsize == 8 ? scan8.r : scan16.r);
  const uint8_t* cols = qsize == 4 ? scan4.c : (qsize == 8 ? scan8.c : scan16.c);
  const uint8_t* exts = qsize == 4 ? scan4.ext : (qsize == 8 ? scan8.ext : scan16.ext);
  for (int r = 0; r < qsize; r++) std::memset(coeff + r * size, 0, sizeof(int16_t) * (size_t)qsize);
  // Levels go to their places as they are read; each scan position is
  // written at most once.
  int extent = 0;
  auto put = [&](int p, int16_t level) {
    if (!level) return;
    coeff[rows[p] * size + cols[p]] = level;
    if (exts[p] > extent) extent = exts[p];
  };

  if (type && getbits1(stream)) {
    put(0, getbits1(stream) ? -1 : 1);
    return extent;
  }

  int pos = 0;
  bool level_mode = true;
  int vlc_adaptive = 0;
  while (pos < n) {
    if (level_mode) {
      uint32_t v = 1;
      while (v != 0 && pos < n) {
        v = get_vlc_k(type ? 0 : vlc_adaptive, stream);
        if (v) {
          put(pos, store_level(v, getbits1(stream)));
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
    int run, cls;
    split_index(index, (maxrun < 4 ? 4 : maxrun) + 1, &run, &cls);
    pos += run;
    if (pos >= n) fatalerror("Coefficient run reaches past the end of the block.");
    uint32_t level = 1;
    uint32_t sign;
    if (cls == 0) {
      sign = getbits1(stream);
    } else {
      const uint32_t v = get_vlc_k(0, stream);
      level = (v >> 1) + 2;
      sign = v & 1;
    }
    put(pos++, store_level(level, sign));
    level_mode = level > 1;
  }
  return extent;
}

}  // namespace vuro
