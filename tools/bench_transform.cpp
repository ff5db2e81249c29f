// Speed of the transform kernels, plain against vector form:
//   bench_transform [milliseconds per measurement, default 200]
// Prints one line per size and kernel with the time per call of each form
// and their ratio.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/simd.h"
#include "common/transform.h"
#include "tools/bench_timer.h"

using namespace vuro;

int main(int argc, char** argv) {
  int budget_ms = argc > 1 ? std::atoi(argv[1]) : 200;
  if (budget_ms <= 0) budget_ms = 200;
  vuro_dsp_init(0);
  // The table is copied before the next vuro_dsp_init call switches kernels, so both sets stay
  // callable and can be timed in turn.
  const transform_dsp_t plain = transform_dsp();
  vuro_dsp_init(1);
  const transform_dsp_t vec = transform_dsp();
  const bool have_vector = (cpu_flags() & CPU_AVX2) != 0;

  std::mt19937 rng(1);
  std::vector<int16_t> res(64 * 64), coeff(64 * 64), sparse(64 * 64, 0), out(64 * 64);
  // Residuals span -255 to 255, the full range of a difference between two 8-bit samples. The
  // coefficients below span -1000 to 1000.
  for (auto& v : res) v = (int16_t)((int)(rng() % 511) - 255);
  for (auto& v : coeff) v = (int16_t)((int)(rng() % 2001) - 1000);
  std::printf("%-6s %-18s %12s %12s %8s\n", "size", "kernel", "plain ns", "vector ns", "ratio");
  for (int i = 0; i < 5; i++) {
    const int size = 4 << i;
    // Lays 16 random values out as the top-left 4 x 4 of a block with a pitch of size, so they are
    // placed anew for each size.
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) sparse[r * size + c] = coeff[r * 4 + c];
    struct row_t {
      const char* name;
      double p, v;
    } rows[4];
    // Counts the rows filled for this size. It reaches 3 at most, as the fast form is timed only
    // for 32 and 64 and the 4x4-only form only for 8 and 16.
    int n = 0;
    auto measure = [&](const char* name, auto call) {
      rows[n].name = name;
      rows[n].p = ns_per_call([&] { call(plain); }, budget_ms);
      // The 0 only fills the field when there is no vector form; the printing loop then shows
      // dashes and never divides by it.
      rows[n].v = have_vector ? ns_per_call([&] { call(vec); }, budget_ms) : 0;
      n++;
    };
    measure("forward", [&](const transform_dsp_t& t) { t.forward[i](res.data(), out.data(), 0); });
    if (size >= 32)
      measure("forward fast", [&](const transform_dsp_t& t) { t.forward[i](res.data(), out.data(), 1); });
    measure("inverse", [&](const transform_dsp_t& t) { t.inverse[i](coeff.data(), out.data()); });
    if (size == 8 || size == 16)
      measure("inverse 4x4-only",
              [&](const transform_dsp_t& t) { t.inverse_4x4[i](sparse.data(), out.data()); });
    for (int k = 0; k < n; k++) {
      if (have_vector)
        std::printf("%2dx%-3d %-18s %12.1f %12.1f %8.2f\n", size, size, rows[k].name, rows[k].p, rows[k].v,
                    rows[k].p / rows[k].v);
      else
        std::printf("%2dx%-3d %-18s %12.1f %12s %8s\n", size, size, rows[k].name, rows[k].p, "-", "-");
    }
  }
  return 0;
}
