#include "common/intra_prediction.h"

#include <cstring>
#include <type_traits>

#include "common/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vuro {

namespace {

// Edges of a block with missing samples replaced by 128. The edges never
// overlap the plane (restrict), so the copies run several samples a step.
void top_edge(const uint8_t* __restrict rec, int ypos, int xpos, int stride, int size, uint16_t* __restrict ver) {
  if (ypos <= 0) {
    for (int j = 0; j < size; j++) ver[j] = 128;
    return;
  }
  const uint8_t* above = rec + (ypos - 1) * stride + xpos;
  for (int j = 0; j < size; j++) ver[j] = above[j];
}

void left_edge(const uint8_t* __restrict rec, int ypos, int xpos, int stride, int size, uint16_t* __restrict hor) {
  if (xpos <= 0) {
    for (int i = 0; i < size; i++) hor[i] = 128;
    return;
  }
  const uint8_t* left = rec + ypos * stride + xpos - 1;
  for (int i = 0; i < size; i++) hor[i] = left[i * stride];
}

int corner(const uint8_t* rec, int ypos, int xpos, int stride) {
  // The corner needs both neighbours, so a block on the top or left frame edge gets 128 even when
  // its other edge holds real samples.
  return ypos > 0 && xpos > 0 ? rec[(ypos - 1) * stride + xpos - 1] : 128;
}

// Three-tap smoothing of n >= 2 entries.
void smooth(const uint16_t* __restrict a, int n, uint8_t* __restrict f) {
  f[0] = (uint8_t)((3 * a[0] + a[1] + 2) >> 2);
  for (int k = 1; k < n - 1; k++) f[k] = (uint8_t)((a[k - 1] + 2 * a[k] + a[k + 1] + 2) >> 2);
  f[n - 1] = (uint8_t)((a[n - 2] + 3 * a[n - 1] + 2) >> 2);
}

// The smoothed edges of the modes that run from the upper left, from the
// raw ones.
void upleft_edges(const uint16_t* ver, const uint16_t* hor, int c, int size, uint8_t* vf, uint8_t* hf, int* cf) {
  smooth(ver, size, vf);
  smooth(hor, size, hf);
  *cf = (ver[0] + hor[0] + 2 * c + 2) >> 2;
}

// Smoothed top row with its continuation to the right, 2*size entries.
// The frame has no margin (pitch = plane width), so the continuation past
// the right edge wraps into the block's own row: columns left of the block
// are reconstructed and are read there; columns from the block on are not,
// and take the last sample of the row above instead.
void upright_edge(const uint8_t* rec, int ypos, int xpos, int stride, int size,
                  int upright_available, uint8_t* vf) {
  aligned_buf<uint16_t, 128> ver;
  if (ypos <= 0) {
    for (int j = 0; j < 2 * size; j++) ver[j] = 128;
  } else {
    const uint8_t* above = rec + (ypos - 1) * stride;
    for (int j = 0; j < size; j++) ver[j] = above[xpos + j];
    for (int j = size; j < 2 * size; j++) {
      if (!upright_available) {
        // Without usable samples the row goes on flat with its last value.
        ver[j] = ver[size - 1];
      } else if (xpos + j < stride || xpos + j - stride < xpos) {
        // Past the pitch this index falls into row ypos. With stride 72, xpos 48 and size 16, j =
        // 24 to 31 reads columns 0 to 7 of that row.
        ver[j] = above[xpos + j];
      } else {
        // Reached only when j >= stride, in planes narrower than 2 * size. With stride 40, xpos 0
        // and size 32, j = 40 would land on the block's own first sample.
        ver[j] = above[stride - 1];
      }
    }
  }
  smooth(ver.get(), 2 * size, vf);
}

// Calls row(dst, i, n) for row i of a size x size block at dst, n its
// length: a constant for the regular sizes, so that the rows copy and fill
// as plain moves.
template <class Row>
void each_row(int size, uint8_t* pblock, Row row) {
  auto rows = [&](auto n) {
    for (int i = 0; i < (int)n; i++) row(pblock + i * (int)n, i, n);
  };
  switch (size) {
    case 4: return rows(std::integral_constant<size_t, 4>{});
    case 8: return rows(std::integral_constant<size_t, 8>{});
    case 16: return rows(std::integral_constant<size_t, 16>{});
    case 32: return rows(std::integral_constant<size_t, 32>{});
    case 64: return rows(std::integral_constant<size_t, 64>{});
    default: return rows((size_t)size);
  }
}
// Row i a copy of src(i).
template <class Src>
void copy_rows_from(int size, uint8_t* pblock, Src src) {
  each_row(size, pblock, [&](uint8_t* dst, int i, auto n) { std::memcpy(dst, src(i), n); });
}
// Row i a run of fill[i].
void fill_rows_from(int size, uint8_t* pblock, const uint16_t* fill) {
  each_row(size, pblock, [&](uint8_t* dst, int i, auto n) { std::memset(dst, fill[i], n); });
}

// The predictions from the edges, each mode from the edges it reads.
void dc_from(const uint16_t* ver, const uint16_t* hor, int up, int left, int size, uint8_t* pblock) {
  int sum = 0, count = 0;
  if (up) {
    for (int j = 0; j < size; j++) sum += ver[j];
    count += size;
  }
  if (left) {
    for (int i = 0; i < size; i++) sum += hor[i];
    count += size;
  }
  int dc = count ? (sum + count / 2) / count : 128;
  std::memset(pblock, dc, (size_t)(size * size));
}

void hor_from(const uint16_t* hor, int size, uint8_t* pblock) {
  fill_rows_from(size, pblock, hor);
}

void ver_from(const uint16_t* ver, int size, uint8_t* pblock) {
  aligned_buf<uint8_t, 64> row;
  for (int j = 0; j < size; j++) row[j] = (uint8_t)ver[j];
  copy_rows_from(size, pblock, [&](int) { return row.get(); });
}

void upleft_from(const uint8_t* vf, const uint8_t* hf, int cf, int size, uint8_t* pblock) {
  // line[size - 1 - d] is the sample of d = i - j, so rows are runs of it.
  aligned_buf<uint8_t, 128> line;
  for (int d = -(size - 1); d < size; d++) line[size - 1 - d] = (uint8_t)(d > 0 ? hf[d - 1] : d < 0 ? vf[-d - 1] : cf);
  copy_rows_from(size, pblock, [&](int i) { return line.get() + size - 1 - i; });
}

void upupleft_from(const uint8_t* vf, const uint8_t* hf, int cf, int size, uint8_t* pblock) {
  // The sample of k = i - 2j: hf[k - 2] for k >= 2, cf at 1, the mean of
  // vf[0] and cf at 0, vf[m] at -(2m + 1) and the mean of vf[m - 1] and
  // vf[m] at -2m. Row i steps through k by -2 from k = i, so the samples of
  // each parity of k, laid out from k = size - 1 or size - 2 down, make
  // every row one contiguous run: odd[t] of k = size - 1 - 2t, even[t] of
  // k = size - 2 - 2t.
  const int h = size / 2;
  aligned_buf<uint8_t, 96> odd, even;
  for (int t = 0; t < h - 1; t++) {
    odd[t] = hf[size - 3 - 2 * t];
    even[t] = hf[size - 4 - 2 * t];
  }
  odd[h - 1] = (uint8_t)cf;
  even[h - 1] = (uint8_t)((vf[0] + cf) >> 1);
  for (int m = 0; m < size - 1; m++) {
    odd[h + m] = vf[m];
    even[h + m] = (uint8_t)((vf[m] + vf[m + 1]) >> 1);
  }
  copy_rows_from(size, pblock, [&](int i) {
    const int back = size - 1 - i;  // k = i lies back steps of 1 below size - 1
    return (back & 1 ? even.get() : odd.get()) + back / 2;
  });
}

void upleftleft_from(const uint8_t* vf, const uint8_t* hf, int cf, int size, uint8_t* pblock) {
  // line[off - k] is the sample of k = 2i - j, so rows are runs of it:
  // vf[-k - 2] for k <= -2, cf at -1, the mean of hf[0] and cf at 0,
  // hf[m] at 2m + 1 and the mean of hf[m - 1] and hf[m] at 2m.
  const int off = 2 * size - 2;
  aligned_buf<uint8_t, 192> line;
  for (int j = 0; j < size - 2; j++) line[off + 2 + j] = vf[j];
  line[off + 1] = (uint8_t)cf;
  line[off] = (uint8_t)((hf[0] + cf) >> 1);
  for (int m = 1; m < size; m++) {
    line[off - 2 * m + 1] = hf[m - 1];
    line[off - 2 * m] = (uint8_t)((hf[m - 1] + hf[m]) >> 1);
  }
  copy_rows_from(size, pblock, [&](int i) { return line.get() + off - 2 * i; });
}

// hf: the smoothed left column.
void downleftleft_from(const uint8_t* hf_in, int size, uint8_t* pblock) {
  aligned_buf<uint8_t, 128> hf;
  std::memcpy(hf.get(), hf_in, (size_t)size);
  // Never reads below the block: the left column is extended instead.
  for (int k = size; k <= 2 * size - 2; k++) hf[k] = hf[size - 1];
  // line[k] is the sample of k = 2i + j, so rows are runs of it: the mean
  // of hf[m] and hf[m + 1] at 2m, hf[m + 1] at 2m + 1.
  aligned_buf<uint8_t, 192> line;
  for (int m = 0; 2 * m + 1 <= 3 * size - 3; m++) {
    line[2 * m] = (uint8_t)((hf[m] + hf[m + 1]) >> 1);
    line[2 * m + 1] = hf[m + 1];
  }
  copy_rows_from(size, pblock, [&](int i) { return line.get() + 2 * i; });
}

// vf: the smoothed row above and its continuation, 2 size entries.
void upright_from(const uint8_t* vf, int size, uint8_t* pblock) {
  copy_rows_from(size, pblock, [&](int i) { return vf + i + 1; });
}

void upupright_from(const uint8_t* vf, int size, uint8_t* pblock) {
  // The sample of k = i + 2j is vf[(k + 1) / 2] for odd k and the mean of
  // vf[k / 2] and its right neighbour for even k: row i is a run of one of
  // the two, from (i + 1) / 2 or i / 2 on.
  aligned_buf<uint8_t, 96> mean;
  for (int m = 0; m < (3 * size - 1) / 2; m++) mean[m] = (uint8_t)((vf[m] + vf[m + 1]) >> 1);
  copy_rows_from(size, pblock, [&](int i) { return (i & 1) ? vf + (i + 1) / 2 : mean.get() + i / 2; });
}

}  // namespace

void get_dc_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock) {
  aligned_buf<uint16_t, 64> ver, hor;
  top_edge(rec, ypos, xpos, stride, size, ver.get());
  left_edge(rec, ypos, xpos, stride, size, hor.get());
  dc_from(ver.get(), hor.get(), ypos > 0, xpos > 0, size, pblock);
}

void get_hor_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock) {
  aligned_buf<uint16_t, 64> hor;
  left_edge(rec, ypos, xpos, stride, size, hor.get());
  hor_from(hor.get(), size, pblock);
}

void get_ver_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock) {
  aligned_buf<uint16_t, 64> ver;
  top_edge(rec, ypos, xpos, stride, size, ver.get());
  ver_from(ver.get(), size, pblock);
}

void get_planar_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size,
                     uint8_t* pblock) {
  aligned_buf<uint16_t, 64> ver, hor;
  top_edge(rec, ypos, xpos, stride, size, ver.get());
  left_edge(rec, ypos, xpos, stride, size, hor.get());
  intra_dsp().planar(ver.get(), hor.get(), corner(rec, ypos, xpos, stride), size, pblock);
}

// Reference for the vector kernel, which must give the same bytes. With hor 200, ver 180 and c 100
// the sum is 280 and is clipped to 255.
void intra_planar_c(const uint16_t* ver, const uint16_t* hor, int c, int size, uint8_t* pblock) {
  for (int i = 0; i < size; i++)
    for (int j = 0; j < size; j++) pblock[i * size + j] = (uint8_t)clip255(hor[i] + ver[j] - c);
}

#if defined(__x86_64__) || defined(__i386__)
// ver + (hor[i] - c) lies within -255..510, which the signed-to-unsigned
// pack clips as clip255 does.
__attribute__((target("avx2"))) void intra_planar_avx2(const uint16_t* ver, const uint16_t* hor, int c, int size,
                                                       uint8_t* pblock) {
  if (size >= 16) {
    __m256i v[4];
    // The top row is loaded once, as up to four vectors of 16 entries for size 64; only the offset
    // d changes from row to row.
    for (int k = 0; k < size / 16; k++) v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ver + 16 * k));
    for (int i = 0; i < size; i++, pblock += size) {
      const __m256i d = _mm256_set1_epi16((int16_t)(hor[i] - c));
      if (size == 16) {
        const __m256i p = _mm256_packus_epi16(_mm256_add_epi16(v[0], d), _mm256_setzero_si256());
        // The pack works within each 128-bit half, leaving the 16 result bytes in quadwords 0 and
        // 2; the permute brings them together in the low half.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pblock), _mm256_castsi256_si128(_mm256_permute4x64_epi64(p, 0x08)));
        continue;
      }
      for (int k = 0; k < size / 16; k += 2) {
        const __m256i p = _mm256_packus_epi16(_mm256_add_epi16(v[k], d), _mm256_add_epi16(v[k + 1], d));
        // Here the packed quadwords come out as v[k] low, v[k + 1] low, v[k] high, v[k + 1] high,
        // so the middle two are swapped to restore column order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pblock + 16 * k), _mm256_permute4x64_epi64(p, 0xD8));
      }
    }
    return;
  }
  // A size other than 8 is handled as 4 here, so just four entries are loaded.
  const __m128i v = size == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(ver))
                              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ver));
  for (int i = 0; i < size; i++, pblock += size) {
    const __m128i p = _mm_packus_epi16(_mm_add_epi16(v, _mm_set1_epi16((int16_t)(hor[i] - c))), _mm_setzero_si128());
    if (size == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(pblock), p);
    } else {
      const int32_t w = _mm_cvtsi128_si32(p);
      std::memcpy(pblock, &w, 4);
    }
  }
}
#endif

namespace {
void intra_dsp_fill(intra_dsp_t& t, unsigned flags) {
  // The plain version goes in first, so the pointer is set whatever the flags are.
  t.planar = intra_planar_c;
#if defined(__x86_64__) || defined(__i386__)
  if (flags & CPU_AVX2) t.planar = intra_planar_avx2;
#endif
}
}  // namespace

const intra_dsp_t& intra_dsp() { return dsp_select<intra_dsp_t, intra_dsp_fill>(); }

namespace {
// The raw edges of a block and their smoothed forms for the modes from the
// upper left.
struct left_edges_t {
  aligned_buf<uint16_t, 64> ver, hor;
  aligned_buf<uint8_t, 64> vf, hf;
  int cf;
  left_edges_t(const uint8_t* rec, int ypos, int xpos, int stride, int size) {
    top_edge(rec, ypos, xpos, stride, size, ver.get());
    left_edge(rec, ypos, xpos, stride, size, hor.get());
    upleft_edges(ver.get(), hor.get(), corner(rec, ypos, xpos, stride), size, vf.get(), hf.get(), &cf);
  }
};
}  // namespace

void get_upleft_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock) {
  const left_edges_t e(rec, ypos, xpos, stride, size);
  upleft_from(e.vf.get(), e.hf.get(), e.cf, size, pblock);
}

void get_upupleft_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock) {
  const left_edges_t e(rec, ypos, xpos, stride, size);
  upupleft_from(e.vf.get(), e.hf.get(), e.cf, size, pblock);
}

void get_upleftleft_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock) {
  const left_edges_t e(rec, ypos, xpos, stride, size);
  upleftleft_from(e.vf.get(), e.hf.get(), e.cf, size, pblock);
}

void get_downleftleft_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock) {
  aligned_buf<uint16_t, 64> hor;
  aligned_buf<uint8_t, 64> hf;
  left_edge(rec, ypos, xpos, stride, size, hor.get());
  smooth(hor.get(), size, hf.get());
  downleftleft_from(hf.get(), size, pblock);
}

void get_upright_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock,
                      int upright_available) {
  aligned_buf<uint8_t, 128> vf;
  upright_edge(rec, ypos, xpos, stride, size, upright_available, vf.get());
  upright_from(vf.get(), size, pblock);
}

void get_upupright_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock,
                        int upright_available) {
  aligned_buf<uint8_t, 128> vf;
  upright_edge(rec, ypos, xpos, stride, size, upright_available, vf.get());
  upupright_from(vf.get(), size, pblock);
}

void get_intra_edges(const uint8_t* rec, int ypos, int xpos, int stride, int size, int upright_available,
                     intra_edges_t* e) {
  e->rec = rec;
  e->ypos = ypos;
  e->xpos = xpos;
  e->stride = stride;
  e->size = size;
  e->upright = upright_available;
  top_edge(rec, ypos, xpos, stride, size, e->ver.get());
  left_edge(rec, ypos, xpos, stride, size, e->hor.get());
  e->corner = corner(rec, ypos, xpos, stride);
  e->have_left = e->have_right = false;
}

void predict_intra_from_edges(intra_edges_t* e, intra_mode_t mode, uint8_t* pblock) {
  const int size = e->size;
  const bool from_left = mode == MODE_UPLEFT || mode == MODE_UPUPLEFT || mode == MODE_UPLEFTLEFT ||
                         mode == MODE_DOWNLEFTLEFT;
  if (from_left && !e->have_left) {
    upleft_edges(e->ver.get(), e->hor.get(), e->corner, size, e->vf.get(), e->hf.get(), &e->cf);
    e->have_left = true;
  }
  if ((mode == MODE_UPRIGHT || mode == MODE_UPUPRIGHT) && !e->have_right) {
    upright_edge(e->rec, e->ypos, e->xpos, e->stride, size, e->upright, e->urf.get());
    e->have_right = true;
  }
  switch (mode) {
    case MODE_DC: dc_from(e->ver.get(), e->hor.get(), e->ypos > 0, e->xpos > 0, size, pblock); break;
    case MODE_PLANAR: intra_dsp().planar(e->ver.get(), e->hor.get(), e->corner, size, pblock); break;
    case MODE_HOR: hor_from(e->hor.get(), size, pblock); break;
    case MODE_VER: ver_from(e->ver.get(), size, pblock); break;
    case MODE_UPLEFT: upleft_from(e->vf.get(), e->hf.get(), e->cf, size, pblock); break;
    case MODE_UPRIGHT: upright_from(e->urf.get(), size, pblock); break;
    case MODE_UPUPRIGHT: upupright_from(e->urf.get(), size, pblock); break;
    case MODE_UPUPLEFT: upupleft_from(e->vf.get(), e->hf.get(), e->cf, size, pblock); break;
    case MODE_UPLEFTLEFT: upleftleft_from(e->vf.get(), e->hf.get(), e->cf, size, pblock); break;
    case MODE_DOWNLEFTLEFT: downleftleft_from(e->hf.get(), size, pblock); break;
    default: break;
  }
}

void get_intra_prediction(const uint8_t* rec, int ypos, int xpos, int stride, int size,
                          uint8_t* pblock, intra_mode_t intra_mode, int upright_available) {
  switch (intra_mode) {
    case MODE_DC: get_dc_pred(rec, ypos, xpos, stride, size, pblock); break;
    case MODE_PLANAR: get_planar_pred(rec, ypos, xpos, stride, size, pblock); break;
    case MODE_HOR: get_hor_pred(rec, ypos, xpos, stride, size, pblock); break;
    case MODE_VER: get_ver_pred(rec, ypos, xpos, stride, size, pblock); break;
    case MODE_UPLEFT: get_upleft_pred(rec, ypos, xpos, stride, size, pblock); break;
    case MODE_UPRIGHT:
      get_upright_pred(rec, ypos, xpos, stride, size, pblock, upright_available);
      break;
    case MODE_UPUPRIGHT:
      get_upupright_pred(rec, ypos, xpos, stride, size, pblock, upright_available);
      break;
    case MODE_UPUPLEFT: get_upupleft_pred(rec, ypos, xpos, stride, size, pblock); break;
    case MODE_UPLEFTLEFT: get_upleftleft_pred(rec, ypos, xpos, stride, size, pblock); break;
    case MODE_DOWNLEFTLEFT: get_downleftleft_pred(rec, ypos, xpos, stride, size, pblock); break;
    // An unlisted mode leaves pblock as it was.
    default: break;
  }
}

}  // namespace vuro
