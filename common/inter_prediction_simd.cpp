// SSE4.1 forms of the luma and chroma interpolation. They give the plain
// forms' integers: 16-bit lanes wherever the sums provably fit, 32-bit
// multiply-adds for the second direction of the two-dimensional filter.
#include "common/inter_prediction.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#define VURO_SSE41 __attribute__((target("sse4.1")))

namespace vuro {

namespace {

VURO_SSE41 inline __m128i load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

VURO_SSE41 inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
}

// n (8 or 4) samples widened to 16 bits; narrow blocks never read past
// their window.
VURO_SSE41 inline __m128i load_n(const uint8_t* p, int n) { return n == 8 ? load8(p) : load4(p); }

VURO_SSE41 inline void store_n(uint8_t* q, __m128i v16, int n) {
  __m128i b = _mm_packus_epi16(v16, v16);
  if (n == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), b);
  } else {
    int32_t v = _mm_cvtsi128_si32(b);
    std::memcpy(q, &v, 4);
  }
}

VURO_SSE41 inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// n (8 or 4) samples as bytes, the rest of the register zero.
VURO_SSE41 inline __m128i load_raw(const uint8_t* p, int n) {
  if (n == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Two 8-bit taps as one pmaddubsw operand: a for the first sample of each
// pair, b for the second.
VURO_SSE41 inline __m128i byte_pair(int a, int b) {
  return _mm_set1_epi16((int16_t)(((unsigned)(uint8_t)(int8_t)b << 8) | (uint8_t)(int8_t)a));
}

// Two adjacent 16-bit taps as one multiply-add operand.
VURO_SSE41 inline __m128i tap_pair(int16_t a, int16_t b) {
  return _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)b << 16) | (uint16_t)a));
}

}  // namespace

// The 12-sample centre kernel; its sum is at most 16 * 255 + 8.
VURO_SSE41 void get_inter_prediction_luma_centre(int width, int height, uint8_t* qp, int qstride,
                                                 const uint8_t* ip, int istride) {
  const int n = width == 4 ? 4 : 8;
  const __m128i eight = _mm_set1_epi16(8);
  for (int y = 0; y < height; y++) {
    const uint8_t* r0 = ip + y * istride;
    const uint8_t* r1 = r0 + istride;
    const uint8_t* ra = r0 - istride;
    const uint8_t* rb = r1 + istride;
    for (int x = 0; x < width; x += n) {
      __m128i twice = _mm_add_epi16(_mm_add_epi16(load_n(r0 + x, n), load_n(r0 + x + 1, n)),
                                    _mm_add_epi16(load_n(r1 + x, n), load_n(r1 + x + 1, n)));
      __m128i once = _mm_add_epi16(_mm_add_epi16(load_n(r0 + x - 1, n), load_n(r0 + x + 2, n)),
                                   _mm_add_epi16(load_n(r1 + x - 1, n), load_n(r1 + x + 2, n)));
      __m128i outer = _mm_add_epi16(_mm_add_epi16(load_n(ra + x, n), load_n(ra + x + 1, n)),
                                    _mm_add_epi16(load_n(rb + x, n), load_n(rb + x + 1, n)));
      __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(twice, 1), once), outer);
      store_n(qp + y * qstride + x, _mm_srli_epi16(_mm_add_epi16(s, eight), 4), n);
    }
  }
}

// One fraction zero: 6 taps along the other direction in 16-bit lanes. The
// centre tap is lowered by 128 so the sum stays within 116 * 255 in
// magnitude (every pair of taps, as pmaddubsw sums it, stays within
// 111 * 255); the centre sample is added back after the shift, which is
// exact because 128 times it is a multiple of 128.
VURO_SSE41 void get_inter_prediction_luma_edge(int width, int height, int xoff, int yoff,
                                               uint8_t* qp, int qstride, const uint8_t* ip,
                                               int istride) {
  const int16_t* f = filter_coeffsY[xoff ? xoff : yoff];
  const int d = xoff ? 1 : istride;
  __m128i taps[3];
  for (int k = 0; k < 3; k++) taps[k] = byte_pair(f[2 * k] - (k == 1 ? 128 : 0), f[2 * k + 1]);
  const __m128i round = _mm_set1_epi16(64);
  const int n = width == 4 ? 4 : 8;  // step after the 16-sample ones
  auto finish = [&](__m128i sum, __m128i centre) {
    return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(sum, round), 7), centre);
  };
  for (int y = 0; y < height; y++) {
    const uint8_t* p = ip + y * istride - 2 * d;
    uint8_t* q = qp + y * qstride;
    int x = 0;
    // 16 samples a step; every load ends inside the window.
    for (; x + 16 <= width; x += 16) {
      __m128i lo = _mm_setzero_si128(), hi = lo;
      for (int k = 0; k < 3; k++) {
        __m128i r0 = load16(p + x + 2 * k * d), r1 = load16(p + x + (2 * k + 1) * d);
        lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(r0, r1), taps[k]));
        hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(r0, r1), taps[k]));
      }
      const __m128i c = load16(p + x + 2 * d);
      lo = finish(lo, _mm_cvtepu8_epi16(c));
      hi = finish(hi, _mm_unpackhi_epi8(c, _mm_setzero_si128()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + x), _mm_packus_epi16(lo, hi));
    }
    for (; x < width; x += n) {
      __m128i sum = _mm_setzero_si128();
      for (int k = 0; k < 3; k++)
        sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_unpacklo_epi8(load_raw(p + x + 2 * k * d, n),
                                                                     load_raw(p + x + (2 * k + 1) * d, n)),
                                                   taps[k]));
      store_n(q + x, finish(sum, load_n(p + x + 2 * d, n)), n);
    }
  }
}

// Both fractions nonzero: vertical pass into 16-bit intermediates with the
// centre tap lowered by 128 (bounded as in the one-dimensional case), and
// the centre row widened beside them; horizontal pass with 32-bit
// multiply-adds, to which 128 times the horizontally filtered centre row is
// added back. The sum is the full-precision one, rounded once. The
// horizontal pass takes the even and the odd outputs from pairs of
// neighbouring intermediates, which needs no shuffles.
VURO_SSE41 void get_inter_prediction_luma_inner(int width, int height, int xoff, int yoff,
                                                uint8_t* qp, int qstride, const uint8_t* ip,
                                                int istride) {
  const int n = width == 4 ? 4 : 8;
  const int cols = width + 5;  // columns -2 .. width + 2
  aligned_buf<int16_t, 64 * 69> tmp, ctr;
  const int16_t* fv = filter_coeffsY[yoff];
  __m128i vt[3];
  for (int k = 0; k < 3; k++) vt[k] = byte_pair(fv[2 * k] - (k == 1 ? 128 : 0), fv[2 * k + 1]);
  for (int y = 0; y < height; y++) {
    // Groups of 8 columns; the last one is moved left to end at the window.
    for (int g = 0; g < cols; g += 8) {
      const int gs = g + 8 <= cols ? g : cols - 8;
      const uint8_t* p = ip + (y - 2) * istride - 2 + gs;
      __m128i s = _mm_setzero_si128();
      for (int k = 0; k < 3; k++)
        s = _mm_add_epi16(s, _mm_maddubs_epi16(_mm_unpacklo_epi8(load_raw(p + 2 * k * istride, 8),
                                                                 load_raw(p + (2 * k + 1) * istride, 8)),
                                               vt[k]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(tmp.get() + y * cols + gs), s);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ctr.get() + y * cols + gs), load8(p + 2 * istride));
    }
  }
  const int16_t* fh = filter_coeffsY[xoff];
  const __m128i h01 = tap_pair(fh[0], fh[1]), h23 = tap_pair(fh[2], fh[3]),
                h45 = tap_pair(fh[4], fh[5]);
  const __m128i round = _mm_set1_epi32(8192);
  // Outputs o, o + 2, ... of the 6-tap filter over the row at t.
  auto taps6 = [&](const int16_t* t) {
    auto ld = [&](const int16_t* v) {
      return n == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(v))
                    : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    };
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(ld(t), h01), _mm_madd_epi16(ld(t + 2), h23)),
                         _mm_madd_epi16(ld(t + 4), h45));
  };
  for (int y = 0; y < height; y++) {
    const int16_t* t = tmp.get() + y * cols;
    const int16_t* c = ctr.get() + y * cols;
    for (int x = 0; x < width; x += n) {
      __m128i even = _mm_add_epi32(taps6(t + x), _mm_slli_epi32(taps6(c + x), 7));
      __m128i odd = _mm_add_epi32(taps6(t + x + 1), _mm_slli_epi32(taps6(c + x + 1), 7));
      even = _mm_srai_epi32(_mm_add_epi32(even, round), 14);
      odd = _mm_srai_epi32(_mm_add_epi32(odd, round), 14);
      store_n(qp + y * qstride + x,
              _mm_packs_epi32(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd)), n);
    }
  }
}

namespace {

// n (2, 4 or 8) bytes at p, the rest of the register zero; reads no more.
VURO_SSE41 inline __m128i load_bytes(const uint8_t* p, int n) {
  if (n == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  if (n == 4) return load_raw(p, 4);
  uint16_t v;
  std::memcpy(&v, p, 2);
  return _mm_cvtsi32_si128(v);
}

VURO_SSE41 inline void store_bytes(uint8_t* q, __m128i b, int n) {
  if (n == 8) return _mm_storel_epi64(reinterpret_cast<__m128i*>(q), b);
  if (n == 4) {
    int32_t v = _mm_cvtsi128_si32(b);
    std::memcpy(q, &v, 4);
    return;
  }
  uint16_t v = (uint16_t)_mm_cvtsi128_si32(b);
  std::memcpy(q, &v, 2);
}

// One fraction zero: the other direction's 4 taps (step d) in 16 bits.
// The first pass of the plain form then multiplies by 64 and the second
// rounds by 2^12, which is (s + 32) >> 6 of the one-dimensional sum s;
// each pair of taps, as pmaddubsw sums it, stays within 64 * 255.
VURO_SSE41 void chroma_1d(int width, int height, int off, int d, uint8_t* qp, int qstride, const uint8_t* ip,
                          int istride) {
  const int8_t* f = filter_coeffsC[off];
  const __m128i t01 = byte_pair(f[0], f[1]), t23 = byte_pair(f[2], f[3]);
  const __m128i round = _mm_set1_epi16(32);
  for (int y = 0; y < height; y++) {
    const uint8_t* p = ip + y * istride - d;
    uint8_t* q = qp + y * qstride;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m128i r0 = load16(p + x), r1 = load16(p + x + d), r2 = load16(p + x + 2 * d),
                    r3 = load16(p + x + 3 * d);
      __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(r0, r1), t01),
                                 _mm_maddubs_epi16(_mm_unpacklo_epi8(r2, r3), t23));
      __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(r0, r1), t01),
                                 _mm_maddubs_epi16(_mm_unpackhi_epi8(r2, r3), t23));
      lo = _mm_srai_epi16(_mm_add_epi16(lo, round), 6);
      hi = _mm_srai_epi16(_mm_add_epi16(hi, round), 6);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + x), _mm_packus_epi16(lo, hi));
    }
    for (int n : {8, 4, 2})
      for (; x + n <= width; x += n) {
        __m128i s = _mm_add_epi16(
            _mm_maddubs_epi16(_mm_unpacklo_epi8(load_bytes(p + x, n), load_bytes(p + x + d, n)), t01),
            _mm_maddubs_epi16(_mm_unpacklo_epi8(load_bytes(p + x + 2 * d, n), load_bytes(p + x + 3 * d, n)),
                              t23));
        s = _mm_srai_epi16(_mm_add_epi16(s, round), 6);
        store_bytes(q + x, _mm_packus_epi16(s, s), n);
      }
  }
}

}  // namespace

// Vertical pass into 16-bit intermediates (within -2040..18360, as in the
// plain form; each pair of taps, as pmaddubsw sums it, within 58 * 255),
// horizontal pass with 32-bit multiply-adds, one rounding.
VURO_SSE41 void get_inter_prediction_chroma_simd(int width, int height, int xoff, int yoff,
                                                 uint8_t* qp, int qstride, const uint8_t* ip,
                                                 int istride) {
  if (xoff == 0 && yoff == 0) {
    for (int y = 0; y < height; y++) std::memcpy(qp + y * qstride, ip + y * istride, width);
    return;
  }
  if (yoff == 0) return chroma_1d(width, height, xoff, 1, qp, qstride, ip, istride);
  if (xoff == 0) return chroma_1d(width, height, yoff, istride, qp, qstride, ip, istride);
  // Two columns with both fractions take the plain form: a vector form
  // measured slower than it.
  if (width % 4 != 0)
    return get_inter_prediction_chroma_plain(width, height, xoff, yoff, qp, qstride, ip, istride);
  const int cols = width + 3;  // columns -1 .. width + 1
  aligned_buf<int16_t, 32 * 35> tmp;
  const int8_t* fv = filter_coeffsC[yoff];
  const __m128i v01 = byte_pair(fv[0], fv[1]), v23 = byte_pair(fv[2], fv[3]);
  // Groups of 16 columns, of 8 for narrower blocks (4 for the narrowest,
  // whose window is 7 wide); the last one is moved left to end at the window.
  const int g_n = cols >= 16 ? 16 : cols >= 8 ? 8 : 4;
  for (int y = 0; y < height; y++) {
    for (int g = 0; g < cols; g += g_n) {
      const int gs = g + g_n <= cols ? g : cols - g_n;
      const uint8_t* p = ip + (y - 1) * istride - 1 + gs;
      int16_t* t = tmp.get() + y * cols + gs;
      if (g_n == 16) {
        const __m128i r0 = load16(p), r1 = load16(p + istride), r2 = load16(p + 2 * istride),
                      r3 = load16(p + 3 * istride);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t),
                         _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(r0, r1), v01),
                                       _mm_maddubs_epi16(_mm_unpacklo_epi8(r2, r3), v23)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 8),
                         _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(r0, r1), v01),
                                       _mm_maddubs_epi16(_mm_unpackhi_epi8(r2, r3), v23)));
        continue;
      }
      __m128i s = _mm_add_epi16(
          _mm_maddubs_epi16(_mm_unpacklo_epi8(load_raw(p, g_n), load_raw(p + istride, g_n)), v01),
          _mm_maddubs_epi16(_mm_unpacklo_epi8(load_raw(p + 2 * istride, g_n), load_raw(p + 3 * istride, g_n)),
                            v23));
      if (g_n == 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t), s);
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(t), s);
    }
  }
  const int8_t* fh = filter_coeffsC[xoff];
  const __m128i h01 = tap_pair(fh[0], fh[1]), h23 = tap_pair(fh[2], fh[3]);
  const __m128i round = _mm_set1_epi32(2048);
  for (int y = 0; y < height; y++) {
    const int16_t* t = tmp.get() + y * cols;
    // 8 outputs a step, then 4 where the width leaves them.
    for (int x = 0; x < width; x += 8) {
      const int n = width - x >= 8 ? 8 : 4;
      // Outputs x + o, x + o + 2, ... from pairs of neighbours.
      auto taps4 = [&](int o) {
        auto ld = [&](const int16_t* v) {
          return n == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(v))
                        : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
        };
        __m128i sum = _mm_add_epi32(_mm_madd_epi16(ld(t + x + o), h01), _mm_madd_epi16(ld(t + x + o + 2), h23));
        return _mm_srai_epi32(_mm_add_epi32(sum, round), 12);
      };
      const __m128i even = taps4(0), odd = taps4(1);
      store_n(qp + y * qstride + x,
              _mm_packs_epi32(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd)), n);
    }
  }
}

namespace {
// (a + b) >> 1 is the rounded-up average less the low bit of a ^ b.
VURO_SSE41 inline __m128i avg_down(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
}  // namespace

VURO_SSE41 void average_predictions_sse41(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1,
                                          int pstride, int width, int height) {
  // The block widths in use get a loop of their own.
  if (width == 16 || width == 8 || width == 4) {
    for (int y = 0; y < height; y++, dst += dstride, p0 += pstride, p1 += pstride) {
      if (width == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), avg_down(load16(p0), load16(p1)));
      else
        store_bytes(dst, avg_down(load_bytes(p0, width), load_bytes(p1, width)), width);
    }
    return;
  }
  for (int y = 0; y < height; y++) {
    const uint8_t* a = p0 + y * pstride;
    const uint8_t* b = p1 + y * pstride;
    uint8_t* d = dst + y * dstride;
    int x = 0;
    for (; x + 16 <= width; x += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), avg_down(load16(a + x), load16(b + x)));
    for (int n : {8, 4, 2})
      if (x + n <= width) {
        store_bytes(d + x, avg_down(load_bytes(a + x, n), load_bytes(b + x, n)), n);
        x += n;
      }
    for (; x < width; x++) d[x] = (uint8_t)((a[x] + b[x]) >> 1);
  }
}

void get_inter_prediction_luma_simd(int width, int height, int xoff, int yoff, uint8_t* qp,
                                    int qstride, const uint8_t* ip, int istride) {
  if ((xoff == 0 && yoff == 0) || (width != 4 && width % 8 != 0))
    return get_inter_prediction_luma_plain(width, height, xoff, yoff, qp, qstride, ip, istride);
  if (xoff == 2 && yoff == 2)
    return get_inter_prediction_luma_centre(width, height, qp, qstride, ip, istride);
  if (xoff == 0 || yoff == 0)
    return get_inter_prediction_luma_edge(width, height, xoff, yoff, qp, qstride, ip, istride);
  get_inter_prediction_luma_inner(width, height, xoff, yoff, qp, qstride, ip, istride);
}

void get_inter_prediction_luma_xfrac_simd(int width, int height, int xoff, uint8_t* const* qp, int qstride,
                                          const uint8_t* ip, int istride) {
  for (int yoff = 0; yoff < 4; yoff++)
    if (qp[yoff]) get_inter_prediction_luma_simd(width, height, xoff, yoff, qp[yoff], qstride, ip, istride);
}

}  // namespace vuro

#endif
