#include "enc/enc_kernels.h"

#include "common/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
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
  const int w8 = width & ~7;
  const __m128i zero = _mm_setzero_si128();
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
#endif

void enc_dsp_init(int simd) {
  enc_dsp.sad = sad_calc_plain;
  enc_dsp.ssd = ssd_calc_plain;
#if defined(__x86_64__) || defined(__i386__)
  if (simd && (cpu_flags() & CPU_SSE2)) {
    enc_dsp.sad = sad_calc_sse2;
    enc_dsp.ssd = ssd_calc_sse2;
  }
#endif
}

VURO_REGISTER_DSP(enc_dsp_init);

}  // namespace vuro
