#include "common/clpf.h"

#include <cstring>

#include "common/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VURO_CLPF_X86 1
#endif

namespace vuro {

namespace {
inline int clpf_sample(const uint8_t* s, int stride) {
  int x = s[0];
  int sum = s[-stride] + s[-1] + s[1] + s[stride] - 4 * x;
  int delta = sum >= 2 ? 1 : (sum <= -2 ? -1 : 0);
  return clip255(x + delta);
}
}  // namespace

void clpf_filter_c(const uint8_t* src, int sstride, uint8_t* dst, int dstride, int w, int h) {
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      dst[y * dstride + x] = (uint8_t)clpf_sample(src + y * sstride + x, sstride);
}

void clpf_sse_c(const uint8_t* org, const uint8_t* rec, int stride, int w, int h, uint64_t* sum0,
                uint64_t* sum1) {
  uint64_t s0 = 0, s1 = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int o = org[y * stride + x];
      int e0 = o - rec[y * stride + x];
      int e1 = o - clpf_sample(rec + y * stride + x, stride);
      s0 += (uint64_t)(e0 * e0);
      s1 += (uint64_t)(e1 * e1);
    }
  *sum0 = s0;
  *sum1 = s1;
}

#ifdef VURO_CLPF_X86
namespace {
__attribute__((target("sse4.1"))) inline __m128i widen(__m128i v, int half) {
  return _mm_cvtepu8_epi16(half ? _mm_srli_si128(v, 8) : v);
}

// Filtered values of the 16 samples at s, with sum and step in 16 bits.
__attribute__((target("sse4.1"))) inline __m128i clpf16_sse41(const uint8_t* s, int stride) {
  const __m128i x = _mm_loadu_si128((const __m128i*)s);
  const __m128i n[4] = {_mm_loadu_si128((const __m128i*)(s - stride)), _mm_loadu_si128((const __m128i*)(s - 1)),
                        _mm_loadu_si128((const __m128i*)(s + 1)), _mm_loadu_si128((const __m128i*)(s + stride))};
  __m128i out[2];
  for (int half = 0; half < 2; half++) {
    __m128i xv = widen(x, half);
    __m128i sum = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(widen(n[0], half), widen(n[1], half)),
                                              _mm_add_epi16(widen(n[2], half), widen(n[3], half))),
                                _mm_slli_epi16(xv, 2));
    __m128i up = _mm_cmpgt_epi16(sum, _mm_set1_epi16(1));     // -1 where sum >= 2
    __m128i down = _mm_cmplt_epi16(sum, _mm_set1_epi16(-1));  // -1 where sum <= -2
    out[half] = _mm_add_epi16(xv, _mm_sub_epi16(down, up));
  }
  return _mm_packus_epi16(out[0], out[1]);
}
}  // namespace

__attribute__((target("sse4.1"))) void clpf_filter_sse41(const uint8_t* src, int sstride, uint8_t* dst,
                                                         int dstride, int w, int h) {
  // Areas 16 wide or more end with a step moved left to the area's edge
  // (the source is not written, so the samples it does again come out the
  // same); narrower ones keep a plain tail.
  int wv = w & ~15;
  for (int y = 0; y < h; y++) {
    const uint8_t* s = src + y * sstride;
    uint8_t* d = dst + y * dstride;
    for (int x = 0; x < wv; x += 16) _mm_storeu_si128((__m128i*)(d + x), clpf16_sse41(s + x, sstride));
    if (wv < w && w >= 16)
      _mm_storeu_si128((__m128i*)(d + w - 16), clpf16_sse41(s + w - 16, sstride));
    else if (wv < w)
      clpf_filter_c(s + wv, sstride, d + wv, dstride, w - wv, 1);
  }
}

__attribute__((target("sse4.1"))) void clpf_sse_sse41(const uint8_t* org, const uint8_t* rec, int stride, int w,
                                                      int h, uint64_t* sum0, uint64_t* sum1) {
  // 32-bit lanes suffice: a 64x64 region of maximal error sums to 266342400.
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
  int wv = w & ~15;
  uint64_t t0 = 0, t1 = 0;
  for (int y = 0; y < h; y++) {
    const uint8_t* o = org + y * stride;
    const uint8_t* r = rec + y * stride;
    for (int x = 0; x < wv; x += 16) {
      __m128i ov = _mm_loadu_si128((const __m128i*)(o + x));
      __m128i rv = _mm_loadu_si128((const __m128i*)(r + x));
      __m128i fv = clpf16_sse41(r + x, stride);
      for (int half = 0; half < 2; half++) {
        __m128i e0 = _mm_sub_epi16(widen(ov, half), widen(rv, half));
        __m128i e1 = _mm_sub_epi16(widen(ov, half), widen(fv, half));
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(e0, e0));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(e1, e1));
      }
    }
    if (wv < w) {
      uint64_t s0, s1;
      clpf_sse_c(o + wv, r + wv, stride, w - wv, 1, &s0, &s1);
      t0 += s0;
      t1 += s1;
    }
  }
  alignas(16) uint32_t l0[4], l1[4];
  _mm_store_si128((__m128i*)l0, acc0);
  _mm_store_si128((__m128i*)l1, acc1);
  *sum0 = t0 + l0[0] + l0[1] + l0[2] + l0[3];
  *sum1 = t1 + l1[0] + l1[1] + l1[2] + l1[3];
}

namespace {
// Filtered values of the 32 samples at s. pmaddubsw widens and sums the
// neighbours in pairs and weighs the centre by -2 twice; the sum (within
// +-1020) saturated to 8 bits keeps its sign and whether it passes +-1,
// so the decisions and the step are taken on 32 bytes at once; saturating
// adds clip the result. The per-lane unpacks and the pack undo each
// other, so the samples stay in order.
__attribute__((target("avx2"))) inline __m256i clpf32_avx2(const uint8_t* s, int stride) {
  const __m256i x = _mm256_loadu_si256((const __m256i*)s);
  const __m256i a = _mm256_loadu_si256((const __m256i*)(s - stride)), b = _mm256_loadu_si256((const __m256i*)(s - 1)),
                c = _mm256_loadu_si256((const __m256i*)(s + 1)), d = _mm256_loadu_si256((const __m256i*)(s + stride));
  const __m256i ones = _mm256_set1_epi8(1), minus2 = _mm256_set1_epi8(-2);
  const __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), ones),
                                                       _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, d), ones)),
                                      _mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, x), minus2));
  const __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), ones),
                                                       _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, d), ones)),
                                      _mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, x), minus2));
  const __m256i sum = _mm256_packs_epi16(lo, hi);
  const __m256i up = _mm256_and_si256(_mm256_cmpgt_epi8(sum, ones), ones);
  const __m256i down = _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(-1), sum), ones);
  return _mm256_subs_epu8(_mm256_adds_epu8(x, up), down);
}
}  // namespace

__attribute__((target("avx2"))) void clpf_filter_avx2(const uint8_t* src, int sstride, uint8_t* dst, int dstride,
                                                      int w, int h) {
  // Narrow areas take the SSE4.1 form; in wider ones the last step of 32
  // is moved left to end at the area's edge (the samples it does again
  // come out the same, as the source is not written).
  if (w < 32) return clpf_filter_sse41(src, sstride, dst, dstride, w, h);
  for (int y = 0; y < h; y++) {
    const uint8_t* s = src + y * sstride;
    uint8_t* d = dst + y * dstride;
    for (int x = 0; x < w; x += 32) {
      const int xs = x + 32 <= w ? x : w - 32;
      _mm256_storeu_si256((__m256i*)(d + xs), clpf32_avx2(s + xs, sstride));
    }
  }
}
#endif

namespace {
void clpf_dsp_fill(clpf_dsp_t& t, unsigned flags) {
  t.filter = clpf_filter_c;
  t.sse = clpf_sse_c;
#ifdef VURO_CLPF_X86
  if (flags & CPU_SSE41) {
    t.filter = clpf_filter_sse41;
    t.sse = clpf_sse_sse41;
  }
  if (flags & CPU_AVX2) t.filter = clpf_filter_avx2;
#endif
}
}  // namespace

const clpf_dsp_t& clpf_dsp() { return dsp_select<clpf_dsp_t, clpf_dsp_fill>(); }

void clpf_block(uint8_t* rec, int x0, int x1, int y0, int y1, int stride) {
  int w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return;
  if (w > 64 || h > 64) fatalerror("CLPF region larger than 64x64.");
  aligned_buf<uint8_t, 64 * 64> tmp_block;
  uint8_t* area = rec + y0 * stride + x0;
  clpf_dsp().filter(area, stride, tmp_block.get(), 64, w, h);
  // Whole superblock widths get copies of a fixed size.
  if (w == 64)
    for (int y = 0; y < h; y++) std::memcpy(area + y * stride, tmp_block.get() + y * 64, 64);
  else if (w == 32)
    for (int y = 0; y < h; y++) std::memcpy(area + y * stride, tmp_block.get() + y * 64, 32);
  else
    for (int y = 0; y < h; y++) std::memcpy(area + y * stride, tmp_block.get() + y * 64, w);
}

clpf_region_t clpf_region_luma(int width, int height, int ypos, int xpos) {
  clpf_region_t r;
  r.x0 = xpos > 1 ? xpos : 1;
  r.x1 = xpos + 64 < width ? xpos + 64 : width - 1;
  r.y0 = ypos > 1 ? ypos : 1;
  r.y1 = ypos + 64 < height ? ypos + 64 : height - 1;
  return r;
}

clpf_region_t clpf_region_chroma(int width, int height, int ypos, int xpos) {
  clpf_region_t r;
  r.x0 = xpos < 2 ? 1 : xpos / 2;
  r.x1 = (xpos + 64) / 2 < width / 2 ? (xpos + 64) / 2 : width / 2 - 1;
  r.y0 = ypos < 2 ? 1 : ypos / 2;
  r.y1 = (ypos + 64) / 2 < height / 2 ? (ypos + 64) / 2 : height / 2 - 1;
  return r;
}

bool clpf_eligible(const deblock_data_t* deblock_data, int width, int ypos, int xpos) {
  const deblock_data_t& u = deblock_data[(ypos / 4) * (width / 4) + xpos / 4];
  return u.size < 64 || u.mode != MODE_SKIP || u.mvb.x0 != 0 || u.mvb.y0 != 0;
}

void clpf_frame_pass(yuv_frame_t* rec, const deblock_data_t* deblock_data, int width, int height,
                     clpf_flag_fn flag, void* ctx) {
  for (int r = 0; r < height / 64; r++)
    for (int c = 0; c < width / 64; c++) {
      int ypos = 64 * r, xpos = 64 * c;
      if (!clpf_eligible(deblock_data, width, ypos, xpos)) continue;
      if (flag(ctx, clpf_region_luma(width, height, ypos, xpos))) clpf_superblock(rec, width, height, ypos, xpos);
    }
}

void clpf_superblock(yuv_frame_t* rec, int width, int height, int ypos, int xpos) {
  clpf_region_t l = clpf_region_luma(width, height, ypos, xpos);
  clpf_block(rec->y + rec->offset_y, l.x0, l.x1, l.y0, l.y1, rec->stride_y);
  clpf_region_t ch = clpf_region_chroma(width, height, ypos, xpos);
  clpf_block(rec->u + rec->offset_c, ch.x0, ch.x1, ch.y0, ch.y1, rec->stride_c);
  clpf_block(rec->v + rec->offset_c, ch.x0, ch.x1, ch.y0, ch.y1, rec->stride_c);
}

}  // namespace vuro
