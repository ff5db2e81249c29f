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

// Offset of each scan position of the corner in an array of row pitch P.
template <int P>
struct scan_offsets_t {
  static constexpr int N = P < 16 ? P : 16;
  uint16_t v[N * N];
  constexpr scan_offsets_t() : v() {
    constexpr scan_rc_t<N> rc{};
    for (int i = 0; i < N * N; i++) v[i] = (uint16_t)(rc.r[i] * P + rc.c[i]);
  }
};
template <int P>
inline constexpr scan_offsets_t<P> scan_offsets{};

// The reader's look-ahead in locals for the coefficient loop; the stream
// is brought up to date before anything that reads it or can stop.
struct bit_regs {
  stream_dec_t* s;
  uint64_t cache;
  int incnt;
  int64_t end;  // bitcnt + incnt: the stream position of the look-ahead's end
  explicit bit_regs(stream_dec_t* st) : s(st), cache(st->cache), incnt(st->incnt), end(st->bitcnt + st->incnt) {}
  void store() const {
    s->cache = cache;
    s->incnt = incnt;
    s->bitcnt = end - incnt;
  }
  void load() {
    cache = s->cache;
    incnt = s->incnt;
    end = s->bitcnt + incnt;
  }
  void need(int n) {
    if (incnt < n) {
      store();
      refill_bits(s, n);
      load();
    }
  }
  void skip(int n) {
    cache <<= n;
    incnt -= n;
  }
  uint32_t bit() {
    need(1);
    const uint32_t v = (uint32_t)(cache >> 63);
    skip(1);
    return v;
  }
  // get_vlc of family k (0 to 5) and 10, short codes inline.
  uint32_t vlc_k(int k) { return read_vlc_k(*this, k); }
  // A level-mode code of family k and, when its number is not 0, the
  // sign bit after it, in one step where the look-ahead holds both.
  uint32_t vlc_k_signed(int k, uint32_t* sign) {
    need(12);
    uint32_t v;
    const int len = cache >> 58 ? vlc_k_code(cache, incnt, k, &v) : 0;
    if (!len) {
      v = vlc_k(k);
      if (v) *sign = bit();
      return v;
    }
    if (v) *sign = (uint32_t)((cache << len) >> 63);
    skip(len + (v != 0));
    return v;
  }
  uint32_t vlc_10() { return read_vlc_10(*this); }
  uint32_t vlc_slow(int n) {
    store();
    const uint32_t v = get_vlc(n, s);
    load();
    return v;
  }
  [[noreturn]] void fail(const char* text) {
    store();
    fatalerror(text);
  }
};

unsigned get_code_number(int size, int type, bit_regs& b) {
  if (type && size <= 8) return b.vlc_10();
  b.need(2);
  if ((b.cache >> 62) == 2) {
    b.skip(2);
    return 0;
  }
  return b.vlc_k(2) - 1;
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

// SIZE 0: any size, given at run time.
template <int SIZE, int TYPE>
int read_area(stream_dec_t* stream, int16_t* coeff, int size_arg) {
  const int size = SIZE ? SIZE : size_arg;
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
    if constexpr (SIZE != 0)
      coeff[scan_offsets<SIZE>.v[p]] = level;
    else
      coeff[rows[p] * size + cols[p]] = level;
    if (exts[p] > extent) extent = exts[p];
  };

  bit_regs b(stream);
  if (TYPE && b.bit()) {
    put(0, b.bit() ? -1 : 1);
    b.store();
    return extent;
  }

  int pos = 0;
  bool level_mode = true;
  int vlc_adaptive = 0;
  while (pos < n) {
    if (level_mode) {
      uint32_t v = 1;
      while (v != 0 && pos < n) {
        uint32_t sign = 0;
        v = b.vlc_k_signed(TYPE ? 0 : vlc_adaptive, &sign);
        if (v) {
          put(pos, store_level(v, sign));
          if (!TYPE) vlc_adaptive = v > 3;
        } else {
          vlc_adaptive = 0;
        }
        pos++;
      }
      if (pos >= n) break;
    }
    const int maxrun = n - pos - 1;
    const unsigned cn = get_code_number(size, TYPE, b);
    // Code numbers past the table only arise in a damaged stream; capping
    // keeps the arithmetic defined.
    const int index = find_index(cn > (unsigned)INT_MAX ? INT_MAX : (int)cn, maxrun, TYPE);
    if (index < 0) break;
    int run, cls;
    split_index(index, (maxrun < 4 ? 4 : maxrun) + 1, &run, &cls);
    pos += run;
    if (pos >= n) b.fail("Coefficient run reaches past the end of the block.");
    uint32_t level = 1;
    uint32_t sign;
    if (cls == 0) {
      sign = b.bit();
    } else {
      const uint32_t v = b.vlc_k(0);
      level = (v >> 1) + 2;
      sign = v & 1;
    }
    put(pos++, store_level(level, sign));
    level_mode = level > 1;
  }
  b.store();
  return extent;
}

}  // namespace

void read_coeff(stream_dec_t* stream, int16_t* coeff, int size, int type) {
  std::memset(coeff, 0, sizeof(int16_t) * (size_t)size * (size_t)size);
  read_coeff_area(stream, coeff, size, type);
}

int read_coeff_area(stream_dec_t* stream, int16_t* coeff, int size, int type) {
  if (type) {
    switch (size) {
      case 4: return read_area<4, 1>(stream, coeff, size);
      case 8: return read_area<8, 1>(stream, coeff, size);
      case 16: return read_area<16, 1>(stream, coeff, size);
      case 32: return read_area<32, 1>(stream, coeff, size);
      default: return read_area<0, 1>(stream, coeff, size);
    }
  }
  switch (size) {
    case 4: return read_area<4, 0>(stream, coeff, size);
    case 8: return read_area<8, 0>(stream, coeff, size);
    case 16: return read_area<16, 0>(stream, coeff, size);
    case 32: return read_area<32, 0>(stream, coeff, size);
    case 64: return read_area<64, 0>(stream, coeff, size);
    default: return read_area<0, 0>(stream, coeff, size);
  }
}

}  // namespace vuro
