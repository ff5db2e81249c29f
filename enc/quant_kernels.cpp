#include "enc/quant_kernels.h"

#include <cstdlib>
#include <cstring>

#include "common/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vuro {


int last_pos_plain(const int16_t* coeff, int stride, int qsize, const uint16_t* scan, int32_t amin) {
  int last = -1;
  for (int r = 0; r < qsize; r++)
    for (int c = 0; c < qsize; c++) {
      // Widening to int before abs keeps -32768 exact, as 32768. A coefficient that fails gives
      // -1, which can never raise last.
      const int p = std::abs((int)coeff[r * stride + c]) >= amin ? scan[r * qsize + c] : -1;
      last = p > last ? p : last;
    }
  return last;
}

uint32_t square_sum_plain(const int16_t* coeff, int stride, int qsize) {
  uint32_t s = 0;
  for (int r = 0; r < qsize; r++)
    for (int c = 0; c < qsize; c++) {
      const int32_t v = coeff[r * stride + c];
      s += (uint32_t)(v * v);  // at most 2^30
    }
  return s;
}

int32_t quant_levels_plain(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, int n, int32_t scale,
                           int shift2, int32_t offset0, int32_t offset_big) {
  // The gather apart from the arithmetic, which the compiler then takes
  // several positions at a time.
  for (int p = 0; p < n; p++) c[p] = coeff[off[p]];
  int32_t any = 0;
  for (int p = 0; p < n; p++) {
    const int32_t a = std::abs(c[p]) * scale;
    const int32_t level = (a + ((a >> shift2) == 0 ? offset0 : offset_big)) >> shift2;
    q[p] = c[p] < 0 ? -level : level;
    any |= level;
  }
  return any;
}

void quarter_ssd_plain(const uint8_t* orig, int ostride, const uint8_t* pred, int size, uint32_t* ssd) {
  const int h = size / 2;
  for (int k = 0; k < 4; k++) {
    const uint8_t* o = orig + (k >> 1) * h * ostride + (k & 1) * h;
    const uint8_t* p = pred + (k >> 1) * h * size + (k & 1) * h;
    uint32_t s = 0;
    for (int r = 0; r < h; r++)
      for (int c = 0; c < h; c++) {
        const int d = o[r * ostride + c] - p[r * size + c];
        s += (uint32_t)(d * d);
      }
    ssd[k] = s;
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define VURO_SSE41 __attribute__((target("sse4.1")))
#define VURO_AVX2 __attribute__((target("avx2")))

namespace {
// Eight lanes: the scan position where |c| >= amin, else -1. The magnitude
// of -32768 is 32768 as an unsigned lane, and amin is at most 32768 here.
VURO_SSE41 inline __m128i pick8(__m128i c, __m128i scan, __m128i amin) {
  const __m128i a = _mm_abs_epi16(c);
  // An unsigned a >= amin built from max and equality: with amin 3, a = 5 gives max 5, equal to a,
  // while a = 2 gives max 3, which differs.
  const __m128i ge = _mm_cmpeq_epi16(_mm_max_epu16(a, amin), a);
  return _mm_or_si128(_mm_and_si128(ge, scan), _mm_andnot_si128(ge, _mm_set1_epi16(-1)));
}
// Folds the eight lanes into lane 0 by halves. The shifts bring in zeros at the top, but these
// never reach lane 0, so a result of -1 survives. The int16_t cast then restores its sign.
VURO_SSE41 inline int hmax8(__m128i m) {
  m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
  return (int16_t)_mm_cvtsi128_si32(m);
}
// Sixteen lanes, as pick8.
VURO_AVX2 inline __m256i pick16(__m256i c, __m256i scan, __m256i amin) {
  const __m256i a = _mm256_abs_epi16(c);
  const __m256i ge = _mm256_cmpeq_epi16(_mm256_max_epu16(a, amin), a);
  return _mm256_or_si256(_mm256_and_si256(ge, scan), _mm256_andnot_si256(ge, _mm256_set1_epi16(-1)));
}
inline __m128i load_u(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i load_l(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
}  // namespace

VURO_SSE41 int last_pos_sse41(const int16_t* coeff, int stride, int qsize, const uint16_t* scan, int32_t amin) {
  if (amin > 32768) return -1;  // no 16-bit magnitude reaches it
  // The cast keeps the low 16 bits, so the test above must come first: 65537 would turn into 1.
  // 32768 becomes the bit pattern 0x8000, which the unsigned compare in pick8 reads correctly.
  const __m128i am = _mm_set1_epi16((int16_t)(uint16_t)amin);
  __m128i m = _mm_set1_epi16(-1);
  if (qsize == 4) {
    for (int r = 0; r < 4; r += 2) {
      // Joins two rows of four to match eight consecutive scan entries. The 64-bit loads read no
      // further than each row's four coefficients.
      const __m128i c = _mm_unpacklo_epi64(load_l(coeff + r * stride), load_l(coeff + (r + 1) * stride));
      m = _mm_max_epi16(m, pick8(c, load_u(scan + r * 4), am));
    }
  } else {
    for (int r = 0; r < qsize; r++)
      for (int c = 0; c < qsize; c += 8)
        m = _mm_max_epi16(m, pick8(load_u(coeff + r * stride + c), load_u(scan + r * qsize + c), am));
  }
  return hmax8(m);
}

VURO_AVX2 int last_pos_avx2(const int16_t* coeff, int stride, int qsize, const uint16_t* scan, int32_t amin) {
  // A 4 x 4 block has too few coefficients to gain from wider lanes here; the SSE4.1 form is
  // usable because AVX2 CPUs also have SSE4.1.
  if (qsize == 4) return last_pos_sse41(coeff, stride, qsize, scan, amin);
  if (amin > 32768) return -1;
  const __m256i am = _mm256_set1_epi16((int16_t)(uint16_t)amin);
  __m256i m = _mm256_set1_epi16(-1);
  if (qsize == 8) {
    // Two rows a register; their scan positions lie side by side.
    for (int r = 0; r < 8; r += 2) {
      const __m256i c = _mm256_inserti128_si256(_mm256_castsi128_si256(load_u(coeff + r * stride)),
                                                load_u(coeff + (r + 1) * stride), 1);
      m = _mm256_max_epi16(m, pick16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan + r * 8)), am));
    }
  } else {
    // Every size other than 4 and 8 is handled as 16 here, so qsize must be one of the three.
    for (int r = 0; r < 16; r++)
      m = _mm256_max_epi16(m, pick16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeff + r * stride)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan + r * 16)), am));
  }
  return hmax8(_mm_max_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)));
}

// Pairs of squares by 16-bit multiply-adds, summed in 32-bit lanes: a pair
// reaches 2^31 only as two squares of -32768, whose wrapped sum has the same
// bits modulo 2^32, and so do all the wrapping adds after it.
VURO_AVX2 uint32_t square_sum_avx2(const int16_t* coeff, int stride, int qsize) {
  __m256i acc = _mm256_setzero_si256();
  if (qsize == 16) {
    for (int r = 0; r < 16; r++) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeff + r * stride));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, v));
    }
  } else if (qsize == 8) {
    for (int r = 0; r < 8; r += 2) {
      const __m256i v = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeff + r * stride))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeff + (r + 1) * stride)), 1);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, v));
    }
  } else if (qsize == 4) {
    const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeff)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeff + stride)));
    const __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeff + 2 * stride)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeff + 3 * stride)));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    acc = _mm256_madd_epi16(v, v);
  } else {
    return square_sum_plain(coeff, stride, qsize);
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return (uint32_t)_mm_cvtsi128_si32(s);
}

namespace {
// The gathered values go straight into a register: a wide load of the
// narrow stores just made would wait for them.
VURO_SSE41 inline __m128i gather4(const int16_t* coeff, const int* off) {
  return _mm_setr_epi32(coeff[off[0]], coeff[off[1]], coeff[off[2]], coeff[off[3]]);
}
// Four positions of quant_levels; returns their levels' magnitudes. A zero
// coefficient gets offset0 >> shift2 = 0 (the offsets are below one step),
// so the sign instruction's zero for it is the plain level too.
VURO_SSE41 inline __m128i levels4(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, __m128i sc,
                                  __m128i sh, __m128i o0, __m128i o1) {
  const __m128i v = gather4(coeff, off);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(c), v);
  const __m128i a = _mm_mullo_epi32(_mm_abs_epi32(v), sc);
  const __m128i small = _mm_cmpeq_epi32(_mm_sra_epi32(a, sh), _mm_setzero_si128());
  const __m128i level = _mm_sra_epi32(_mm_add_epi32(a, _mm_blendv_epi8(o1, o0, small)), sh);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_sign_epi32(level, v));
  return level;
}
// Four positions a step from p on, then the last few alone (masked stores
// cost more than they save), with the magnitudes so far in any.
VURO_SSE41 inline int32_t levels_from(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, int p, int n,
                                      int32_t scale, int shift2, int32_t offset0, int32_t offset_big, __m128i any) {
  const __m128i sc = _mm_set1_epi32(scale), o0 = _mm_set1_epi32(offset0), o1 = _mm_set1_epi32(offset_big);
  const __m128i sh = _mm_cvtsi32_si128(shift2);
  for (; p + 4 <= n; p += 4) any = _mm_or_si128(any, levels4(coeff, off + p, c + p, q + p, sc, sh, o0, o1));
  any = _mm_or_si128(any, _mm_shuffle_epi32(any, 0x4e));
  any = _mm_or_si128(any, _mm_shuffle_epi32(any, 0xb1));
  int32_t r = _mm_cvtsi128_si32(any);
  if (p < n) r |= quant_levels_plain(coeff, off + p, c + p, q + p, n - p, scale, shift2, offset0, offset_big);
  return r;
}
}  // namespace

VURO_SSE41 int32_t quant_levels_sse41(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, int n,
                                      int32_t scale, int shift2, int32_t offset0, int32_t offset_big) {
  return levels_from(coeff, off, c, q, 0, n, scale, shift2, offset0, offset_big, _mm_setzero_si128());
}

VURO_AVX2 int32_t quant_levels_avx2(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, int n,
                                    int32_t scale, int shift2, int32_t offset0, int32_t offset_big) {
  const __m256i sc = _mm256_set1_epi32(scale), o0 = _mm256_set1_epi32(offset0), o1 = _mm256_set1_epi32(offset_big);
  const __m128i sh = _mm_cvtsi32_si128(shift2);
  __m256i any = _mm256_setzero_si256();
  int p = 0;
  for (; p + 8 <= n; p += 8) {
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(gather4(coeff, off + p)),
                                              gather4(coeff, off + p + 4), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + p), v);
    const __m256i a = _mm256_mullo_epi32(_mm256_abs_epi32(v), sc);
    const __m256i small = _mm256_cmpeq_epi32(_mm256_sra_epi32(a, sh), _mm256_setzero_si256());
    const __m256i level = _mm256_sra_epi32(_mm256_add_epi32(a, _mm256_blendv_epi8(o1, o0, small)), sh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + p), _mm256_sign_epi32(level, v));
    any = _mm256_or_si256(any, level);
  }
  return levels_from(coeff, off, c, q, p, n, scale, shift2, offset0, offset_big,
                     _mm_or_si128(_mm256_castsi256_si128(any), _mm256_extracti128_si256(any, 1)));
}

namespace {
// Squared differences of 16 samples, summed in pairs into 8 lanes: lanes
// 0-3 hold samples 0-7, lanes 4-7 samples 8-15.
VURO_AVX2 inline __m256i sq16(const uint8_t* o, const uint8_t* p) {
  const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(load_u(o)), _mm256_cvtepu8_epi16(load_u(p)));
  return _mm256_madd_epi16(d, d);
}
VURO_AVX2 inline uint32_t hsum8(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return (uint32_t)_mm_cvtsi128_si32(s);
}
// Lanes 0-3 summed into ssd[0], lanes 4-7 into ssd[1].
VURO_AVX2 inline void halves(__m256i v, uint32_t* ssd) {
  __m128i s = _mm_hadd_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_hadd_epi32(s, s);
  ssd[0] = (uint32_t)_mm_cvtsi128_si32(s);
  ssd[1] = (uint32_t)_mm_extract_epi32(s, 1);
}
}  // namespace

// Every sum is at most 32 x 32 x 255^2, well inside 32 bits.
VURO_AVX2 void quarter_ssd_avx2(const uint8_t* orig, int ostride, const uint8_t* pred, int size, uint32_t* ssd) {
  const int h = size / 2;
  if (size == 8) {
    // Two rows a register: each row's left four samples fill two lanes and
    // its right four the next two.
    for (int half = 0; half < 2; half++) {
      __m256i acc = _mm256_setzero_si256();
      for (int r = 4 * half; r < 4 * half + 4; r += 2) {
        const __m128i o = _mm_unpacklo_epi64(load_l(orig + r * ostride), load_l(orig + (r + 1) * ostride));
        const __m128i p = load_u(pred + r * 8);
        const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(o), _mm256_cvtepu8_epi16(p));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
      }
      // Lanes 0, 1, 4, 5 are the left quarter, 2, 3, 6, 7 the right one.
      const __m256i lr = _mm256_permutevar8x32_epi32(acc, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
      halves(lr, ssd + 2 * half);
    }
    return;
  }
  if (size == 16) {
    for (int half = 0; half < 2; half++) {
      __m256i acc = _mm256_setzero_si256();
      for (int r = 8 * half; r < 8 * half + 8; r++) acc = _mm256_add_epi32(acc, sq16(orig + r * ostride, pred + r * 16));
      halves(acc, ssd + 2 * half);
    }
    return;
  }
  // 32 and 64: each quarter row is a whole number of 16-sample runs.
  for (int half = 0; half < 2; half++) {
    __m256i left = _mm256_setzero_si256(), right = left;
    for (int r = h * half; r < h * half + h; r++) {
      const uint8_t* o = orig + r * ostride;
      const uint8_t* p = pred + r * size;
      for (int c = 0; c < h; c += 16) {
        left = _mm256_add_epi32(left, sq16(o + c, p + c));
        right = _mm256_add_epi32(right, sq16(o + h + c, p + h + c));
      }
    }
    ssd[2 * half] = hsum8(left);
    ssd[2 * half + 1] = hsum8(right);
  }
}
#endif

namespace {
void quant_dsp_fill(quant_dsp_t& t, unsigned flags) {
  t.last_pos = last_pos_plain;
  t.square_sum = square_sum_plain;
  t.quarter_ssd = quarter_ssd_plain;
  t.levels = quant_levels_plain;
#if defined(__x86_64__) || defined(__i386__)
  if (flags & CPU_SSE41) {
    t.last_pos = last_pos_sse41;
    t.levels = quant_levels_sse41;
  }
  if (flags & CPU_AVX2) {
    t.last_pos = last_pos_avx2;
    t.square_sum = square_sum_avx2;
    t.quarter_ssd = quarter_ssd_avx2;
    t.levels = quant_levels_avx2;
  }
#endif
}
}  // namespace

const quant_dsp_t& quant_dsp() { return dsp_select<quant_dsp_t, quant_dsp_fill>(); }

}  // namespace vuro
