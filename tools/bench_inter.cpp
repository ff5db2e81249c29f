// Speed of the luma interpolation kernels, plain against vector form:
//   bench_inter [milliseconds per measurement, default 200]
// Prints one line per block size and fraction class with the time per
// call of each form and their ratio.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/inter_prediction.h"
#include "common/simd.h"
#include "tools/bench_timer.h"

using namespace vuro;

int main(int argc, char** argv) {
  int budget_ms = argc > 1 ? std::atoi(argv[1]) : 200;
  if (budget_ms <= 0) budget_ms = 200;
#if defined(__x86_64__) || defined(__i386__)
  // The vector form is compiled in for x86 but may only be called if the CPU reports SSE4.1. On
  // other platforms the pointer is null, and have_vector keeps it from being called.
  const bool have_vector = (cpu_flags() & CPU_SSE41) != 0;
  interp_fn vector_form = get_inter_prediction_luma_simd;
#else
  const bool have_vector = false;
  interp_fn vector_form = nullptr;
#endif
  // The window is 5 samples larger than the biggest block in each direction, because interpolation
  // reads neighbours around it.
  const int istride = 64 + 5;
  std::vector<uint8_t> win((size_t)istride * (64 + 5));
  std::mt19937 rng(1);
  for (auto& v : win) v = (uint8_t)rng();
  // Starts 2 rows down and 2 columns in, which leaves 2 samples before a 64 x 64 block and 3 after
  // it on both axes.
  const uint8_t* ip = win.data() + 2 * istride + 2;
  std::vector<uint8_t> out(64 * 64);
  struct {
    const char* name;
    // Offsets in quarter samples, so 2, 2 is the point halfway between samples in both directions.
    int xoff, yoff;
  } classes[] = {{"horizontal 1/4", 1, 0},
                 {"vertical 3/4", 0, 3},
                 {"centre", 2, 2},
                 {"two-dimensional", 1, 3}};
  std::printf("%-6s %-16s %12s %12s %8s\n", "size", "fraction", "plain ns", "vector ns", "ratio");
  for (int size : {4, 8, 16, 32, 64}) {
    for (auto& c : classes) {
      // Both forms go through the same lambda with the same block, fraction and buffers, so only
      // the kernel differs.
      auto run = [&](interp_fn fn) {
        return ns_per_call([&] { fn(size, size, c.xoff, c.yoff, out.data(), 64, ip, istride); },
                           budget_ms);
      };
      double plain = run(get_inter_prediction_luma_plain);
      if (have_vector) {
        double vec = run(vector_form);
        // The ratio is plain time over vector time: above 1 the vector form is faster.
        std::printf("%2dx%-3d %-16s %12.1f %12.1f %8.2f\n", size, size, c.name, plain, vec,
                    plain / vec);
      } else {
        std::printf("%2dx%-3d %-16s %12.1f %12s %8s\n", size, size, c.name, plain, "-", "-");
      }
    }
  }
  return 0;
}
