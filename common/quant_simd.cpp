// AVX2 forms of the decoder's dequantisation and reconstruction. They give
// the plain forms' bytes: products in 32-bit lanes keeping their low 16
// bits, sums clipped by saturation (a 16-bit saturated sum clips to the
// same byte as the exact one).
#include "common/quant.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#include "common/common_block.h"

// Lets single functions use AVX2 while the rest of the build targets a lesser CPU. The helpers
// carry it too, so that they can be inlined into the kernels, which may run only where the CPU
// flags include AVX2.
#define VURO_AVX2 __attribute__((target("avx2")))

namespace vuro {

namespace {

// Four dequantised values from four levels, as 16-bit lanes in the low half.
VURO_AVX2 inline __m128i dequant4(const int16_t* c, __m128i scale, __m128i round, __m128i sh) {
  __m128i v = _mm_cvtepi16_epi32(_mm_loadl_epi64((const __m128i*)c));
  v = _mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(v, scale), round), sh);
  // The pack saturates to 0..65535, so the high halves are cleared first to make it a plain
  // truncation: 70000 becomes 4464, as the C cast gives, and -1 stays 0xffff instead of turning
  // into 0.
  v = _mm_and_si128(v, _mm_set1_epi32(0xffff));
  return _mm_packus_epi32(v, v);
}

VURO_AVX2 inline __m128i dequant8(const int16_t* c, __m256i scale, __m256i round, __m128i sh) {
  __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)c));
  v = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, scale), round), sh);
  v = _mm256_and_si256(v, _mm256_set1_epi32(0xffff));
  // The two halves are packed with the 128-bit instruction because the 256-bit one works within
  // each half and would leave the eight values out of order.
  return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Eight predicted bytes widened, plus eight residuals, as eight bytes.
VURO_AVX2 inline __m128i add8(const uint8_t* p, __m128i r) {
  __m128i s = _mm_adds_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)p)), r);
  return _mm_packus_epi16(s, s);
}

VURO_AVX2 inline void store4(uint8_t* d, __m128i v) {
  // Exactly four bytes are written, at any alignment, so the samples to the right of a 4-wide
  // block stay untouched.
  int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(d, &w, 4);
}

VURO_AVX2 inline __m128i load4(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return _mm_cvtsi32_si128(w);
}

// Sixteen predicted bytes plus sixteen residuals in r.
VURO_AVX2 inline void add16(uint8_t* d, const uint8_t* p, __m256i r) {
  __m256i s = _mm256_adds_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)p)), r);
  __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  _mm_storeu_si128((__m128i*)d, b);
}

}  // namespace

VURO_AVX2 void dequant_area_avx2(const int16_t* coeff, int16_t* rcoeff, int qp, int size, int n) {
  const int L = (int)log2i((uint32_t)size);
  const int32_t scale = gdequant_table[qp % 6] * (1 << (qp / 6));
  const __m128i sh = _mm_cvtsi32_si128(L - 1);
  // n must be 4 or a multiple of 8, which the rounding in add_transform_block provides: this
  // branch handles four columns a row, the loop below eight at a time.
  if (n % 8) {  // n == 4
    const __m128i s4 = _mm_set1_epi32(scale), r4 = _mm_set1_epi32(1 << (L - 2));
    for (int r = 0; r < n; r++)
      _mm_storel_epi64((__m128i*)(rcoeff + r * size), dequant4(coeff + r * size, s4, r4, sh));
    return;
  }
  const __m256i s8 = _mm256_set1_epi32(scale), r8 = _mm256_set1_epi32(1 << (L - 2));
  for (int r = 0; r < n; r++)
    for (int c = 0; c < n; c += 8)
      _mm_storeu_si128((__m128i*)(rcoeff + r * size + c), dequant8(coeff + r * size + c, s8, r8, sh));
}

VURO_AVX2 void add_residual_avx2(uint8_t* dst, int dstride, const uint8_t* pred, int pstride,
                                 const int16_t* res, int size) {
  // Sizes 4 and 8 have their own loops because a 16-sample step would read and write past the
  // block. The sizes left, 16 to 64, are multiples of 16 and need no tail.
  if (size == 4) {
    for (int i = 0; i < 4; i++) {
      __m128i s = _mm_adds_epi16(_mm_cvtepu8_epi16(load4(pred + i * pstride)),
                                 _mm_loadl_epi64((const __m128i*)(res + 4 * i)));
      store4(dst + i * dstride, _mm_packus_epi16(s, s));
    }
    return;
  }
  if (size == 8) {
    for (int i = 0; i < 8; i++)
      _mm_storel_epi64((__m128i*)(dst + i * dstride),
                       add8(pred + i * pstride, _mm_loadu_si128((const __m128i*)(res + 8 * i))));
    return;
  }
  for (int i = 0; i < size; i++)
    for (int j = 0; j < size; j += 16)
      add16(dst + i * dstride + j, pred + i * pstride + j,
            _mm256_loadu_si256((const __m256i*)(res + i * size + j)));
}

VURO_AVX2 void add_dc_avx2(uint8_t* dst, int dstride, const uint8_t* pred, int pstride, int dc, int size) {
  // Clamping first keeps the sign of a large dc: 40000 becomes 32767 and still yields 255 for
  // every sample, whereas a bare cast would wrap it to -25536 and yield 0.
  const int16_t d = (int16_t)clip3(-32768, 32767, dc);
  if (size == 4) {
    const __m128i r = _mm_set1_epi16(d);
    for (int i = 0; i < 4; i++) {
      __m128i s = _mm_adds_epi16(_mm_cvtepu8_epi16(load4(pred + i * pstride)), r);
      store4(dst + i * dstride, _mm_packus_epi16(s, s));
    }
    return;
  }
  if (size == 8) {
    const __m128i r = _mm_set1_epi16(d);
    for (int i = 0; i < 8; i++) _mm_storel_epi64((__m128i*)(dst + i * dstride), add8(pred + i * pstride, r));
    return;
  }
  const __m256i r = _mm256_set1_epi16(d);
  for (int i = 0; i < size; i++)
    for (int j = 0; j < size; j += 16) add16(dst + i * dstride + j, pred + i * pstride + j, r);
}

}  // namespace vuro

#endif
