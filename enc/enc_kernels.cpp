#include "enc/enc_kernels.h"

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
inline int hsum64x2(__m128i v) { return _mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)); }
inline int hsum32x4(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}
}  // namespace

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
        if (j + 16 < width) acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(load16(pa + j + 16), load16(pb + j + 16)));
      }
    }
  }
  const int w16 = width & ~15;
  const int w8 = width & ~7;
  int tail = 0;
  for (; i < height; i++) {
    const uint8_t* pa = a + i * astride;
    const uint8_t* pb = b + i * bstride;
    int j = 0;
    for (; j < w16; j += 16) acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load16(pa + j), load16(pb + j)));
    for (; j < w8; j += 8) acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load8(pa + j), load8(pb + j)));
    for (; j < width; j++) {
      int d = pa[j] - pb[j];
      tail += d < 0 ? -d : d;
    }
  }
  return hsum64x2(_mm_add_epi64(acc0, acc1)) + tail;
}

__attribute__((target("avx2"))) int sad_calc_avx2(const uint8_t* a, const uint8_t* b, int astride,
                                                  int bstride, int width, int height) {
  if (width < 32) return sad_calc_sse2(a, b, astride, bstride, width, height);
  const int w32 = width & ~31;
  __m256i acc = _mm256_setzero_si256();
  for (int i = 0; i < height; i++) {
    const uint8_t* pa = a + i * astride;
    const uint8_t* pb = b + i * bstride;
    for (int j = 0; j < w32; j += 32)
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + j)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + j))));
  }
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  int sum = hsum64x2(s);
  if (w32 < width) sum += sad_calc_sse2(a + w32, b + w32, astride, bstride, width - w32, height);
  return sum;
}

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
  if (width == 8) {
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
#endif

void enc_dsp_init(int simd) {
  enc_dsp.sad = sad_calc_plain;
  enc_dsp.ssd = ssd_calc_plain;
#if defined(__x86_64__) || defined(__i386__)
  if (simd && (cpu_flags() & CPU_SSE2)) {
    enc_dsp.sad = sad_calc_sse2;
    enc_dsp.ssd = ssd_calc_sse2;
  }
  if (simd && (cpu_flags() & CPU_AVX2)) enc_dsp.sad = sad_calc_avx2;
#endif
}

VURO_REGISTER_DSP(enc_dsp_init);

}  // namespace vuro
