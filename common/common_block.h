// Records, enumerations and constant tables of the block layer, shared by
// both programs, plus the small helpers every module uses.
#ifndef VURO_COMMON_BLOCK_H
#define VURO_COMMON_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vuro {

// Enumerations are stored as 32-bit signed integers.
enum frame_type_t : int32_t { I_FRAME = 0, P_FRAME = 1, B_FRAME = 2 };

enum block_mode_t : int32_t {
  MODE_SKIP = 0,
  MODE_INTRA = 1,
  MODE_INTER = 2,
  MODE_BIPRED = 3,
  MODE_MERGE = 4,
  MAX_NUM_MODES = 5
};

enum part_t : int32_t { PART_NONE = 0, PART_HOR = 1, PART_VER = 2, PART_QUAD = 3 };

enum intra_mode_t : int32_t {
  MODE_DC = 0,
  MODE_PLANAR = 1,
  MODE_HOR = 2,
  MODE_VER = 3,
  MODE_UPLEFT = 4,
  MODE_UPRIGHT = 5,
  MODE_UPUPRIGHT = 6,
  MODE_UPUPLEFT = 7,
  MODE_UPLEFTLEFT = 8,
  MODE_DOWNLEFTLEFT = 9,
  MAX_NUM_INTRA_MODES = 10
};

// How much of a coefficient block may be nonzero.
enum : int32_t { COEFF_DC_ONLY = 0, COEFF_4x4_ONLY = 1, COEFF_8x8_ONLY = 2, COEFF_ALL = 3 };

struct mv_t {
  int16_t x;
  int16_t y;
};

struct mvr_t {
  int16_t x;
  int16_t y;
  int32_t ref_idx;
};

struct mvb_t {
  int16_t x0;
  int16_t y0;
  int32_t ref_idx0;
  int16_t x1;
  int16_t y1;
  int32_t ref_idx1;
  int32_t dir;  // 0 first vector only, 2 both, -1 none (intra)
};

struct cbp_t {
  int32_t y;
  int32_t u;
  int32_t v;
};

// A unit's residual flags: the sign of each of cbp_t's values, all that
// is read of them, in two bits each.
struct unit_cbp_t {
  int8_t y : 2;
  int8_t u : 2;
  int8_t v : 2;
  unit_cbp_t& operator=(const cbp_t& c) {
    y = sign_of(c.y);
    u = sign_of(c.u);
    v = sign_of(c.v);
    return *this;
  }
  static int8_t sign_of(int32_t x) { return (int8_t)((x > 0) - (x < 0)); }
};

// A unit's vectors as mvb_t holds them, the reference indexes and the
// direction in a byte each (they are below 16, and dir is -1, 0 or 2).
struct unit_mvb_t {
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
  int8_t ref_idx0;
  int8_t ref_idx1;
  int8_t dir;
  operator mvb_t() const { return mvb_t{x0, y0, ref_idx0, x1, y1, ref_idx1, dir}; }
  unit_mvb_t& operator=(const mvb_t& m) {
    x0 = m.x0;
    y0 = m.y0;
    x1 = m.x1;
    y1 = m.y1;
    ref_idx0 = (int8_t)m.ref_idx0;
    ref_idx1 = (int8_t)m.ref_idx1;
    dir = (int8_t)m.dir;
    return *this;
  }
};

// One 4x4 unit's side information, 16 bytes: the frame writes one per
// unit of every block, so its size is the cost of recording it.
struct deblock_data_t {
  unit_mvb_t mvb;
  unit_cbp_t cbp;
  uint8_t size;
  block_mode_t mode : 8;
  part_t pb_part : 4;
  uint8_t tb_split : 1;
};
static_assert(sizeof(deblock_data_t) == 16, "deblock_data_t packs into 16 bytes");

struct pred_data_t {
  block_mode_t mode;
  intra_mode_t intra_mode;
  int skip_idx;
  int PBpart;
  mv_t mv_arr0[4];
  mv_t mv_arr1[4];
  int ref_idx0;
  int ref_idx1;
  int dir;
};

struct block_pos_t {
  uint16_t ypos;
  uint16_t xpos;
  uint8_t size;
  uint8_t bwidth;
  uint8_t bheight;
};

struct block_context_t {
  int8_t split;
  int8_t cbp;
  int8_t mode;  // not set and not read
  int8_t size;  // not set and not read
  int8_t index;
};

// Encoder only: one block's samples, luma stride size, chroma stride size/2.
struct yuv_block_t {
  uint8_t y[64 * 64];
  uint8_t u[32 * 32];
  uint8_t v[32 * 32];
};

// Scan order of the coefficient layer: entry r*N+c is the scan position of
// the coefficient at row r, column c. Anti-diagonals in increasing order,
// even ones bottom-left to top-right, odd ones top-right to bottom-left.
template <int N>
struct zigzag_table_t {
  uint16_t v[N * N];
  constexpr zigzag_table_t() : v() {
    int pos = 0;
    for (int d = 0; d <= 2 * (N - 1); d++) {
      int rlo = d < N ? 0 : d - N + 1;
      int rhi = d < N ? d : N - 1;
      if (d & 1) {
        for (int r = rlo; r <= rhi; r++) v[r * N + (d - r)] = (uint16_t)pos++;
      } else {
        for (int r = rhi; r >= rlo; r--) v[r * N + (d - r)] = (uint16_t)pos++;
      }
    }
  }
};
inline constexpr zigzag_table_t<4> zigzag4_table{};
inline constexpr zigzag_table_t<8> zigzag8_table{};
inline constexpr zigzag_table_t<16> zigzag16_table{};
inline constexpr const uint16_t (&zigzag16)[16] = zigzag4_table.v;
inline constexpr const uint16_t (&zigzag64)[64] = zigzag8_table.v;
inline constexpr const uint16_t (&zigzag256)[256] = zigzag16_table.v;

extern const uint8_t chroma_qp[52];
inline constexpr uint16_t gquant_table[6] = {26214, 23302, 20560, 18396, 16384, 14564};
inline constexpr uint16_t gdequant_table[6] = {40, 45, 51, 57, 64, 72};

// floor(log2(x)); x must be positive.
constexpr unsigned log2i(uint32_t x) { return x ? 31u - (unsigned)__builtin_clz(x) : 0u; }

// An error inside the library: the public calls turn it into an error
// code and keep its text as the context's last message.
struct fatal_error : std::runtime_error {
  explicit fatal_error(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] void fatalerror(const char* error_text);
[[noreturn]] inline void fatalerror(const std::string& error_text) { fatalerror(error_text.c_str()); }


// Aligned scratch storage with automatic lifetime, the block layer's
// replacement for stack allocation: a local of this type is released when
// the function returns and is never allocated on the heap.
template <typename T, size_t N, size_t Align = 32>
struct alignas(Align) aligned_buf {
  T data[N];
  T* get() { return data; }
  const T* get() const { return data; }
  T& operator[](size_t i) { return data[i]; }
  const T& operator[](size_t i) const { return data[i]; }
  static constexpr size_t size() { return N; }
};

// Rows of w bytes from src (pitch ss) to dst (pitch ds); the block widths
// copy with a fixed length, which the compiler turns into plain moves.
template <int W>
inline void copy_rows_of(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  for (int r = 0; r < h; r++) std::memcpy(dst + r * ds, src + r * ss, W);
}
inline void copy_rows(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  switch (w) {
    case 4: return copy_rows_of<4>(dst, ds, src, ss, h);
    case 8: return copy_rows_of<8>(dst, ds, src, ss, h);
    case 16: return copy_rows_of<16>(dst, ds, src, ss, h);
    case 32: return copy_rows_of<32>(dst, ds, src, ss, h);
    case 64: return copy_rows_of<64>(dst, ds, src, ss, h);
    default:
      for (int r = 0; r < h; r++) std::memcpy(dst + r * ds, src + r * ss, (size_t)w);
  }
}

inline int clip255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
template <typename T>
inline T clip3(T lo, T hi, T v) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace vuro

#endif
