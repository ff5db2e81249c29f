// AVX2 forms of the interpolation for blocks 16 samples wide or more;
// narrower blocks take the SSE4.1 forms. The arithmetic is the SSE4.1
// forms' (see inter_prediction_simd.cpp), twice as wide: the per-lane
// unpacks and packs of AVX2 keep the samples in order here.
#include "common/inter_prediction.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#define VURO_AVX2 __attribute__((target("avx2")))

namespace vuro {

namespace {

VURO_AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

VURO_AVX2 inline __m256i byte_pair(int a, int b) {
  return _mm256_set1_epi16((int16_t)(((unsigned)(uint8_t)(int8_t)b << 8) | (uint8_t)(int8_t)a));
}

VURO_AVX2 inline __m256i tap_pair(int16_t a, int16_t b) {
  return _mm256_set1_epi32((int32_t)(((uint32_t)(uint16_t)b << 16) | (uint16_t)a));
}

VURO_AVX2 inline __m256i load16x16(const int16_t* v) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)); }

// Outputs o, o + 2, ... o + 14 of the 6-tap filter over the row at t
// (per 128-bit lane: o..o+6 and o+8..o+14).
VURO_AVX2 inline __m256i taps6(const int16_t* t, __m256i h01, __m256i h23, __m256i h45) {
  return _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(load16x16(t), h01), _mm256_madd_epi16(load16x16(t + 2), h23)),
                          _mm256_madd_epi16(load16x16(t + 4), h45));
}

// 16 outputs of the second (horizontal) pass in 16 bits, in order: the
// even and the odd ones come from the row at t and at t + 1.
VURO_AVX2 inline __m256i luma_h16(const int16_t* t, __m256i h01, __m256i h23, __m256i h45, __m256i round) {
  const __m256i even = _mm256_srai_epi32(_mm256_add_epi32(taps6(t, h01, h23, h45), round), 14);
  const __m256i odd = _mm256_srai_epi32(_mm256_add_epi32(taps6(t + 1, h01, h23, h45), round), 14);
  return _mm256_packs_epi32(_mm256_unpacklo_epi32(even, odd), _mm256_unpackhi_epi32(even, odd));
}

// Outputs 0..15 in a and 16..31 in b (16 bits, in order) as 32 bytes at q.
VURO_AVX2 inline void store_outputs32(uint8_t* q, __m256i a, __m256i b) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}

// One fraction zero, widths that are multiples of 32 (the SSE4.1 form
// otherwise).
VURO_AVX2 void luma_edge_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                              const uint8_t* ip, int istride) {
  const int16_t* f = filter_coeffsY[xoff ? xoff : yoff];
  const int d = xoff ? 1 : istride;
  __m256i taps[3];
  for (int k = 0; k < 3; k++) taps[k] = byte_pair(f[2 * k] - (k == 1 ? 128 : 0), f[2 * k + 1]);
  const __m256i round = _mm256_set1_epi16(64), zero = _mm256_setzero_si256();
  for (int y = 0; y < height; y++) {
    const uint8_t* p = ip + y * istride - 2 * d;
    uint8_t* q = qp + y * qstride;
    for (int x = 0; x < width; x += 32) {
      __m256i lo = zero, hi = zero;
      for (int k = 0; k < 3; k++) {
        __m256i r0 = load32(p + x + 2 * k * d), r1 = load32(p + x + (2 * k + 1) * d);
        lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), taps[k]));
        hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), taps[k]));
      }
      const __m256i c = load32(p + x + 2 * d);
      lo = _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(lo, round), 7), _mm256_unpacklo_epi8(c, zero));
      hi = _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(hi, round), 7), _mm256_unpackhi_epi8(c, zero));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + x), _mm256_packus_epi16(lo, hi));
    }
  }
}

// Both fractions nonzero, widths that are multiples of 16. The vertical
// sums lie within -8670..41310, so less 16384 they fit 16 bits; 16-bit
// adds wrap, which leaves exactly that value. pmaddubsw takes the rows in
// the pairs (0, 3), (1, 2), (4, 5), whose taps sum within 114 * 255 in
// magnitude, so no pair saturates. The horizontal taps sum to 128, so the
// 16384 returns as 2^21 after them: the full-precision sum, rounded once
// as in the plain form.
VURO_AVX2 void luma_inner_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                               const uint8_t* ip, int istride) {
  const int cols = width + 5;  // columns -2 .. width + 2
  aligned_buf<int16_t, 64 * 69 + 16> tmp;
  const int16_t* fv = filter_coeffsY[yoff];
  const __m256i v03 = byte_pair(fv[0], fv[3]), v12 = byte_pair(fv[1], fv[2]), v45 = byte_pair(fv[4], fv[5]);
  const __m256i bias = _mm256_set1_epi16(-16384);
  const __m128i v03s = _mm256_castsi256_si128(v03), v12s = _mm256_castsi256_si128(v12),
                v45s = _mm256_castsi256_si128(v45), biass = _mm256_castsi256_si128(bias);
  const ptrdiff_t s = istride;
  for (int y = 0; y < height; y++) {
    const uint8_t* row = ip + (y - 2) * s - 2;
    int16_t* trow = tmp.get() + y * cols;
    // Groups of 32 columns (of 16 for 16-wide blocks), the last moved left
    // to end at the window.
    int g = 0;
    for (; cols >= 32 && g < cols; g += 32) {
      const int gs = g + 32 <= cols ? g : cols - 32;
      const uint8_t* p = row + gs;
      const __m256i r0 = load32(p), r1 = load32(p + s), r2 = load32(p + 2 * s), r3 = load32(p + 3 * s),
                    r4 = load32(p + 4 * s), r5 = load32(p + 5 * s);
      const __m256i lo = _mm256_add_epi16(
          _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r3), v03),
                           _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r1, r2), v12)),
          _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r4, r5), v45), bias));
      const __m256i hi = _mm256_add_epi16(
          _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r3), v03),
                           _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r1, r2), v12)),
          _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r4, r5), v45), bias));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(trow + gs), _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(trow + gs + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    for (; g < cols; g += 16) {
      const int gs = g + 16 <= cols ? g : cols - 16;
      const uint8_t* p = row + gs;
      auto ld = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
      const __m128i r0 = ld(p), r1 = ld(p + s), r2 = ld(p + 2 * s), r3 = ld(p + 3 * s), r4 = ld(p + 4 * s),
                    r5 = ld(p + 5 * s);
      const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(r0, r3), v03s),
                                                     _mm_maddubs_epi16(_mm_unpacklo_epi8(r1, r2), v12s)),
                                       _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(r4, r5), v45s), biass));
      const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(r0, r3), v03s),
                                                     _mm_maddubs_epi16(_mm_unpackhi_epi8(r1, r2), v12s)),
                                       _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(r4, r5), v45s), biass));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(trow + gs), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(trow + gs + 8), hi);
    }
  }
  const int16_t* fh = filter_coeffsY[xoff];
  const __m256i h01 = tap_pair(fh[0], fh[1]), h23 = tap_pair(fh[2], fh[3]), h45 = tap_pair(fh[4], fh[5]);
  const __m256i round = _mm256_set1_epi32(8192 + (1 << 21));
  for (int y = 0; y < height; y++) {
    const int16_t* t = tmp.get() + y * cols;
    // 32 outputs a step share the pack to bytes; a 16-wide block takes one
    // half step.
    int x = 0;
    for (; x + 32 <= width; x += 32)
      store_outputs32(qp + y * qstride + x, luma_h16(t + x, h01, h23, h45, round),
                      luma_h16(t + x + 16, h01, h23, h45, round));
    for (; x < width; x += 16) {
      const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma_h16(t + x, h01, h23, h45, round),
                                                                     _mm256_setzero_si256()), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qp + y * qstride + x), _mm256_castsi256_si128(v));
    }
  }
}

// A whole-sample vector: the block itself, by rows of its own width.
VURO_AVX2 void copy_block_avx2(int width, int height, uint8_t* qp, int qstride, const uint8_t* ip, int istride) {
  switch (width) {
    case 64:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp), load32(ip));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp + 32), load32(ip + 32));
      }
      return;
    case 32:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp), load32(ip));
      return;
    case 16:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(qp), _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip)));
      return;
    case 8:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) std::memcpy(qp, ip, 8);
      return;
    case 4:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) std::memcpy(qp, ip, 4);
      return;
    default:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) std::memcpy(qp, ip, width);
  }
}

// The 12-sample centre kernel, 16 outputs a step (sums within 16 * 255 + 8).
VURO_AVX2 void luma_centre_avx2(int width, int height, uint8_t* qp, int qstride, const uint8_t* ip,
                                int istride) {
  const __m256i eight = _mm256_set1_epi16(8);
  auto w = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (int y = 0; y < height; y++) {
    const uint8_t* r0 = ip + y * istride;
    const uint8_t* r1 = r0 + istride;
    const uint8_t* ra = r0 - istride;
    const uint8_t* rb = r1 + istride;
    for (int x = 0; x < width; x += 16) {
      const __m256i twice =
          _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(w(r0 + x)), _mm256_cvtepu8_epi16(w(r0 + x + 1))),
                           _mm256_add_epi16(_mm256_cvtepu8_epi16(w(r1 + x)), _mm256_cvtepu8_epi16(w(r1 + x + 1))));
      const __m256i once =
          _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(w(r0 + x - 1)), _mm256_cvtepu8_epi16(w(r0 + x + 2))),
                           _mm256_add_epi16(_mm256_cvtepu8_epi16(w(r1 + x - 1)), _mm256_cvtepu8_epi16(w(r1 + x + 2))));
      const __m256i outer =
          _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(w(ra + x)), _mm256_cvtepu8_epi16(w(ra + x + 1))),
                           _mm256_add_epi16(_mm256_cvtepu8_epi16(w(rb + x)), _mm256_cvtepu8_epi16(w(rb + x + 1))));
      __m256i s = _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(twice, 1), once), outer);
      s = _mm256_srli_epi16(_mm256_add_epi16(s, eight), 4);
      s = _mm256_permute4x64_epi64(_mm256_packus_epi16(s, s), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qp + y * qstride + x), _mm256_castsi256_si128(s));
    }
  }
}

// The centre kernel for widths that are multiples of 32, by strips of 32
// columns going down: the sum is H4 of the two middle rows plus H2 of the
// rows above and below them, where H4 = r[x-1] + 2 r[x] + 2 r[x+1] + r[x+2]
// and H2 = r[x] + r[x+1] of one row, so each source row is filtered once
// (pmaddubsw on sample pairs) and serves the outputs of the rows around it.
struct centre_row_t {
  __m256i h2[2], h4[2];  // columns 0..7 and 16..23, 8..15 and 24..31
};

VURO_AVX2 inline centre_row_t centre_row(const uint8_t* r) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i a = load32(r - 1), b = load32(r), c = load32(r + 1), d = load32(r + 2);
  centre_row_t o;
  o.h2[0] = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(b, c), ones);
  o.h2[1] = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(b, c), ones);
  const __m256i ad0 = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, d), ones);
  const __m256i ad1 = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, d), ones);
  o.h4[0] = _mm256_add_epi16(ad0, _mm256_add_epi16(o.h2[0], o.h2[0]));
  o.h4[1] = _mm256_add_epi16(ad1, _mm256_add_epi16(o.h2[1], o.h2[1]));
  return o;
}

VURO_AVX2 void luma_centre32_avx2(int width, int height, uint8_t* qp, int qstride, const uint8_t* ip, int istride) {
  const __m256i eight = _mm256_set1_epi16(8);
  for (int x = 0; x < width; x += 32) {
    const uint8_t* src = ip + x;
    // Rows y - 1 .. y + 2 around output row y.
    centre_row_t above = centre_row(src - istride), r0 = centre_row(src), r1 = centre_row(src + istride);
    for (int y = 0; y < height; y++) {
      const centre_row_t below = centre_row(src + (y + 2) * istride);
      __m256i v[2];
      for (int k = 0; k < 2; k++)
        v[k] = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(r0.h4[k], r1.h4[k]),
                                              _mm256_add_epi16(above.h2[k], below.h2[k])),
                             eight),
            4);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp + y * qstride + x), _mm256_packus_epi16(v[0], v[1]));
      above = r0;
      r0 = r1;
      r1 = below;
    }
  }
}

// Chroma, both fractions nonzero, widths that are multiples of 16: the
// vertical pass of the SSE4.1 form into 16-bit intermediates (within
// -2040..18360), then 16 outputs a step of the horizontal 4 taps as 32-bit
// multiply-adds, one rounding.
VURO_AVX2 void chroma_inner_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                                 const uint8_t* ip, int istride) {
  const int cols = width + 3;  // columns -1 .. width + 1
  aligned_buf<int16_t, 32 * 35 + 16> tmp;
  const int8_t* fv = filter_coeffsC[yoff];
  auto pair = [](int a, int b) { return (int16_t)(((unsigned)(uint8_t)(int8_t)b << 8) | (uint8_t)(int8_t)a); };
  const __m128i v01 = _mm_set1_epi16(pair(fv[0], fv[1])), v23 = _mm_set1_epi16(pair(fv[2], fv[3]));
  const __m256i w01 = _mm256_set1_epi16(pair(fv[0], fv[1])), w23 = _mm256_set1_epi16(pair(fv[2], fv[3]));
  for (int y = 0; y < height; y++) {
    const uint8_t* row = ip + (y - 1) * istride - 1;
    int16_t* trow = tmp.get() + y * cols;
    // 32 columns a step, then 16, then the last 8 of the window (width + 3
    // leaves 3).
    int g = 0;
    for (; g + 32 <= cols; g += 32) {
      const uint8_t* p = row + g;
      const __m256i r0 = load32(p), r1 = load32(p + istride), r2 = load32(p + 2 * istride),
                    r3 = load32(p + 3 * istride);
      const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), w01),
                                          _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r2, r3), w23));
      const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), w01),
                                          _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r2, r3), w23));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(trow + g), _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(trow + g + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    for (; g + 16 <= cols; g += 16) {
      const uint8_t* p = row + g;
      const __m128i r0 = _mm_loadu_si128((const __m128i*)p), r1 = _mm_loadu_si128((const __m128i*)(p + istride)),
                    r2 = _mm_loadu_si128((const __m128i*)(p + 2 * istride)),
                    r3 = _mm_loadu_si128((const __m128i*)(p + 3 * istride));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(trow + g),
                       _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(r0, r1), v01),
                                     _mm_maddubs_epi16(_mm_unpacklo_epi8(r2, r3), v23)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(trow + g + 8),
                       _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(r0, r1), v01),
                                     _mm_maddubs_epi16(_mm_unpackhi_epi8(r2, r3), v23)));
    }
    if (g < cols) {
      const uint8_t* p = row + cols - 8;
      const __m128i s =
          _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)p),
                                                            _mm_loadl_epi64((const __m128i*)(p + istride))),
                                          v01),
                        _mm_maddubs_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(p + 2 * istride)),
                                                            _mm_loadl_epi64((const __m128i*)(p + 3 * istride))),
                                          v23));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(trow + cols - 8), s);
    }
  }
  const int8_t* fh = filter_coeffsC[xoff];
  const __m256i h01 = tap_pair(fh[0], fh[1]), h23 = tap_pair(fh[2], fh[3]);
  const __m256i round = _mm256_set1_epi32(2048);
  for (int y = 0; y < height; y++) {
    const int16_t* t = tmp.get() + y * cols;
    for (int x = 0; x < width; x += 16) {
      __m256i even = _mm256_add_epi32(_mm256_madd_epi16(load16x16(t + x), h01), _mm256_madd_epi16(load16x16(t + x + 2), h23));
      __m256i odd =
          _mm256_add_epi32(_mm256_madd_epi16(load16x16(t + x + 1), h01), _mm256_madd_epi16(load16x16(t + x + 3), h23));
      even = _mm256_srai_epi32(_mm256_add_epi32(even, round), 12);
      odd = _mm256_srai_epi32(_mm256_add_epi32(odd, round), 12);
      __m256i v = _mm256_packs_epi32(_mm256_unpacklo_epi32(even, odd), _mm256_unpackhi_epi32(even, odd));
      v = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qp + y * qstride + x), _mm256_castsi256_si128(v));
    }
  }
}

// Chroma with one fraction zero, widths that are multiples of 32: the
// SSE4.1 form's 4 taps along the other direction (step d) in 16 bits,
// (s + 32) >> 6 of the one-dimensional sum, 32 outputs a step.
VURO_AVX2 void chroma_1d_avx2(int width, int height, int off, int d, uint8_t* qp, int qstride, const uint8_t* ip,
                              int istride) {
  const int8_t* f = filter_coeffsC[off];
  const __m256i t01 = byte_pair(f[0], f[1]), t23 = byte_pair(f[2], f[3]);
  const __m256i round = _mm256_set1_epi16(32);
  for (int y = 0; y < height; y++) {
    const uint8_t* p = ip + y * istride - d;
    uint8_t* q = qp + y * qstride;
    for (int x = 0; x < width; x += 32) {
      const __m256i r0 = load32(p + x), r1 = load32(p + x + d), r2 = load32(p + x + 2 * d), r3 = load32(p + x + 3 * d);
      __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), t01),
                                    _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r2, r3), t23));
      __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), t01),
                                    _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r2, r3), t23));
      lo = _mm256_srai_epi16(_mm256_add_epi16(lo, round), 6);
      hi = _mm256_srai_epi16(_mm256_add_epi16(hi, round), 6);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + x), _mm256_packus_epi16(lo, hi));
    }
  }
}

// (a + b) >> 1: the rounded-up average less the low bit of a ^ b.
VURO_AVX2 inline __m256i avg_down(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

}  // namespace

VURO_AVX2 void average_predictions_avx2(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1, int pstride,
                                        int width, int height) {
  if (width % 32 != 0) return average_predictions_sse41(dst, dstride, p0, p1, pstride, width, height);
  for (int y = 0; y < height; y++, dst += dstride, p0 += pstride, p1 += pstride)
    for (int x = 0; x < width; x += 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), avg_down(load32(p0 + x), load32(p1 + x)));
}

void get_inter_prediction_chroma_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                                      const uint8_t* ip, int istride) {
  if (xoff == 0 && yoff == 0) return copy_block_avx2(width, height, qp, qstride, ip, istride);
  if (xoff && yoff && width % 16 == 0) return chroma_inner_avx2(width, height, xoff, yoff, qp, qstride, ip, istride);
  if (width % 32 == 0) return chroma_1d_avx2(width, height, xoff | yoff, xoff ? 1 : istride, qp, qstride, ip, istride);
  get_inter_prediction_chroma_simd(width, height, xoff, yoff, qp, qstride, ip, istride);
}

void get_inter_prediction_luma_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                                    const uint8_t* ip, int istride) {
  if (xoff == 0 && yoff == 0) return copy_block_avx2(width, height, qp, qstride, ip, istride);
  if (xoff == 2 && yoff == 2 && width % 32 == 0) return luma_centre32_avx2(width, height, qp, qstride, ip, istride);
  if (xoff == 2 && yoff == 2 && width % 16 == 0) return luma_centre_avx2(width, height, qp, qstride, ip, istride);
  if (xoff && yoff && !(xoff == 2 && yoff == 2) && width % 16 == 0)
    return luma_inner_avx2(width, height, xoff, yoff, qp, qstride, ip, istride);
  if ((xoff == 0) != (yoff == 0) && width % 32 == 0)
    return luma_edge_avx2(width, height, xoff, yoff, qp, qstride, ip, istride);
  get_inter_prediction_luma_simd(width, height, xoff, yoff, qp, qstride, ip, istride);
}

}  // namespace vuro

#endif
