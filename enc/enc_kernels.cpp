#include "enc/enc_kernels.h"

#include <cstring>

#include "common/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vuro {

enc_dsp_t enc_dsp = {sad_calc_plain, ssd_calc_plain};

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

#if defined(__x86_64__) || defined(__i386__)
namespace {
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
// Rows i and i + 1 of an 8-wide (or, from load4, 4-wide) block in one register.
inline __m128i rows8x2(const uint8_t* p, int stride) { return _mm_unpacklo_epi64(load8(p), load8(p + stride)); }
inline __m128i rows4x2(const uint8_t* p, int stride) { return _mm_unpacklo_epi32(load4(p), load4(p + stride)); }
inline int hsum64x2(__m128i v) { return _mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)); }
inline int hsum32x4(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}
}  // namespace

int sad_calc_sse2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height) {
  // The common narrow blocks take several rows per step.
  if ((width == 8 || width == 4) && height % 2 == 0) {
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < height; i += 2) {
      const uint8_t* pa = a + i * astride;
      const uint8_t* pb = b + i * bstride;
      acc = _mm_add_epi64(acc, width == 8 ? _mm_sad_epu8(rows8x2(pa, astride), rows8x2(pb, bstride))
                                          : _mm_sad_epu8(rows4x2(pa, astride), rows4x2(pb, bstride)));
    }
    return hsum64x2(acc);
  }
  const int w16 = width & ~15;
  const int w8 = width & ~7;
  __m128i acc = _mm_setzero_si128();
  int tail = 0;
  for (int i = 0; i < height; i++) {
    const uint8_t* pa = a + i * astride;
    const uint8_t* pb = b + i * bstride;
    int j = 0;
    for (; j < w16; j += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(pa + j), load16(pb + j)));
    for (; j < w8; j += 8) acc = _mm_add_epi64(acc, _mm_sad_epu8(load8(pa + j), load8(pb + j)));
    for (; j < width; j++) {
      int d = pa[j] - pb[j];
      tail += d < 0 ? -d : d;
    }
  }
  return hsum64x2(acc) + tail;
}

int ssd_calc_sse2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height) {
  const __m128i zero = _mm_setzero_si128();
  if (width == 4 && height % 2 == 0) {
    __m128i acc = zero;
    for (int i = 0; i < height; i += 2) {
      __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(rows4x2(a + i * astride, astride), zero),
                                _mm_unpacklo_epi8(rows4x2(b + i * bstride, bstride), zero));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
    }
    return hsum32x4(acc);
  }
  const int w8 = width & ~7;
  __m128i acc = zero;
  int tail = 0;
  for (int i = 0; i < height; i++) {
    const uint8_t* pa = a + i * astride;
    const uint8_t* pb = b + i * bstride;
    int j = 0;
    for (; j < w8; j += 8) {
      __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(load8(pa + j), zero),
                                _mm_unpacklo_epi8(load8(pb + j), zero));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
    }
    for (; j < width; j++) {
      int d = pa[j] - pb[j];
      tail += d * d;
    }
  }
  return hsum32x4(acc) + tail;
}

#define VURO_AVX2 __attribute__((target("avx2")))

namespace {
VURO_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Two 16-sample rows in one register.
VURO_AVX2 inline __m256i load16x2(const uint8_t* p, int stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + stride), 1);
}
VURO_AVX2 inline __m128i fold32x8(__m256i v) {
  return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
VURO_AVX2 inline __m128i fold64x4(__m256i v) {
  return _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
}  // namespace

VURO_AVX2 int sad_calc_avx2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                            int height) {
  if (width < 16) return sad_calc_sse2(a, b, astride, bstride, width, height);
  __m256i acc = _mm256_setzero_si256();
  int i = 0;
  if (width == 16) {
    for (; i + 2 <= height; i += 2)
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(load16x2(a + i * astride, astride),
                                                  load16x2(b + i * bstride, bstride)));
    if (i == height) return hsum64x2(fold64x4(acc));
  }
  // Rows from i on, 32 samples at a time, then 16, then the SSE2 form's
  // 8-sample and single-sample steps on what is left of the row.
  const int w32 = width & ~31;
  const int w16 = width & ~15;
  __m128i acc16 = _mm_setzero_si128();
  int rest = 0;
  for (; i < height; i++) {
    const uint8_t* pa = a + i * astride;
    const uint8_t* pb = b + i * bstride;
    int j = 0;
    for (; j < w32; j += 32) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(load32(pa + j), load32(pb + j)));
    if (j < w16) {
      acc16 = _mm_add_epi64(acc16, _mm_sad_epu8(load16(pa + j), load16(pb + j)));
      j += 16;
    }
    if (j < width) rest += sad_calc_sse2(pa + j, pb + j, astride, bstride, width - j, 1);
  }
  return hsum64x2(_mm_add_epi64(fold64x4(acc), acc16)) + rest;
}

VURO_AVX2 int ssd_calc_avx2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                            int height) {
  if (width < 16) return ssd_calc_sse2(a, b, astride, bstride, width, height);
  const int w16 = width & ~15;
  __m256i acc = _mm256_setzero_si256();
  int rest = 0;
  for (int i = 0; i < height; i++) {
    const uint8_t* pa = a + i * astride;
    const uint8_t* pb = b + i * bstride;
    int j = 0;
    for (; j < w16; j += 16) {
      __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(pa + j)), _mm256_cvtepu8_epi16(load16(pb + j)));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
    }
    if (j < width) rest += ssd_calc_sse2(pa + j, pb + j, astride, bstride, width - j, 1);
  }
  return hsum32x4(fold32x8(acc)) + rest;
}
#endif

void enc_dsp_init(int simd) {
  enc_dsp.sad = sad_calc_plain;
  enc_dsp.ssd = ssd_calc_plain;
#if defined(__x86_64__) || defined(__i386__)
  if (simd && (cpu_flags() & CPU_SSE2)) {
    enc_dsp.sad = sad_calc_sse2;
    enc_dsp.ssd = ssd_calc_sse2;
  }
  if (simd && (cpu_flags() & CPU_AVX2)) {
    enc_dsp.sad = sad_calc_avx2;
    enc_dsp.ssd = ssd_calc_avx2;
  }
#endif
}

VURO_REGISTER_DSP(enc_dsp_init);

}  // namespace vuro
