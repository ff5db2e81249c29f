#include "enc/quantize.h"

#include <cstdlib>
#include <cstring>

#include "common/common_block.h"
#include "common/quant.h"
#include "common/transform_matrix.h"
#include "enc/putvlc.h"
#include "enc/quant_kernels.h"
#include "enc/write_coeff.h"

namespace vuro {

const double squared_lambda_QP[52] = {
    0.0382,    0.0485,    0.0615,    0.0781,    0.099,     0.1257,    0.1595,   0.2023,    0.2567,
    0.3257,    0.4132,    0.5243,    0.6652,    0.844,     1.0709,    1.3588,   1.724,     2.1874,
    2.7754,    3.5214,    4.4679,    5.6688,    7.1926,    9.1259,    11.5789,  14.6912,   18.6402,
    23.6505,   30.0076,   38.0735,   48.3075,   61.2922,   77.7672,   98.6706,  125.1926,  158.8437,
    201.5399,  255.7126,  324.4467,  411.656,   522.3067,  662.6996,  840.8294, 1066.8393, 1353.5994,
    1717.4389, 2179.0763, 2764.7991, 3507.9607, 4450.8797, 5647.2498, 7165.197};

namespace {

const uint16_t* scan_table(int qsize) { return qsize == 4 ? zigzag16 : qsize == 8 ? zigzag64 : zigzag256; }

// Row and column of each scan position.
template <int Q>
struct scan_inverse_t {
  uint8_t row[Q * Q], col[Q * Q];
  constexpr scan_inverse_t() : row(), col() {
    const zigzag_table_t<Q> zz{};
    for (int r = 0; r < Q; r++)
      for (int c = 0; c < Q; c++) {
        row[zz.v[r * Q + c]] = (uint8_t)r;
        col[zz.v[r * Q + c]] = (uint8_t)c;
      }
  }
};
constexpr scan_inverse_t<4> scan_inverse4{};
constexpr scan_inverse_t<8> scan_inverse8{};
constexpr scan_inverse_t<16> scan_inverse16{};

// max(row, column) + 1 of each scan position: the side of the top-left
// square a level there needs.
template <int Q>
struct scan_side_t {
  uint8_t side[Q * Q];
  constexpr scan_side_t() : side() {
    const scan_inverse_t<Q> inv{};
    for (int p = 0; p < Q * Q; p++) side[p] = (uint8_t)((inv.row[p] > inv.col[p] ? inv.row[p] : inv.col[p]) + 1);
  }
};
constexpr scan_side_t<4> scan_side4{};
constexpr scan_side_t<8> scan_side8{};
constexpr scan_side_t<16> scan_side16{};


// Costs wrap as unsigned 32-bit values.
uint32_t square(int64_t d) { return (uint32_t)(d * d); }
uint32_t rate_cost(double bits, double lambda) { return (uint32_t)(int64_t)(bits * lambda + 0.5); }

// Rows of fixed length, which the compiler clears with plain stores.
template <int Q>
void clear_rows(int16_t* c, int size) {
  for (int r = 0; r < Q; r++) std::memset(c + r * size, 0, Q * sizeof(int16_t));
}
void clear_square(int16_t* c, int qsize, int size) {
  if (qsize == 4) return clear_rows<4>(c, size);
  if (qsize == 8) return clear_rows<8>(c, size);
  if (qsize == 16) return clear_rows<16>(c, size);
  for (int r = 0; r < qsize; r++) std::memset(c + r * size, 0, (size_t)qsize * sizeof(int16_t));
}

// Chooses the scan position after which every level becomes zero, pricing
// each candidate end with the coefficient layer's code lengths.
// scoeff holds scan positions up to last_pos; energy is the sum of squares
// of the whole coded square (in any order: the sums wrap as unsigned).
void rdoq(const int32_t* scoeff, int32_t* scoeffq, int last_pos, int N, uint32_t energy, int qp, int size,
          int chroma) {
  const int L = (int)log2i((uint32_t)size);
  const double lambda = (double)(1 << (14 - 2 * L)) * squared_lambda_QP[qp];
  const bool small_chroma = chroma && size <= 8;
  // dequant_level's arithmetic with its factor and rounding taken once.
  const int32_t dq_scale = gdequant_table[qp % 6] * (1 << (qp / 6)), dq_round = 1 << (L - 2);
  auto rec = [&](int level) { return (int64_t)((level * dq_scale + dq_round) >> (L - 1)); };
  auto code_bits = [&](int cn) {
    return small_chroma ? quote_vlc(10, cn) : cn == 0 ? 2 : quote_vlc(2, cn + 1);
  };
  const int eob_bits = code_bits(find_code(0, 0, 0, chroma, 1));
  // The rate of ending after position p with level a there takes one of a
  // few values, priced once: nothing at the last position, end of block
  // after a level of 1, else the zero that leaves level mode (one bit more
  // than its family) and the end of block when positions remain after it.
  const uint32_t end_rate[5] = {rate_cost(eob_bits, lambda), rate_cost(1 + eob_bits, lambda),
                                rate_cost(2 + eob_bits, lambda), rate_cost(1, lambda), rate_cost(2, lambda)};
  auto end_cost = [&](int p, int a) -> uint32_t {
    if (p == N - 1) return rate_cost(0, lambda);
    if (a <= 1) return end_rate[0];
    const int two = a > 3 && !chroma;  // the zero takes two bits
    return end_rate[(p < N - 2 ? 1 : 3) + two];
  };

  uint32_t tail[256];  // tail[p]: distortion of zeroing everything after p
  // The energy less that of the positions up to p (modulo 2^32, as sums
  // taken in any order).
  uint32_t acc = energy;
  for (int p = 0; p <= last_pos; p++) {
    acc -= square(scoeff[p]);
    tail[p] = acc;
  }
  const uint32_t all_zero = energy;

  uint32_t min_cost = 1u << 31, cost = 0;
  int min_pos = 0;
  auto candidate = [&](int p, int a) {
    uint32_t c = cost + tail[p] + end_cost(p, a);
    if (c < min_cost) {
      min_cost = c;
      min_pos = p;
    }
  };

  int pos = 0, prev_level = 1;
  bool level_mode = true;
  while (pos <= last_pos) {
    if (level_mode) {
      int table = prev_level > 3 && !chroma ? 1 : 0;
      level_mode = false;
      for (; pos <= last_pos; pos++) {
        const int c = scoeffq[pos], a = std::abs(c);
        const int bits = vlc_length_k((unsigned)table, (unsigned)a) + (a > 0);
        if (!chroma) table = a > 3 ? 1 : 0;
        const double rate = pos == 0 && chroma && a == 1 ? 1.0 : bits;
        cost += square(rec(c) - scoeff[pos]) + rate_cost(rate, lambda);
        candidate(pos, a);
        if (a == 0) {
          pos++;
          break;
        }
      }
      continue;
    }
    int k = pos;
    while (k <= last_pos && scoeffq[k] == 0) cost += square(scoeff[k++]);
    if (k > last_pos) break;
    const int c = scoeffq[k], a = std::abs(c);
    const int maxrun = N - pos - 1 < 4 ? 4 : N - pos - 1;
    int bits = code_bits(find_code(k - pos, a, maxrun, chroma, 0));
    bits += a == 1 ? 1 : quote_vlc(0, 2 * a + (c < 0) - 4);
    cost += square(rec(c) - scoeff[k]) + rate_cost(bits, lambda);
    candidate(k, a);
    pos = k + 1;
    if (a > 1) {
      level_mode = true;
      prev_level = a;
    }
  }

  // The empty block leaves min_cost alone, so the lone DC below competes
  // with the walk's best end.
  if (all_zero < min_cost) min_pos = -1;
  if (chroma) {
    const int d = scoeff[0] < 0 ? -1 : 1;
    uint32_t c = square(scoeff[0] - rec(d)) + rate_cost(1.0, lambda) + (all_zero - square(scoeff[0]));
    if (c < min_cost) {
      scoeffq[0] = d;
      min_pos = 0;
    }
  }
  // Positions past last_pos are not read.
  for (int p = min_pos + 1; p <= last_pos; p++) scoeffq[p] = 0;
}

// Smallest abs(c) that can take a level. Trailing coefficients must pass a
// stricter test than the levels: |abs(c) * scale + offset_lp| >> shift2 is
// nonzero exactly when abs(c) reaches this value, since the offset is less
// than one step in magnitude and the sum grows with abs(c).
constexpr int32_t min_level_input(int qp, int size, int frame_type) {
  const int L = (int)log2i((uint32_t)size);
  const int qdiv = qp / 6, qmod = qp % 6;
  const int32_t scale = gquant_table[qmod];
  const int shift2 = 21 + qdiv - L;
  const int32_t unit = 1 << (shift2 - 8);  // offsets are in 1/256 of a step
  const int32_t offset_lp = (frame_type == I_FRAME ? 38 : -26) * unit;
  return ((1 << shift2) - offset_lp + scale - 1) / scale;
}

// Largest squared norm among the first q rows of the n-point matrix, as the
// forward transform takes it (rows of the 64-point matrix, first n columns).
constexpr int64_t row_norm2(int n, int q) {
  int64_t best = 0;
  for (int k = 0; k < q; k++) {
    int64_t s = 0;
    for (int i = 0; i < n; i++) {
      const int64_t c = xform_detail::mat64.m[k * (64 / n)][i];
      s += c * c;
    }
    best = s > best ? s : best;
  }
  return best;
}
constexpr int64_t norm2_of[5] = {row_norm2(4, 4), row_norm2(8, 8), row_norm2(16, 16), row_norm2(32, 16),
                                 row_norm2(64, 16)};

// ceil(sqrt(v)).
constexpr int64_t sqrt_up(int64_t v) {
  int64_t r = 0;
  while (r * r < v) r++;
  return r;
}
// sqrt(R2 P) rounded up, for the regular transforms by size and the reduced one (P = 16).
constexpr int64_t round_term_of[6] = {sqrt_up(norm2_of[0] * 4),   sqrt_up(norm2_of[1] * 8),
                                      sqrt_up(norm2_of[2] * 16),  sqrt_up(norm2_of[3] * 32),
                                      sqrt_up(norm2_of[4] * 64),  sqrt_up(norm2_of[2] * 16)};

}  // namespace

void scan_offsets(int qsize, int size, int n, int* off) {
  if (const int* t = scan_offset_table(qsize, size)) {
    std::memcpy(off, t, sizeof(int) * (size_t)n);
    return;
  }
  const uint8_t* row = qsize == 4 ? scan_inverse4.row : qsize == 8 ? scan_inverse8.row : scan_inverse16.row;
  const uint8_t* col = qsize == 4 ? scan_inverse4.col : qsize == 8 ? scan_inverse8.col : scan_inverse16.col;
  for (int p = 0; p < n; p++) off[p] = row[p] * size + col[p];
}

namespace {

template <int Q, int S>
struct scan_offset_table_t {
  int off[Q * Q];
  constexpr scan_offset_table_t() : off() {
    const scan_inverse_t<Q> inv{};
    for (int p = 0; p < Q * Q; p++) off[p] = inv.row[p] * S + inv.col[p];
  }
};
constexpr scan_offset_table_t<4, 4> scan_offsets_4{};
constexpr scan_offset_table_t<8, 8> scan_offsets_8{};
constexpr scan_offset_table_t<16, 16> scan_offsets_16{};
constexpr scan_offset_table_t<16, 32> scan_offsets_32{};
constexpr scan_offset_table_t<16, 64> scan_offsets_64{};

}  // namespace

const int* scan_offset_table(int qsize, int size) {
  if (qsize == 4 && size == 4) return scan_offsets_4.off;
  if (qsize == 8 && size == 8) return scan_offsets_8.off;
  if (qsize == 16 && size == 16) return scan_offsets_16.off;
  if (qsize == 16 && size == 32) return scan_offsets_32.off;
  if (qsize == 16 && size == 64) return scan_offsets_64.off;
  return nullptr;
}

namespace {

constexpr bool zero_bound(uint32_t ssd, int size, int fast, int qp, int frame_type) {
  // Each pass computes y = sum M[k][i] x[i] over P inputs (|y| <= |M_k| |x|
  // by Cauchy-Schwarz) and rounds y / 2^s to within 1/2, so a coefficient
  // is at most (R2 |X| / 2^s1 + sqrt(R2 P) / 2) / 2^s2 + 1/2, R2 the largest
  // squared row norm and |X| the input's Euclidean norm. The reduced large
  // transforms take sums of g x g groups, whose norm is at most g |residual|.
  // Coefficients are whole numbers, so all are below amin when that bound
  // is: 2 R2 |X| / 2^s1 < (2 amin - 1) 2^s2 - sqrt(R2 P), compared squared
  // in exact integers (with sqrt(R2 P) rounded up).
  const int L = __builtin_ctz((unsigned)size);
  uint64_t x2 = ssd;
  int s1 = L, s2 = L + 5;
  int64_t R2 = norm2_of[L - 2], S = round_term_of[L - 2];
  if (size >= 32 && fast) {
    const int g = size / 16;
    x2 *= (uint64_t)(g * g);
    s1 = size == 32 ? 6 : 8;
    s2 = 9;
    R2 = norm2_of[2];
    S = round_term_of[5];
  }
  const int64_t t = (2 * (int64_t)min_level_input(qp, size, frame_type) - 1) * ((int64_t)1 << s2) - S;
  if (t <= 0) return false;
  using u128 = unsigned __int128;
  // (2 R2)^2 x2 < t^2 2^(2 s1)
  return (u128)(4 * R2 * R2) * x2 < ((u128)t * (u128)t) << (2 * s1);
}

// The largest ssd that passes, by bisection over the monotone test.
constexpr int64_t bound_limit(int size, int fast, int qp, int frame_type) {
  int64_t lo = -1, hi = (int64_t)UINT32_MAX + 1;  // passes at lo (or none), fails at hi
  while (lo + 1 < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (zero_bound((uint32_t)mid, size, fast, qp, frame_type)) lo = mid; else hi = mid;
  }
  return lo;
}

}  // namespace

namespace detail {
// The bound's test is ssd * A < B for constants A > 0 and B of the block's
// kind, so it holds exactly up to a largest ssd; a table of these by kind
// replaces the test for the QPs of the format, made at compile time.
constexpr zero_ssd_table_t::zero_ssd_table_t() : max_ssd() {
  for (int intra = 0; intra < 2; intra++)
    for (int fast = 0; fast < 2; fast++)
      for (int l = 0; l < 5; l++)
        for (int qp = 0; qp < 52; qp++)
          max_ssd[zero_ssd_index(intra, fast, l, qp)] = bound_limit(4 << l, fast, qp, intra ? I_FRAME : P_FRAME);
}
constexpr zero_ssd_table_t zero_ssd_table{};

int64_t zero_ssd_limit_any(int size, int fast, int qp, int frame_type) {
  return bound_limit(size, fast, qp, frame_type);
}
}  // namespace detail

bool quantizes_to_zero_bound(uint32_t ssd, int size, int fast, int qp, int frame_type) {
  return zero_bound(ssd, size, fast, qp, frame_type);
}

bool quantizes_to_zero(uint32_t ssd, int size, int fast, int qp, int frame_type) {
  return (int64_t)ssd <= zero_ssd_limit(size, fast, qp, frame_type);
}

int quantize(const int16_t* coeff, int16_t* coeffq, int qp, int size, int frame_type, int chroma_flag,
             int rdoq_on, int* side, int* bits) {
  const int qsize = size < 16 ? size : 16;
  const int N = qsize * qsize;
  const int L = (int)log2i((uint32_t)size);
  const int qdiv = qp / 6, qmod = qp % 6;
  const uint16_t* zz = scan_table(qsize);
  const bool intra = frame_type == I_FRAME;

  const int32_t scale = gquant_table[qmod];
  const int shift2 = 21 + qdiv - L;
  const int32_t unit = 1 << (shift2 - 8);  // offsets are in 1/256 of a step

  const int32_t amin = min_level_input(qp, size, frame_type);
  // The last scan position that passes; most blocks have none and end here.
  const quant_dsp_t& dsp = quant_dsp();
  const int last_pos = dsp.last_pos(coeff, size, qsize, zz, amin);
  if (last_pos < 0) {
    clear_square(coeffq, qsize, size);
    if (side) *side = 0;
    if (bits) *bits = 0;
    return 0;
  }

  // Only positions up to last_pos can take a level; the rate-distortion
  // step takes the rest as one sum.
  const int n = last_pos + 1;
  int own_off[256];
  const int* off = scan_offset_table(qsize, size);
  if (!off) {
    scan_offsets(qsize, size, n, own_off);
    off = own_off;
  }
  int32_t scoeff[256], scoeffq[256];
  const int32_t offset0 = (intra ? 102 : 51) * unit, offset1 = (intra ? 115 : 90) * unit;
  // Chroma takes the first offset throughout.
  const int32_t offset_big = chroma_flag ? offset0 : offset1;
  const int32_t any = dsp.levels(coeff, off, scoeff, scoeffq, n, scale, shift2, offset0, offset_big);

  if (any) {
    // Two zero levels before a larger one cost more than one +-1 among them.
    // Nothing past last_pos is nonzero or becomes nonzero, so the walk can
    // stop there.
    const int limit = last_pos + 1;
    const int32_t thr = ((73 * gdequant_table[qmod]) << qdiv) >> (4 + L);
    auto sign_one = [&](int p) { return scoeff[p] < 0 ? -1 : 1; };
    for (int t = 0; t + 2 < limit; t++) {
      // The pattern first, its rarest part first: it rules out most positions.
      if (std::abs(scoeffq[t + 2]) < 2 || scoeffq[t] || scoeffq[t + 1]) continue;
      bool examine;
      if (t == 0)
        examine = chroma_flag && last_pos <= 5;
      else if (t == 1)
        examine = scoeffq[0] <= 1;
      else
        examine = scoeffq[t - 1] <= 1 && !(scoeffq[t - 2] > 1 && scoeffq[t - 1] > 0);
      if (!examine) continue;
      const int32_t c0 = std::abs(scoeff[t]), c1 = std::abs(scoeff[t + 1]), c2 = std::abs(scoeff[t + 2]);
      if (c2 + (c0 > c1 ? c0 : c1) < thr)
        scoeffq[t + 2] = sign_one(t + 2);
      else if (c1 > c0)
        scoeffq[t + 1] = sign_one(t + 1);
      else
        scoeffq[t] = sign_one(t);
    }
    if (rdoq_on) {
      const uint32_t energy = dsp.square_sum(coeff, size, qsize);
      rdoq(scoeff, scoeffq, last_pos, N, energy, qp, size, chroma_flag);
    }
  }

  // Nothing past last_pos is nonzero.
  clear_square(coeffq, qsize, size);
  // The side of the levels' square, nonzero exactly when a level is.
  const uint8_t* side_of = qsize == 4 ? scan_side4.side : qsize == 8 ? scan_side8.side : scan_side16.side;
  int m = 0;
  for (int p = 0; p <= last_pos; p++) {
    coeffq[off[p]] = (int16_t)scoeffq[p];
    if (scoeffq[p] && side_of[p] > m) m = side_of[p];
  }
  if (side) *side = m;
  if (bits) {
    // The levels are at hand in scan order: the writer's count costs less
    // here than from the block.
    int end = last_pos;
    while (end >= 0 && !scoeffq[end]) end--;
    *bits = end >= 0 ? coeff_bits_scan(scoeffq, end, size, chroma_flag) : 0;
  }
  return m > 0;
}

}  // namespace vuro
