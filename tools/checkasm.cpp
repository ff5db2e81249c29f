// Every kernel table, plain form against vector form:
//   checkasm [--seed N] [--bench [milliseconds per measurement, default 100]]
//   checkasm --streams [scratch_dir]
// The default run feeds each kernel random and structured inputs (flat,
// extremes, alternating extremes, near-equal) and compares the outputs of
// the two forms byte for byte; --bench also times each form on random
// input. Entries without a vector form on this CPU show "-". --streams
// encodes a synthetic clip with the plain and with the vector kernels and
// compares the two streams. Closes with "N passed, N failed"; exit status 1
// on a failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "apps/app_common.h"
#include "common/clpf.h"
#include "common/deblock.h"
#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "common/quant.h"
#include "common/simd.h"
#include "common/transform.h"
#include "enc/enc_kernels.h"
#include "enc/quant_kernels.h"
#include "enc/quantize.h"
#include "tools/bench_timer.h"
#include "tools/conformance.h"

using namespace vuro;

namespace {

struct tables_t {
  transform_dsp_t transform;
  inter_dsp_t inter;
  deblock_dsp_t deblock;
  clpf_dsp_t clpf;
  enc_dsp_t enc;
  recon_dsp_t recon;
  quant_dsp_t quant;
  intra_dsp_t intra;
};

tables_t snapshot(int simd) {
  vuro_dsp_init(simd);
  return {transform_dsp(), inter_dsp(), deblock_dsp(), clpf_dsp(), enc_dsp(), recon_dsp(), quant_dsp(), intra_dsp()};
}

tables_t forms[2];  // plain, vector

// Inputs shared by every case: two sample planes of pitch P and one block
// of 16-bit values.
constexpr int P = 80;
constexpr int PATTERNS = 6;
const char* const pattern_names[PATTERNS] = {"random",       "flat",
                                             "extremes",     "alternating extremes",
                                             "random 0/255", "near-equal"};
struct inputs_t {
  std::vector<uint8_t> a = std::vector<uint8_t>(P * P), b = std::vector<uint8_t>(P * P);
  std::vector<int16_t> c = std::vector<int16_t>(64 * 64);
} in;

// a and b are each other's opposite where that is the extreme case.
void fill_inputs(std::mt19937& rng, int pattern, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (int i = 0; i < P * P; i++) {
    const int alt = ((i / P) ^ (i % P)) & 1;
    const uint32_t r = rng();
    int a, b;
    switch (pattern) {
      case 0: a = (uint8_t)r, b = (uint8_t)(r >> 8); break;
      case 1: a = b = 77; break;
      case 2: a = (r & 1) ? 255 : 0, b = 255 - a; break;
      case 3: a = alt * 255, b = 255 - a; break;
      case 4: a = (r & 1) * 255, b = (r & 2) ? 255 : 0; break;
      default: a = 1 + (uint8_t)r % 254, b = a + (int)(r >> 8) % 3 - 1;
    }
    in.a[i] = (uint8_t)a;
    in.b[i] = (uint8_t)b;
  }
  for (int i = 0; i < 64 * 64; i++) {
    const int alt = ((i / 64) ^ (i % 64)) & 1;
    switch (pattern) {
      case 0: in.c[i] = (int16_t)d(rng); break;
      case 1: in.c[i] = (int16_t)hi; break;
      case 2: in.c[i] = (int16_t)lo; break;
      case 3: in.c[i] = (int16_t)(alt ? lo : hi); break;
      case 4: in.c[i] = (int16_t)((rng() & 1) ? lo : hi); break;
      default: in.c[i] = (int16_t)((int)(rng() % 3) - 1);
    }
  }
}

// Outputs of the two forms, cleared alike before each check.
constexpr size_t OUT_BYTES = 96 * 96 * 3;
constexpr uint8_t GUARD = 0x5a;
std::vector<uint8_t> out[2] = {std::vector<uint8_t>(OUT_BYTES), std::vector<uint8_t>(OUT_BYTES)};
int16_t* out16(int form) { return reinterpret_cast<int16_t*>(out[form].data()); }

// The bytes of out a kernel may write: rows of row_bytes at pitch bytes
// apart from offset. Everything else is a guard band and must keep GUARD.
struct region_t {
  size_t offset = 0, row_bytes = 0, rows = 0, pitch = 0;
  bool inside(size_t i) const {
    if (i < offset) return false;
    const size_t d = i - offset;
    return d / pitch < rows && d % pitch < row_bytes;
  }
};

// Output at a margin of 8 samples (or 8 rows) on every side of a w x h
// block of elem-byte entries with pitch samples between rows.
constexpr int MARGIN = 8;
size_t guarded_offset(int pitch, int elem) { return (size_t)(MARGIN * pitch + MARGIN) * elem; }
region_t guarded(int w, int h, int pitch, int elem) {
  return {guarded_offset(pitch, elem), (size_t)w * elem, (size_t)h, (size_t)pitch * elem};
}

struct case_t {
  std::string name;
  bool has_vector;
  int lo, hi;  // range of the 16-bit input
  std::function<void(int form)> run;
  region_t region = {};  // row_bytes 0: no guard check
  // Bytes of out that the kernel may write; the rest is a guard band that
  // must keep its fill (end 0: not checked).
  size_t out_begin = 0, out_end = 0;
};

// Output offset of the cases with a byte range: room before their output.
constexpr size_t BAND_BEFORE = 64;

std::vector<case_t> make_cases() {
  const tables_t& p = forms[0];
  const tables_t& v = forms[1];
  std::vector<case_t> cases;
  for (int i = 0; i < 5; i++) {
    const int size = 4 << i;
    const std::string s = std::to_string(size) + "x" + std::to_string(size);
    for (int fast = 0; fast <= (size >= 32); fast++)
      cases.push_back({"transform forward " + s + (fast ? " fast" : ""),
                       p.transform.forward[i] != v.transform.forward[i], -255, 255,
                       [=](int f) { forms[f].transform.forward[i](in.c.data(), out16(f), fast); }});
    for (int range : {600, 32767})
      cases.push_back({"transform inverse " + s + " range " + std::to_string(range),
                       p.transform.inverse[i] != v.transform.inverse[i], -range, range,
                       [=](int f) { forms[f].transform.inverse[i](in.c.data(), out16(f)); }});
    // Only the top-left 4x4 of the block is read as coefficients.
    cases.push_back({"transform inverse 4x4-only " + s,
                     p.transform.inverse_4x4[i] != v.transform.inverse_4x4[i], -600, 600, [=](int f) {
                       static int16_t c[64 * 64];  // zero outside the corner between calls
                       for (int r = 0; r < 4; r++)
                         for (int k = 0; k < 4; k++) c[r * size + k] = in.c[r * 4 + k];
                       forms[f].transform.inverse_4x4[i](c, out16(f));
                       for (int r = 0; r < 4; r++)
                         for (int k = 0; k < 4; k++) c[r * size + k] = 0;
                     }});
  }
  const struct {
    const char* name;
    int xoff, yoff;
  } luma_classes[] = {{"whole sample", 0, 0}, {"horizontal 1/4", 1, 0}, {"vertical 3/4", 0, 3}, {"centre", 2, 2}, {"2-D (1,3)", 1, 3}, {"2-D (3,2)", 3, 2}},
    chroma_classes[] = {{"whole sample", 0, 0}, {"horizontal 4/8", 4, 0}, {"vertical 1/8", 0, 1}, {"2-D (3,5)", 3, 5}, {"2-D (7,1)", 7, 1}};
  const uint8_t* ip = in.a.data() + 3 * P + 3;
  // Luma and chroma output inside guard bands (pitch 96).
  // Squares, and blocks wider or taller than high (split predictions).
  const struct {
    int w, h;
  } luma_sizes[] = {{4, 4}, {8, 8}, {16, 16}, {32, 32}, {64, 64}, {64, 16}, {32, 8}, {16, 4}, {8, 4}, {4, 8}};
  for (const auto& z : luma_sizes)
    for (const auto& c : luma_classes)
      cases.push_back({"inter luma " + std::to_string(z.w) + "x" + std::to_string(z.h) + " " + c.name,
                       p.inter.luma != v.inter.luma, 0, 0,
                       [=](int f) {
                         forms[f].inter.luma(z.w, z.h, c.xoff, c.yoff, out[f].data() + guarded_offset(96, 1), 96,
                                             ip, P);
                       },
                       guarded(z.w, z.h, 96, 1)});
  // All vertical fractions of one horizontal fraction (or a few, as for
  // the half-sample planes), the outputs' rows interleaved at pitch 4 x 96.
  const struct {
    int w, h;
  } xfrac_sizes[] = {{64, 64}, {32, 32}, {64, 16}, {32, 7}, {16, 64}, {48, 8}};
  for (const auto& z : xfrac_sizes)
    for (int xoff = 0; xoff < 4; xoff++)
      for (unsigned mask : {15u, 5u, 10u}) {
        if (xoff == 0 && mask == 5) continue;
        cases.push_back({"inter luma xfrac " + std::to_string(z.w) + "x" + std::to_string(z.h) + " x " +
                             std::to_string(xoff) + (mask == 15 ? " all" : mask == 5 ? " y 0,2" : " y 1,3"),
                         p.inter.luma_xfrac != v.inter.luma_xfrac, 0, 0,
                         [=](int f) {
                           uint8_t* q[4];
                           for (int k = 0; k < 4; k++)
                             q[k] = (mask >> k & 1) && (xoff || k) ? out[f].data() + guarded_offset(96, 1) + 96 * k
                                                                   : nullptr;
                           forms[f].inter.luma_xfrac(z.w, z.h, xoff, q, 4 * 96, ip, P);
                         },
                         guarded(z.w, 4 * z.h, 96, 1)});
      }
  const struct {
    int w, h;
  } chroma_sizes[] = {{2, 2}, {4, 4}, {8, 8}, {16, 16}, {32, 32}, {32, 8}, {16, 4}, {8, 2}, {4, 8}, {2, 4}};
  for (const auto& z : chroma_sizes)
    for (const auto& c : chroma_classes)
      cases.push_back({"inter chroma " + std::to_string(z.w) + "x" + std::to_string(z.h) + " " + c.name,
                       p.inter.chroma != v.inter.chroma, 0, 0,
                       [=](int f) {
                         forms[f].inter.chroma(z.w, z.h, c.xoff, c.yoff, out[f].data() + guarded_offset(96, 1),
                                               96, ip, P);
                       },
                       guarded(z.w, z.h, 96, 1)});
  for (int w : {2, 3, 4, 8, 16, 32, 64})
    cases.push_back({"average " + std::to_string(w) + "x" + std::to_string(w < 8 ? 8 : w),
                     p.inter.average != v.inter.average, 0, 0,
                     [=](int f) {
                       forms[f].inter.average(out[f].data() + guarded_offset(96, 1), 96, in.a.data() + 1,
                                              in.b.data() + 2, P, w, w < 8 ? 8 : w);
                     },
                     guarded(w, w < 8 ? 8 : w, 96, 1)});
  // Four lines across a vertical and a horizontal edge, in place on a copy;
  // luma also eight.
  for (int luma = 1; luma >= 0; luma--)
    for (int vertical = 1; vertical >= 0; vertical--)
      for (int lines : {4, 8}) {
        if (!luma && lines == 8) continue;
      cases.push_back({std::string("deblock ") + (luma ? "luma" : "chroma") + (vertical ? " vertical" : " horizontal") +
                           " edge " + std::to_string(lines) + " lines",
                       luma ? p.deblock.luma_lines != v.deblock.luma_lines
                            : p.deblock.chroma_lines != v.deblock.chroma_lines,
                       0, 14, [=](int f) {  // in.c[0] is the clipping bound
                         std::memcpy(out[f].data(), in.a.data(), 16 * P);
                         uint8_t* q0 = out[f].data() + 8 * P + 8;
                         const int step = vertical ? 1 : P, pitch = vertical ? P : 1;
                         auto fn = luma ? forms[f].deblock.luma_lines : forms[f].deblock.chroma_lines;
                         fn(q0, step, pitch, lines, std::abs(in.c[0]));
                       }});
      }
  // A whole horizontal luma edge of n segments, in place on a copy: in.c[0]
  // is beta, in.c[1] gives tc and the next n pairs the side decisions.
  for (int n : {8, 7, 5, 2})
    cases.push_back({"deblock luma row " + std::to_string(n) + " segments", p.deblock.luma_row != v.deblock.luma_row,
                     0, 64, [=](int f) {
                       std::memcpy(out[f].data(), in.a.data(), 16 * P);
                       uint8_t side[16];
                       for (int k = 0; k < 2 * n && k < 16; k++) side[k] = (uint8_t)((in.c[2 + k] + k) % 3 == 0 ? 0 : 1 + k % 2);
                       forms[f].deblock.luma_row(out[f].data() + 8 * P + 8, P, side, n, std::abs(in.c[0]),
                                                 std::abs(in.c[1]) % 15);
                     }});
  // The vertical luma edges of a band of 8 lines, in place on a copy:
  // in.c[0] is beta, in.c[1] gives tc and the next pairs the edges'
  // spacing and side decisions.
  for (int n : {9, 4, 1})
    cases.push_back({"deblock luma columns " + std::to_string(n) + " edges", p.deblock.luma_cols != v.deblock.luma_cols,
                     0, 64, [=](int f) {
                       std::memcpy(out[f].data(), in.a.data(), 16 * P);
                       int cols[9];
                       uint8_t side[18];
                       for (int k = 0, j = 2; k < n; k++, j += 8) {
                         cols[k] = j;
                         side[2 * k] = (uint8_t)((in.c[2 + 2 * k] + k) % 3 != 0);
                         side[2 * k + 1] = (uint8_t)((in.c[3 + 2 * k] + k) % 4 != 0);
                       }
                       forms[f].deblock.luma_cols(out[f].data() + 4 * P, P, cols, side, n, std::abs(in.c[0]),
                                                  std::abs(in.c[1]) % 15);
                     }});
  // Planar intra prediction: the edges and the corner are samples of in.a,
  // the block between guard bands.
  for (int size : {4, 8, 16, 32, 64})
    cases.push_back({"intra planar " + std::to_string(size) + "x" + std::to_string(size),
                     p.intra.planar != v.intra.planar, 0, 0,
                     [=](int f) {
                       uint16_t ver[64], hor[64];
                       for (int k = 0; k < size; k++) ver[k] = in.a[k], hor[k] = in.a[P + k];
                       forms[f].intra.planar(ver, hor, in.a[2 * P], size, out[f].data() + BAND_BEFORE);
                     },
                     region_t{BAND_BEFORE, (size_t)size * size, 1, (size_t)size * size}});
  for (int n : {16, 13, 8, 3})
    cases.push_back({"deblock chroma row " + std::to_string(n) + " segments",
                     p.deblock.chroma_row != v.deblock.chroma_row, 0, 64, [=](int f) {
                       std::memcpy(out[f].data(), in.a.data(), 16 * P);
                       uint8_t side[16];
                       for (int k = 0; k < n && k < 16; k++) side[k] = (uint8_t)((in.c[2 + k] + k) % 3 == 0 ? 0 : 2);
                       forms[f].deblock.chroma_row(out[f].data() + 8 * P + 8, P, side, n, std::abs(in.c[1]) % 15);
                     }});
  // One block's side information: the quarter records and codes are bytes
  // of in.a; units 20 apart, the block one unit in from the guard band's
  // corner. The records are checked with no codes, the codes beside
  // records stored out of the way.
  const int shapes[][3] = {{8, 16, 16}, {8, 10, 5}, {8, 16, 3}, {4, 8, 8}, {4, 3, 8}, {2, 4, 4}, {1, 2, 2}};
  constexpr int UW = 20;
  for (const auto& sh : shapes)
    for (int codes = 0; codes <= 1; codes++) {
      const int half = sh[0], rows = sh[1], cols = sh[2];
      const size_t elem = codes ? sizeof(deblock_code_t) : sizeof(deblock_data_t);
      const size_t offset = BAND_BEFORE + (UW + 1) * elem;
      cases.push_back({std::string("side information ") + (codes ? "codes " : "records ") + std::to_string(rows) + "x" +
                           std::to_string(cols) + " half " + std::to_string(half),
                       p.deblock.store_units != v.deblock.store_units, 0, 0,
                       [=](int f) {
                         deblock_data_t q[4];
                         deblock_code_t c[4];
                         std::memcpy(q, in.a.data(), sizeof q);
                         std::memcpy(c, in.a.data() + sizeof q, sizeof c);
                         uint8_t* o = out[f].data() + offset;
                         deblock_data_t records[16 * UW];
                         if (codes)
                           forms[f].deblock.store_units(records, reinterpret_cast<deblock_code_t*>(o), UW, q, c, half,
                                                        rows, cols);
                         else
                           forms[f].deblock.store_units(reinterpret_cast<deblock_data_t*>(o), nullptr, UW, q, c, half,
                                                        rows, cols);
                       },
                       region_t{offset, cols * elem, (size_t)rows, UW * elem}});
    }
  for (int w : {64, 63, 40, 32, 31, 17, 9})
    cases.push_back({"clpf filter " + std::to_string(w) + "x64", p.clpf.filter != v.clpf.filter, 0, 0,
                     [=](int f) {
                       forms[f].clpf.filter(in.a.data() + P + 1, P, out[f].data() + guarded_offset(96, 1), 96, w, 64);
                     },
                     guarded(w, 64, 96, 1)});
  cases.push_back({"clpf sse 64x64", p.clpf.sse != v.clpf.sse, 0, 0, [=](int f) {
                     uint64_t s[2];
                     forms[f].clpf.sse(in.b.data() + P + 1, in.a.data() + P + 1, P, 64, 64, &s[0], &s[1]);
                     std::memcpy(out[f].data(), s, sizeof s);
                   }});
  // Decoder reconstruction: output inside guard bands, pitch 96.
  constexpr int OP = 96;
  for (int i = 0; i < 5; i++) {
    const int size = 4 << i;
    const std::string s = std::to_string(size) + "x" + std::to_string(size);
    cases.push_back({"transform inverse 8x8-only " + s,
                     p.transform.inverse_8x8[i] != v.transform.inverse_8x8[i], -600, 600, [=](int f) {
                       static int16_t c[64 * 64];  // zero outside the corner between calls
                       const int k = size < 8 ? size : 8;
                       for (int r = 0; r < k; r++)
                         for (int x = 0; x < k; x++) c[r * size + x] = in.c[r * 8 + x];
                       forms[f].transform.inverse_8x8[i](c, out16(f));
                       for (int r = 0; r < k; r++)
                         for (int x = 0; x < k; x++) c[r * size + x] = 0;
                     }});
    for (int n : {4, 8, 16}) {
      if (n > size) continue;
      // Levels of the extremes reach past 16 bits when dequantised.
      for (int qp : {0, 30, 51})
        cases.push_back({"dequant " + s + " corner " + std::to_string(n) + " qp " + std::to_string(qp),
                         p.recon.dequant != v.recon.dequant, -32768, 32767,
                         [=](int f) {
                           forms[f].recon.dequant(in.c.data(), out16(f) + MARGIN * size + MARGIN, qp, size, n);
                         },
                         region_t{guarded_offset(size, 2), (size_t)n * 2, (size_t)n, (size_t)size * 2}});
    }
    for (int range : {600, 32767})
      cases.push_back({"add residual " + s + " range " + std::to_string(range),
                       p.recon.add_residual != v.recon.add_residual, -range, range,
                       [=](int f) {
                         forms[f].recon.add_residual(out[f].data() + guarded_offset(OP, 1), OP, in.a.data() + 1, P,
                                                     in.c.data(), size);
                       },
                       guarded(size, size, OP, 1)});
    cases.push_back({"add residual in place " + s, p.recon.add_residual != v.recon.add_residual, -600, 600,
                     [=](int f) {
                       uint8_t* d = out[f].data() + guarded_offset(OP, 1);
                       for (int r = 0; r < size; r++) std::memcpy(d + r * OP, in.b.data() + r * P, size);
                       forms[f].recon.add_residual(d, OP, d, OP, in.c.data(), size);
                     },
                     guarded(size, size, OP, 1)});
    cases.push_back({"add dc " + s, p.recon.add_dc != v.recon.add_dc, -600, 600,
                     [=](int f) {
                       forms[f].recon.add_dc(out[f].data() + guarded_offset(OP, 1), OP, in.a.data() + 3, P,
                                             in.c[0], size);
                     },
                     guarded(size, size, OP, 1)});
  }
  // The squares, the searches' rectangles of 4 and 8 columns, and heights
  // that leave rows over.
  const int sad_sizes[][2] = {{4, 4}, {8, 8}, {16, 16}, {32, 32}, {64, 64}, {4, 8}, {4, 16}, {8, 4},
                              {8, 16}, {8, 32}, {4, 6}, {8, 3}, {40, 30}, {75, 9}};
  for (const auto& wh : sad_sizes)
    for (int ssd = 0; ssd <= 1; ssd++) {
      const int w = wh[0], h = wh[1];
      cases.push_back({std::string(ssd ? "ssd " : "sad ") + std::to_string(w) + "x" + std::to_string(h),
                       ssd ? p.enc.ssd != v.enc.ssd : p.enc.sad != v.enc.sad, 0, 0, [=](int f) {
                         sad_fn fn = ssd ? forms[f].enc.ssd : forms[f].enc.sad;
                         int r = fn(in.a.data() + 1, in.b.data() + 2, P, P, w, h);
                         std::memcpy(out[f].data(), &r, sizeof r);
                       }});
    }
  // The residual of an unaligned block against a prediction of its own
  // pitch, between guard bands.
  for (int size : {4, 8, 16, 32, 64}) {
    case_t c{"residual " + std::to_string(size) + "x" + std::to_string(size), p.enc.residual != v.enc.residual, 0,
             0, [=](int f) {
               forms[f].enc.residual(reinterpret_cast<int16_t*>(out[f].data() + BAND_BEFORE), in.b.data() + 3,
                                     in.a.data() + P + 5, size, P);
             }};
    c.out_begin = BAND_BEFORE;
    c.out_end = BAND_BEFORE + (size_t)(size * size) * sizeof(int16_t);
    cases.push_back(c);
  }
  // Four references at offsets that reach every alignment; the outputs sit
  // between guard bands.
  const int x4_sizes[][2] = {{4, 4}, {4, 8}, {4, 9}, {4, 16}, {8, 8}, {8, 3}, {8, 4}, {8, 32}, {16, 16}, {16, 7}, {32, 32}, {32, 16},
                             {32, 8}, {32, 5}, {64, 64}, {64, 32}, {64, 16}, {64, 3}, {12, 5}, {24, 8}, {48, 4}};
  for (const auto& wh : x4_sizes) {
    const int w = wh[0], h = wh[1];
    // The table's form, and its form for the shape.
    for (int picked = 0; picked <= 1; picked++) {
      case_t c{std::string(picked ? "sad x4 for the shape " : "sad x4 ") + std::to_string(w) + "x" + std::to_string(h),
               picked ? p.enc.sad_x4_for != v.enc.sad_x4_for : p.enc.sad_x4 != v.enc.sad_x4, 0, 0, [=](int f) {
                 const uint8_t* b[4] = {in.b.data() + 1, in.b.data() + P + 6, in.b.data() + 3 * P + 13,
                                        in.b.data() + 2 * P + 8};
                 int s4[4];
                 const sad_x4_fn fn = picked ? forms[f].enc.sad_x4_for(w, h) : forms[f].enc.sad_x4;
                 fn(in.a.data() + 5, P, b, P, w, h, s4);
                 std::memcpy(out[f].data() + BAND_BEFORE, s4, sizeof s4);
               }};
      c.out_begin = BAND_BEFORE;
      c.out_end = BAND_BEFORE + 4 * sizeof(int);
      cases.push_back(c);
    }
  }
  // The 16-bit input as coefficients of a block of pitch 64 against
  // thresholds from the smallest to past every magnitude.
  for (int qsize : {4, 8, 16})
    for (int32_t amin : {1, 3, 200, 32767, 32768, 40000}) {
      const uint16_t* scan = qsize == 4 ? zigzag16 : qsize == 8 ? zigzag64 : zigzag256;
      case_t c{"quant last position " + std::to_string(qsize) + "x" + std::to_string(qsize) + " from " +
                   std::to_string(amin),
               p.quant.last_pos != v.quant.last_pos, -32768, 32767, [=](int f) {
                 int r = forms[f].quant.last_pos(in.c.data(), 64, qsize, scan, amin);
                 std::memcpy(out[f].data() + BAND_BEFORE, &r, sizeof r);
               }};
      c.out_begin = BAND_BEFORE;
      c.out_end = BAND_BEFORE + sizeof(int);
      cases.push_back(c);
    }
  for (int qsize : {4, 8, 16}) {
    case_t c{"square sum " + std::to_string(qsize) + "x" + std::to_string(qsize),
             p.quant.square_sum != v.quant.square_sum, -32768, 32767, [=](int f) {
               const uint32_t r = forms[f].quant.square_sum(in.c.data() + 3, 64, qsize);
               std::memcpy(out[f].data() + BAND_BEFORE, &r, sizeof r);
             }};
    c.out_begin = BAND_BEFORE;
    c.out_end = BAND_BEFORE + sizeof(uint32_t);
    cases.push_back(c);
  }
  // Scan-order gather and levels of a block of the 16-bit input, for short
  // and whole scans, the extreme QPs and both offset kinds: the return value,
  // the levels and the gathered values follow one another.
  const int level_shapes[][2] = {{4, 1}, {4, 16}, {8, 7}, {8, 64}, {16, 100}, {32, 29}, {64, 256}};
  for (const auto& sn : level_shapes)
    for (int qp : {0, 30, 51}) {
      const int size = sn[0], n = sn[1], intra = qp != 30;
      case_t c{"quant levels " + std::to_string(size) + "x" + std::to_string(size) + " n " + std::to_string(n) +
                   " qp " + std::to_string(qp),
               p.quant.levels != v.quant.levels, -32768, 32767, [=](int f) {
                 const int shift2 = 21 + qp / 6 - __builtin_ctz((unsigned)size), unit = 1 << (shift2 - 8);
                 int32_t* q = reinterpret_cast<int32_t*>(out[f].data() + BAND_BEFORE + sizeof(int32_t));
                 const int32_t r = forms[f].quant.levels(in.c.data(), scan_offset_table(size < 16 ? size : 16, size),
                                                         q + n, q, n, gquant_table[qp % 6], shift2,
                                                         (intra ? 102 : 51) * unit, (intra ? 115 : 90) * unit);
                 std::memcpy(out[f].data() + BAND_BEFORE, &r, sizeof r);
               }};
      c.out_begin = BAND_BEFORE;
      c.out_end = BAND_BEFORE + (size_t)(2 * n + 1) * sizeof(int32_t);
      cases.push_back(c);
    }
  // Quarters of a block of the plane's pitch against a prediction of the
  // block's own pitch.
  for (int size : {8, 16, 32, 64}) {
    case_t c{"quarter ssd " + std::to_string(size) + "x" + std::to_string(size),
             p.quant.quarter_ssd != v.quant.quarter_ssd, 0, 0, [=](int f) {
               uint32_t s4[4];
               forms[f].quant.quarter_ssd(in.a.data() + P + 3, P, in.b.data() + 5, size, s4);
               std::memcpy(out[f].data() + BAND_BEFORE, s4, sizeof s4);
             }};
    c.out_begin = BAND_BEFORE;
    c.out_end = BAND_BEFORE + 4 * sizeof(uint32_t);
    cases.push_back(c);
  }
  return cases;
}

// Plain against vector on every input pattern, a few rounds each.
bool check(const case_t& c, std::mt19937& rng) {
  for (int pattern = 0; pattern < PATTERNS; pattern++)
    for (int round = 0; round < 4; round++) {
      fill_inputs(rng, pattern, c.lo, c.hi);
      for (int f = 0; f < 2; f++) {
        std::fill(out[f].begin(), out[f].end(), GUARD);
        c.run(f);
      }
      if (out[0] != out[1]) {
        std::printf("FAILED %s: %s input\n", c.name.c_str(), pattern_names[pattern]);
        return false;
      }
      if (c.region.row_bytes)
        for (size_t i = 0; i < OUT_BYTES; i++)
          if (!c.region.inside(i) && out[1][i] != GUARD) {
            std::printf("FAILED %s: %s input, wrote outside the block at byte %zu\n", c.name.c_str(),
                        pattern_names[pattern], i);
            return false;
          }
      for (int f = 0; f < 2 && c.out_end; f++)
        for (size_t i = 0; i < out[f].size(); i++)
          if ((i < c.out_begin || i >= c.out_end) && out[f][i] != GUARD) {
            std::printf("FAILED %s: %s form wrote outside its output (byte %zu), %s input\n", c.name.c_str(),
                        f ? "vector" : "plain", i, pattern_names[pattern]);
            return false;
          }
    }
  return true;
}

int run_kernels(unsigned seed, int bench_ms) {
  std::printf("seed %u (--seed to repeat)\n", seed);
  std::mt19937 rng(seed);
  forms[0] = snapshot(0);
  forms[1] = snapshot(1);
  int passed = 0, failed = 0;
  if (bench_ms) std::printf("%-44s %12s %12s %8s\n", "kernel", "plain ns", "vector ns", "ratio");
  for (const case_t& c : make_cases()) {
    if (!c.has_vector) {
      if (bench_ms) std::printf("%-44s %12s %12s %8s\n", c.name.c_str(), "-", "-", "-");
      continue;
    }
    if (check(c, rng)) {
      passed++;
    } else {
      failed++;
      continue;
    }
    if (!bench_ms) continue;
    fill_inputs(rng, 0, c.lo, c.hi);
    double t[2];
    for (int f = 0; f < 2; f++) t[f] = ns_per_call([&] { c.run(f); }, bench_ms);
    std::printf("%-44s %12.1f %12.1f %8.2f\n", c.name.c_str(), t[0], t[1], t[0] / t[1]);
  }
  vuro_dsp_init(1);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}

// The same encodes with the plain and with the vector kernels.
int run_streams(const std::string& dir) {
  using opts = std::vector<std::string>;
  const struct {
    int width, height, frames;
    opts options;
  } cases[] = {
      {416, 240, 6, {"-encoder_speed", "0", "-enable_pb_split", "1", "-enable_tb_split", "1"}},
      {416, 240, 9, {"-encoder_speed", "0", "-max_num_ref", "2", "-enable_bipred", "1", "-num_reorder_pics", "3",
                     "-rdoq", "1", "-clpf", "1"}},
      {200, 104, 9, {"-encoder_speed", "1", "-intra_rdo", "1", "-use_block_contexts", "1", "-max_delta_qp", "2"}},
  };
  int passed = 0, failed = 0, n = 0;
  for (const auto& c : cases) {
    conformance_case_t cc;
    cc.width = c.width;
    cc.height = c.height;
    cc.frames = c.frames;
    cc.options = c.options;
    conformance_result_t r[2];
    for (int simd = 0; simd <= 1; simd++) {
      vuro_dsp_init(simd);
      r[simd] = run_conformance(cc, dir, "checkasm" + std::to_string(n) + "_" + std::to_string(simd));
    }
    std::string opt;
    for (const std::string& o : c.options) opt += " " + o;
    const bool ok = r[0].error.empty() && r[1].error.empty() && r[0].identical && r[1].identical &&
                    !r[0].stream.empty() && r[0].stream == r[1].stream;
    std::printf("%s %dx%d x%d%s: %zu and %zu bytes%s%s\n", ok ? "ok" : "FAILED", c.width, c.height, c.frames,
                opt.c_str(), r[0].stream.size(), r[1].stream.size(), r[0].error.c_str(), r[1].error.c_str());
    (ok ? passed : failed)++;
    n++;
  }
  vuro_dsp_init(1);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seed = std::random_device{}();
  int bench_ms = 0;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) {
      seed = (unsigned)std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--bench") {
      bench_ms = 100;
      if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) bench_ms = std::atoi(argv[++i]);
    } else if (a == "--streams") {
      try {
        return run_streams(i + 1 < argc ? argv[i + 1] : "/tmp");
      } catch (const fatal_error& e) {
        print_fatal(e.what());
        return 1;
      }
    } else {
      std::fprintf(stderr, "usage: checkasm [--seed N] [--bench [ms]] | --streams [scratch_dir]\n");
      return 1;
    }
  }
  return run_kernels(seed, bench_ms);
}
