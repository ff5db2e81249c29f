/*
 * Measures how far two pixel blocks differ, as a sum of absolute or squared differences, and forms
 * the residual between source and prediction. The vector forms take the block shapes that fill
 * their registers and hand other shapes down, from AVX2 to SSE2, or to plain code for the
 * residual, with the same integer results. sad_x4 compares one block with four references, and its
 * selector returns the form for a given shape. enc_dsp_fill gathers the set that fits the CPU
 * flags into one table, which enc_dsp hands out.
 */
#include "enc/enc_kernels.h"

#include <cstddef>
#include <cstring>

#include "common/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vuro {


// The strides are the distances in samples between rows and may differ from width. A 64x64 block
// of maximal difference gives 4096 x 255 = 1044480, well within int. A width or height of zero
// gives 0.
int sad_calc_plain(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                   int height) {
  int sad = 0;
  for (int i = 0; i < height; i++) {
    for (int j = 0; j < width; j++) {
      int d = a[i * astride + j] - b[i * bstride + j];
      sad += d < 0 ? -d : d;
    }
  }
  return sad;
}

// int holds the squares of up to 33025 samples of maximal difference, 255^2 = 65025 each; a 64x64
// block has 4096 and reaches at most 266342400.
int ssd_calc_plain(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                   int height) {
  int ssd = 0;
  for (int i = 0; i < height; i++) {
    for (int j = 0; j < width; j++) {
      int d = a[i * astride + j] - b[i * bstride + j];
      ssd += d * d;
    }
  }
  return ssd;
}

void sad_x4_plain(const uint8_t* a, int astride, const uint8_t* const* b, int bstride, int width,
                  int height, int* sads) {
  for (int k = 0; k < 4; k++) sads[k] = sad_calc_plain(a, b[k], astride, bstride, width, height);
}

sad_x4_fn sad_x4_for_plain(int, int) { return sad_x4_plain; }

#if defined(__x86_64__) || defined(__i386__)
namespace {
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Two 8-sample rows in one register, the second loaded into the upper half.
inline __m128i load8x2(const uint8_t* p, ptrdiff_t stride) {
  // The double-precision load only moves 64 bits and does no arithmetic, so any byte pattern
  // passes through unchanged.
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(load8(p)), reinterpret_cast<const double*>(p + stride)));
}
inline __m128i load4(const uint8_t* p) {
  int32_t v;
  // memcpy reads four bytes at any alignment and without breaking the aliasing rules; it touches
  // nothing past the fourth sample.
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
// Rows i and i + 1 of a 4-wide block in one register.
inline __m128i rows4x2(const uint8_t* p, int stride) { return _mm_unpacklo_epi32(load4(p), load4(p + stride)); }
inline __m128i rows4x4(const uint8_t* p, int stride) {
  return _mm_unpacklo_epi64(rows4x2(p, stride), rows4x2(p + 2 * stride, stride));
}
// _mm_sad_epu8 leaves one sum in each 64-bit half, so the low 32 bits of both halves are added.
// This holds as long as the total stays within int.
inline int hsum64x2(__m128i v) { return _mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)); }
inline int hsum32x4(__m128i v) {
  // Halves first, then neighbours: lanes 1, 2, 3, 4 become 4, 6 in the low two, and 4 + 6 leaves
  // 10 in the lowest.
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}
}  // namespace

// The width picks a loop that fills whole registers, and i is carried on so that the general loop
// below takes up the rows left over. For width 8 and height 5 the paired loop does rows 0 to 3 and
// the general loop row 4. A width such as 12 matches no special loop and goes through the general
// one from row 0.
int sad_calc_sse2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height) {
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
  int i = 0;
  if (width == 8) {
    // Two rows per register.
    for (; i + 1 < height; i += 2) {
      __m128i va = _mm_unpacklo_epi64(load8(a + i * astride), load8(a + (i + 1) * astride));
      __m128i vb = _mm_unpacklo_epi64(load8(b + i * bstride), load8(b + (i + 1) * bstride));
      acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(va, vb));
    }
  } else if (width == 4) {
    for (; i + 1 < height; i += 2)
      acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(rows4x2(a + i * astride, astride), rows4x2(b + i * bstride, bstride)));
  } else if (width == 16) {
    for (; i + 1 < height; i += 2) {
      acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load16(a + i * astride), load16(b + i * bstride)));
      acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(load16(a + (i + 1) * astride), load16(b + (i + 1) * bstride)));
    }
  } else if ((width & 15) == 0) {
    for (; i < height; i++) {
      const uint8_t* pa = a + i * astride;
      const uint8_t* pb = b + i * bstride;
      for (int j = 0; j < width; j += 32) {
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load16(pa + j), load16(pb + j)));
        // The check matters for an odd number of 16-sample columns: at width 48 the second round
        // starts at 32, and column 48 is already outside the block.
        if (j + 16 < width) acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(load16(pa + j + 16), load16(pb + j + 16)));
      }
    }
  }
  // The width rounded down to multiples of 16 and 8. Width 23 goes as 16 samples, then 4, then 3
  // single ones, so no load reaches past the row.
  const int w16 = width & ~15;
  const int w8 = width & ~7;
  int tail = 0;
  for (; i < height; i++) {
    const uint8_t* pa = a + i * astride;
    const uint8_t* pb = b + i * bstride;
    int j = 0;
    for (; j < w16; j += 16) acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load16(pa + j), load16(pb + j)));
    for (; j < w8; j += 8) acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load8(pa + j), load8(pb + j)));
    if (j + 4 <= width) acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load4(pa + j), load4(pb + j))), j += 4;
    for (; j < width; j++) {
      int d = pa[j] - pb[j];
      tail += d < 0 ? -d : d;
    }
  }
  return hsum64x2(_mm_add_epi64(acc0, acc1)) + tail;
}

// Each group of rows of a is loaded once and compared with all four references, which saves the
// repeated loads of separate calls. acc[k] gathers the sum for b[k].
void sad_x4_sse2(const uint8_t* a, int astride, const uint8_t* const* b, int bstride, int width,
                 int height, int* sads) {
  __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  int i = 0;
  if (width == 4) {
    // Four rows per register, then two.
    for (; i + 3 < height; i += 4) {
      const __m128i va = rows4x4(a + i * astride, astride);
      for (int k = 0; k < 4; k++) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(va, rows4x4(b[k] + i * bstride, bstride)));
    }
    for (; i + 1 < height; i += 2) {
      const __m128i va = rows4x2(a + i * astride, astride);
      for (int k = 0; k < 4; k++) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(va, rows4x2(b[k] + i * bstride, bstride)));
    }
  } else if (width == 8) {
    for (; i + 1 < height; i += 2) {
      const __m128i va = _mm_unpacklo_epi64(load8(a + i * astride), load8(a + (i + 1) * astride));
      for (int k = 0; k < 4; k++) {
        const uint8_t* pb = b[k] + i * bstride;
        acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(va, _mm_unpacklo_epi64(load8(pb), load8(pb + bstride))));
      }
    }
  } else if ((width & 15) == 0) {
    for (; i < height; i++)
      for (int j = 0; j < width; j += 16) {
        const __m128i va = load16(a + i * astride + j);
        for (int k = 0; k < 4; k++) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(va, load16(b[k] + i * bstride + j)));
      }
  } else {
    for (int k = 0; k < 4; k++) sads[k] = sad_calc_sse2(a, b[k], astride, bstride, width, height);
    return;
  }
  for (int k = 0; k < 4; k++) {
    sads[k] = hsum64x2(acc[k]);
    // The odd last row of the two-row paths.
    if (i < height) sads[k] += sad_calc_sse2(a + i * astride, b[k] + i * bstride, astride, bstride, width, height - i);
  }
}

// Samples are widened to 16 bits before the subtraction, as differences run from -255 to 255 and
// do not fit in a byte. _mm_madd_epi16 then squares them and adds neighbours in one step. In the
// two-row case for width 8, the low half carries row i and the high half row i + 1.
int ssd_calc_sse2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc0 = zero, acc1 = zero;
  // Squares of two 16-bit differences summed per 32-bit lane; a lane takes
  // at most 2 x 255^2 per step, far below overflow for 64x64 blocks.
  auto step16 = [&](__m128i va, __m128i vb) {
    __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(lo, lo));
    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(hi, hi));
  };
  int i = 0;
  if (width == 4) {
    for (; i + 1 < height; i += 2) {
      __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(rows4x2(a + i * astride, astride), zero),
                                _mm_unpacklo_epi8(rows4x2(b + i * bstride, bstride), zero));
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(d, d));
    }
  } else if (width == 8) {
    for (; i + 1 < height; i += 2)
      step16(_mm_unpacklo_epi64(load8(a + i * astride), load8(a + (i + 1) * astride)),
             _mm_unpacklo_epi64(load8(b + i * bstride), load8(b + (i + 1) * bstride)));
  }
  const int w16 = width & ~15;
  const int w8 = width & ~7;
  int tail = 0;
  for (; i < height; i++) {
    const uint8_t* pa = a + i * astride;
    const uint8_t* pb = b + i * bstride;
    int j = 0;
    for (; j < w16; j += 16) step16(load16(pa + j), load16(pb + j));
    for (; j < w8; j += 8) {
      __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(load8(pa + j), zero), _mm_unpacklo_epi8(load8(pb + j), zero));
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(d, d));
    }
    for (; j < width; j++) {
      int d = pa[j] - pb[j];
      tail += d * d;
    }
  }
  return hsum32x4(_mm_add_epi32(acc0, acc1)) + tail;
}

// The attribute enables AVX2 for one function at a time, so the rest of the file does not need the
// instruction set. A function marked with it must run only on a CPU that has AVX2, which is why
// enc_dsp_fill tests the flag first.
#define VURO_AVX2 __attribute__((target("avx2")))

namespace {
VURO_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Two 16-sample rows in one register.
VURO_AVX2 inline __m256i load16x2(const uint8_t* p, int stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + stride), 1);
}
// Four 4-sample rows in one register, the three after the first inserted
// from memory.
VURO_AVX2 inline __m128i rows4x4_avx2(const uint8_t* p, ptrdiff_t stride) {
  // _mm_insert_epi32 belongs to SSE4.1, which the AVX2 target includes; the SSE2 forms build the
  // same register by unpacking.
  int32_t r1, r2, r3;
  std::memcpy(&r1, p + stride, 4);
  std::memcpy(&r2, p + 2 * stride, 4);
  std::memcpy(&r3, p + 3 * stride, 4);
  return _mm_insert_epi32(_mm_insert_epi32(_mm_insert_epi32(load4(p), r1, 1), r2, 2), r3, 3);
}
// Four 8-sample rows in one register.
VURO_AVX2 inline __m256i load8x4(const uint8_t* p, ptrdiff_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load8x2(p, stride)), load8x2(p + 2 * stride, stride), 1);
}
// Eight 4-sample rows in one register.
VURO_AVX2 inline __m256i load4x8(const uint8_t* p, int stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(rows4x4_avx2(p, stride)), rows4x4_avx2(p + 4 * stride, stride), 1);
}
VURO_AVX2 inline __m128i fold32x8(__m256i v) {
  return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
VURO_AVX2 inline __m128i fold64x4(__m256i v) {
  return _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
}  // namespace

// Shapes that fill the registers are done here: widths 4, 8 and 16 when the height is a multiple
// of 4, and widths from 32 up at any height. Others, such as 8x6 or 24x24, go to sad_calc_sse2,
// which gives the same sum.
VURO_AVX2 int sad_calc_avx2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                            int height) {
  // Two accumulators so that consecutive steps do not wait on each other.
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
  if (width == 8 && height % 4 == 0) {
    // Four rows per register: the single points of the searches' small blocks.
    for (int i = 0; i < height; i += 4)
      acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(load8x4(a + i * astride, astride), load8x4(b + i * bstride, bstride)));
  } else if (width == 4 && height % 4 == 0) {
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < height; i += 4)
      acc = _mm_add_epi64(acc, _mm_sad_epu8(rows4x4_avx2(a + i * astride, astride), rows4x4_avx2(b + i * bstride, bstride)));
    return hsum64x2(acc);
  } else if (width == 16 && height % 4 == 0) {
    // Two rows per register, four per step.
    for (int i = 0; i < height; i += 4) {
      const uint8_t* pa = a + i * astride;
      const uint8_t* pb = b + i * bstride;
      acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(load16x2(pa, astride), load16x2(pb, bstride)));
      acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(load16x2(pa + 2 * astride, astride),
                                                    load16x2(pb + 2 * bstride, bstride)));
    }
  } else if (width >= 32) {
    // Columns 32 at a time; the last width % 32 (the analysis's overlaps
    // have any width) by the SSE2 form.
    const int w32 = width & ~31;
    for (int i = 0; i < height; i++) {
      const uint8_t* pa = a + i * astride;
      const uint8_t* pb = b + i * bstride;
      for (int j = 0; j < w32; j += 64) {
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(load32(pa + j), load32(pb + j)));
        if (j + 32 < w32)
          acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(load32(pa + j + 32), load32(pb + j + 32)));
      }
    }
    // At width 40 the main loop covers columns 0 to 31 and this call the remaining 8, over all
    // rows.
    const int tail = w32 < width ? sad_calc_sse2(a + w32, b + w32, astride, bstride, width - w32, height) : 0;
    return hsum64x2(fold64x4(_mm256_add_epi64(acc0, acc1))) + tail;
  } else {
    return sad_calc_sse2(a, b, astride, bstride, width, height);
  }
  return hsum64x2(fold64x4(_mm256_add_epi64(acc0, acc1)));
}

namespace {
// Each 64-bit lane holds a partial sum below 2^32: two sums share a lane
// as its halves, and the four fold into one register of four.
VURO_AVX2 inline void store_sads_x4(__m256i s0, __m256i s1, __m256i s2, __m256i s3, int* sads) {
  // Shifting s1 up by 32 puts it in the half of each lane that s0 leaves zero, so OR joins them
  // without loss. The unpacks then set out parts of s0, s1, s2, s3 in that order in each 128-bit
  // half, and two additions bring each sum together.
  const __m256i t01 = _mm256_or_si256(s0, _mm256_slli_epi64(s1, 32));
  const __m256i t23 = _mm256_or_si256(s2, _mm256_slli_epi64(s3, 32));
  const __m256i u = _mm256_add_epi32(_mm256_unpacklo_epi64(t01, t23), _mm256_unpackhi_epi64(t01, t23));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), fold32x8(u));
}

// Fills 32 bytes with 32 / W rows: two of 16, four of 8 or eight of 4. Any W other than 16 or 8
// takes the 4-wide form, so only 4 may be passed besides them.
template <int W>
VURO_AVX2 inline __m256i load_rows(const uint8_t* p, int stride) {
  return W == 16 ? load16x2(p, stride) : W == 8 ? load8x4(p, stride) : load4x8(p, stride);
}

// The shapes of sad_x4_avx2, each a function of its own so that the small
// ones, called most, keep their state in registers (one body for all
// needs a frame on the stack). W wide, ROWS rows a step (a register).
// H: the height when fixed (the loop then unrolls), else 0.
// Each takes sad_x4's arguments (width fixed), so that sad_x4_for_avx2
// can hand it out.
template <int W, int ROWS, int H = 0>
VURO_AVX2 __attribute__((noinline)) void sad_x4_rows_avx2(const uint8_t* a, int astride, const uint8_t* const* b,
                                                          int bstride, int, int height, int* sads) {
  // A fixed H overrides the height passed in, so such a form suits that height alone. Otherwise
  // height must be a multiple of ROWS, or the last step would read rows below the block. ROWS must
  // be 32 / W, the number of rows load_rows takes, or the pointers would skip or repeat rows.
  if (H) height = H;
  const uint8_t *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  const ptrdiff_t as = (ptrdiff_t)astride * ROWS, bs = (ptrdiff_t)bstride * ROWS;
  for (int i = 0; i < height; i += ROWS, a += as, b0 += bs, b1 += bs, b2 += bs, b3 += bs) {
    const __m256i va = load_rows<W>(a, astride);
    s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(va, load_rows<W>(b0, bstride)));
    s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(va, load_rows<W>(b1, bstride)));
    s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(va, load_rows<W>(b2, bstride)));
    s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(va, load_rows<W>(b3, bstride)));
  }
  store_sads_x4(s0, s1, s2, s3, sads);
}

// Rows of 32 or 64 samples, two rows a step (then one for an odd height);
// the four references share their pitch, so one offset walks them all.
template <int W>
VURO_AVX2 __attribute__((noinline)) void sad_x4_wide_avx2(const uint8_t* a, int astride, const uint8_t* const* b,
                                                          int bstride, int, int height, int* sads) {
  const uint8_t *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  const ptrdiff_t as = astride, bs = bstride;
  ptrdiff_t ob = 0;
  // The lambda's body is a function of its own, so it needs the AVX2 attribute too before it can
  // use the intrinsics.
  auto row = [&](const uint8_t* pa, ptrdiff_t o) VURO_AVX2 {
    for (int j = 0; j < W; j += 32) {
      const __m256i va = load32(pa + j);
      s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(va, load32(b0 + o + j)));
      s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(va, load32(b1 + o + j)));
      s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(va, load32(b2 + o + j)));
      s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(va, load32(b3 + o + j)));
    }
  };
  int i = 0;
  for (; i + 1 < height; i += 2, a += 2 * as, ob += 2 * bs) {
    row(a, ob);
    row(a + as, ob + bs);
  }
  if (i < height) row(a, ob);
  store_sads_x4(s0, s1, s2, s3, sads);
}

// 8x8, the searches' most frequent shape: the block in two registers.
VURO_AVX2 __attribute__((noinline)) void sad_x4_8x8_avx2(const uint8_t* a, int astride, const uint8_t* const* b,
                                                         int bstride, int, int, int* sads) {
  const ptrdiff_t as = astride, bs = bstride;
  // a0 holds rows 0 to 3 and a1 rows 4 to 7, loaded once for the four references. Both dimensions
  // are fixed, so the width and height arguments are not read.
  const __m256i a0 = load8x4(a, as), a1 = load8x4(a + 4 * as, as);
  auto sad8 = [&](const uint8_t* p) VURO_AVX2 {
    return _mm256_add_epi64(_mm256_sad_epu8(a0, load8x4(p, bs)), _mm256_sad_epu8(a1, load8x4(p + 4 * bs, bs)));
  };
  store_sads_x4(sad8(b[0]), sad8(b[1]), sad8(b[2]), sad8(b[3]), sads);
}

VURO_AVX2 __attribute__((noinline)) void sad_x4_4x4_avx2(const uint8_t* a, int astride, const uint8_t* const* b,
                                                         int bstride, int, int, int* sads) {
  // Two references per register against the block in both halves; a
  // 64-bit lane holds the sum of two of a reference's rows.
  const __m256i va = _mm256_broadcastsi128_si256(rows4x4_avx2(a, astride));
  // b[0] lies in the lower half and b[1] in the upper, so s01 holds two partial sums for each; s23
  // does the same for b[2] and b[3].
  const __m256i s01 = _mm256_sad_epu8(va, _mm256_inserti128_si256(_mm256_castsi128_si256(rows4x4_avx2(b[0], bstride)),
                                                                   rows4x4_avx2(b[1], bstride), 1));
  const __m256i s23 = _mm256_sad_epu8(va, _mm256_inserti128_si256(_mm256_castsi128_si256(rows4x4_avx2(b[2], bstride)),
                                                                   rows4x4_avx2(b[3], bstride), 1));
  // 32-bit elements s0 s2 s0' s2' | s1 s3 s1' s3', each half summed.
  const __m256i t = _mm256_or_si256(s01, _mm256_slli_epi64(s23, 32));
  // The shuffle swaps the two 64-bit parts within each half, so the addition joins the partial
  // sums: s0, s2 below and s1, s3 above. The interleave that follows restores the order s0, s1,
  // s2, s3.
  const __m256i u = _mm256_add_epi32(t, _mm256_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads),
                   _mm_unpacklo_epi32(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1)));
}

// Takes any width that is a multiple of 32, such as 96, one row at a time. With a remainder the
// last load would run past the row, so the selector checks the width first.
VURO_AVX2 __attribute__((noinline)) void sad_x4_w32_avx2(const uint8_t* a, int astride, const uint8_t* const* b,
                                                         int bstride, int width, int height, int* sads) {
  const uint8_t *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (int i = 0; i < height; i++, a += astride, b0 += bstride, b1 += bstride, b2 += bstride, b3 += bstride)
    for (int j = 0; j < width; j += 32) {
      const __m256i va = load32(a + j);
      s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(va, load32(b0 + j)));
      s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(va, load32(b1 + j)));
      s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(va, load32(b2 + j)));
      s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(va, load32(b3 + j)));
    }
  store_sads_x4(s0, s1, s2, s3, sads);
}
}  // namespace

sad_x4_fn sad_x4_for_sse2(int, int) { return sad_x4_sse2; }

// The returned function is valid only for the width and height asked about, since a form with a
// fixed height ignores the one passed to it. A caller may ask once and reuse the pointer for many
// positions of the same shape. Shapes without a form here fall through to sad_x4_sse2, for example
// 8x6, 16x5 or 4x12.
sad_x4_fn sad_x4_for_avx2(int width, int height) {
  // The heights the searches meet most have forms of their own.
  if (width == 8) {
    if (height == 8) return sad_x4_8x8_avx2;
    if (height == 4) return sad_x4_rows_avx2<8, 4, 4>;
    if (height % 4 == 0) return sad_x4_rows_avx2<8, 4>;
  }
  // Two 16-sample rows fill a register, so an even height suffices here, whereas width 8 needs a
  // multiple of 4 and width 4 a multiple of 8 or the special 4x4.
  if (width == 16 && height % 2 == 0) {
    if (height == 16) return sad_x4_rows_avx2<16, 2, 16>;
    if (height == 8) return sad_x4_rows_avx2<16, 2, 8>;
    return sad_x4_rows_avx2<16, 2>;
  }
  if (width == 4 && height == 8) return sad_x4_rows_avx2<4, 8, 8>;
  if (width == 4 && height % 8 == 0) return sad_x4_rows_avx2<4, 8>;
  if (width == 4 && height == 4) return sad_x4_4x4_avx2;
  if (width == 32) return sad_x4_wide_avx2<32>;
  if (width == 64) return sad_x4_wide_avx2<64>;
  if (width % 32 == 0) return sad_x4_w32_avx2;
  return sad_x4_sse2;
}

VURO_AVX2 void sad_x4_avx2(const uint8_t* a, int astride, const uint8_t* const* b, int bstride, int width,
                           int height, int* sads) {
  sad_x4_for_avx2(width, height)(a, astride, b, bstride, width, height, sads);
}

namespace {
// Squares of 16 differences summed in pairs into 32-bit lanes: at most
// 2 * 255^2 per lane a step, far below overflow for 64x64 blocks.
VURO_AVX2 inline __m256i ssd16(const uint8_t* a, const uint8_t* b) {
  __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(a)), _mm256_cvtepu8_epi16(load16(b)));
  return _mm256_madd_epi16(d, d);
}
}  // namespace

// The height must be a multiple of the rows taken per round: 2 for widths 8 and 16, 4 for width 4.
// Multiples of 32 go row by row and take any height. Every other shape goes to ssd_calc_sse2,
// which also handles left-over rows and columns.
VURO_AVX2 int ssd_calc_avx2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                            int height) {
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
  if (width == 8 && height % 2 == 0) {
    // Two rows per register.
    for (int i = 0; i < height; i += 2) {
      const __m128i va = load8x2(a + i * astride, astride);
      const __m128i vb = load8x2(b + i * bstride, bstride);
      const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(va), _mm256_cvtepu8_epi16(vb));
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(d, d));
    }
  } else if (width == 4 && height % 4 == 0) {
    // Four rows per register.
    for (int i = 0; i < height; i += 4) {
      const __m128i va = rows4x4_avx2(a + i * astride, astride);
      const __m128i vb = rows4x4_avx2(b + i * bstride, bstride);
      const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(va), _mm256_cvtepu8_epi16(vb));
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(d, d));
    }
  } else if (width == 16 && height % 2 == 0) {
    for (int i = 0; i < height; i += 2) {
      acc0 = _mm256_add_epi32(acc0, ssd16(a + i * astride, b + i * bstride));
      acc1 = _mm256_add_epi32(acc1, ssd16(a + (i + 1) * astride, b + (i + 1) * bstride));
    }
  } else if (width % 32 == 0) {
    for (int i = 0; i < height; i++) {
      const uint8_t* pa = a + i * astride;
      const uint8_t* pb = b + i * bstride;
      for (int j = 0; j < width; j += 32) {
        acc0 = _mm256_add_epi32(acc0, ssd16(pa + j, pb + j));
        // At width 64 each accumulator takes two steps a row, so over 64 rows a lane reaches at
        // most 128 x 130050 = 16646400.
        acc1 = _mm256_add_epi32(acc1, ssd16(pa + j + 16, pb + j + 16));
      }
    }
  } else {
    return ssd_calc_sse2(a, b, astride, bstride, width, height);
  }
  return hsum32x4(fold32x8(_mm256_add_epi32(acc0, acc1)));
}
#endif

// Source minus prediction lies between -255 and 255, so int16_t holds it exactly. block and pred
// are packed with pitch size; only orig has a stride of its own.
void residual_plain(int16_t* block, const uint8_t* pred, const uint8_t* orig, int size, int orig_stride) {
  for (int i = 0; i < size; i++)
    for (int j = 0; j < size; j++) block[i * size + j] = (int16_t)(orig[i * orig_stride + j] - pred[i * size + j]);
}

#if defined(__x86_64__) || defined(__i386__)
VURO_AVX2 void residual_avx2(int16_t* block, const uint8_t* pred, const uint8_t* orig, int size, int orig_stride) {
  if (size == 4) {
    for (int i = 0; i < 4; i++) {
      int32_t o, p;
      std::memcpy(&o, orig + i * orig_stride, 4);
      std::memcpy(&p, pred + i * 4, 4);
      const __m128i d = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(o)), _mm_cvtepu8_epi16(_mm_cvtsi32_si128(p)));
      // Four differences take 8 bytes, so only the low half is stored; a 16-byte store would reach
      // 8 bytes past the end of the block on the last row.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(block + i * 4), d);
    }
  } else if (size == 8) {
    for (int i = 0; i < 8; i++) {
      const __m128i d = _mm_sub_epi16(_mm_cvtepu8_epi16(load8(orig + i * orig_stride)), _mm_cvtepu8_epi16(load8(pred + i * 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i * 8), d);
    }
  } else if (size % 16 == 0) {
    for (int i = 0; i < size; i++)
      for (int j = 0; j < size; j += 16) {
        const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(orig + i * orig_stride + j)),
                                           _mm256_cvtepu8_epi16(load16(pred + i * size + j)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i * size + j), d);
      }
  } else {
    residual_plain(block, pred, orig, size, orig_stride);
  }
}
#endif

namespace {
// The plain set goes in first and each later assignment replaces an earlier one, so the AVX2 test
// must stay after the SSE2 test. sad_x4 and sad_x4_for are set together so that both come from the
// same level. Without x86 the flags are not read and the plain forms stay.
void enc_dsp_fill(enc_dsp_t& t, unsigned flags) {
  t.sad = sad_calc_plain;
  t.ssd = ssd_calc_plain;
  t.sad_x4 = sad_x4_plain;
  t.sad_x4_for = sad_x4_for_plain;
  t.residual = residual_plain;
#if defined(__x86_64__) || defined(__i386__)
  if (flags & CPU_SSE2) {
    t.sad = sad_calc_sse2;
    t.ssd = ssd_calc_sse2;
    t.sad_x4 = sad_x4_sse2;
    t.sad_x4_for = sad_x4_for_sse2;
  }
  // residual has a vector form only at this level, so a CPU with SSE2 alone keeps residual_plain.
  if (flags & CPU_AVX2) {
    t.sad = sad_calc_avx2;
    t.ssd = ssd_calc_avx2;
    t.sad_x4 = sad_x4_avx2;
    t.sad_x4_for = sad_x4_for_avx2;
    t.residual = residual_avx2;
  }
#endif
}
}  // namespace

const enc_dsp_t& enc_dsp() { return dsp_select<enc_dsp_t, enc_dsp_fill>(); }

}  // namespace vuro
