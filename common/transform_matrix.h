// Construction of the transform matrices, shared by the plain and the
// vector kernels.
#ifndef VURO_TRANSFORM_MATRIX_H
#define VURO_TRANSFORM_MATRIX_H

#include <cstdint>

namespace vuro {
namespace xform_detail {

// First column of the 64-point matrix; the even entries are the 32-point one.
inline constexpr int16_t first_column64[64] = {64, 91, 90, 90, 90, 90, 90, 89, 89, 88, 88, 87, 87, 86, 85, 84,
                                               83, 83, 82, 81, 80, 79, 78, 76, 75, 74, 73, 71, 70, 69, 67, 66,
                                               64, 62, 61, 59, 57, 56, 54, 52, 50, 48, 46, 45, 43, 41, 38, 37,
                                               36, 33, 31, 28, 25, 24, 22, 20, 18, 16, 13, 11, 9,  7,  4,  2};

// Entry k, n is +-C[m], m the angle k(2n+1) folded into 0..N; C[m] of the
// N-point matrix is C64[m * 64/N].
template <int N>
struct hevc_matrix_t {
  int16_t m[N][N];
  constexpr hevc_matrix_t() : m() {
    for (int k = 0; k < N; k++) {
      for (int n = 0; n < N; n++) {
        if (k == 0) {
          m[k][n] = 64;
          continue;
        }
        int a = k * (2 * n + 1) % (4 * N);
        int f = 0, sign = 1;
        if (a <= N) {
          f = a, sign = 1;
        } else if (a <= 2 * N) {
          f = 2 * N - a, sign = -1;
        } else if (a <= 3 * N) {
          f = a - 2 * N, sign = -1;
        } else {
          f = 4 * N - a, sign = 1;
        }
        m[k][n] = (int16_t)(f == N ? 0 : sign * first_column64[f * (64 / N)]);
      }
    }
  }
};

inline constexpr hevc_matrix_t<4> mat4{};
inline constexpr hevc_matrix_t<8> mat8{};
inline constexpr hevc_matrix_t<16> mat16{};
inline constexpr hevc_matrix_t<32> mat32{};
inline constexpr hevc_matrix_t<64> mat64{};

// Transposes, for the vector kernels: mt[n][k] = m[k][n].
template <int N>
struct hevc_transposed_t {
  int16_t m[N][N];
  constexpr hevc_transposed_t() : m() {
    hevc_matrix_t<N> a;
    for (int k = 0; k < N; k++)
      for (int n = 0; n < N; n++) m[n][k] = a.m[k][n];
  }
};

inline constexpr hevc_transposed_t<4> mat4t{};
inline constexpr hevc_transposed_t<8> mat8t{};
inline constexpr hevc_transposed_t<16> mat16t{};
inline constexpr hevc_transposed_t<32> mat32t{};
inline constexpr hevc_transposed_t<64> mat64t{};

}  // namespace xform_detail
}  // namespace vuro

#endif
