// Speed of the encoder's SAD and SSD kernels, plain against vector forms:
//   bench_enc_kernels [milliseconds per measurement, default 200]
// Prints one line per block shape with the time per call of each form.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/simd.h"
#include "enc/enc_kernels.h"
#include "tools/bench_timer.h"

using namespace vuro;

namespace {

// Results are stored here because a volatile write cannot be dropped, which keeps the compiler
// from removing the timed calls as unused.
volatile int sink;

double time_kernel(sad_fn fn, const uint8_t* a, const uint8_t* b, int w, int h, int budget_ms) {
  int acc = 0;
  // Both planes have a pitch of 80, wide enough for the largest shape of 64 x 64. The time
  // includes the call through the function pointer.
  double ns = ns_per_call([&] { acc += fn(a, b, 80, 80, w, h); }, budget_ms);
  sink = acc;
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  int budget_ms = argc > 1 ? std::atoi(argv[1]) : 200;
  // atoi returns 0 for text that is not a number, so such an argument falls back to the default,
  // as do zero and negative values.
  if (budget_ms <= 0) budget_ms = 200;
  std::vector<uint8_t> a(80 * 80), b(80 * 80);
  // A fixed seed gives the same samples on each run, so timings can be compared between runs.
  std::mt19937 rng(1);
  for (auto& v : a) v = (uint8_t)rng();
  for (auto& v : b) v = (uint8_t)rng();
  struct form_t {
    const char* name;
    sad_fn fn;
    // CPU flag the kernel requires; 0 marks the plain forms, which run everywhere.
    unsigned needs;
  };
  std::vector<form_t> forms = {{"sad plain", sad_calc_plain, 0}, {"ssd plain", ssd_calc_plain, 0}};
#if defined(__x86_64__) || defined(__i386__)
  forms.push_back({"sad sse2", sad_calc_sse2, CPU_SSE2});
  forms.push_back({"sad avx2", sad_calc_avx2, CPU_AVX2});
  forms.push_back({"ssd sse2", ssd_calc_sse2, CPU_SSE2});
  forms.push_back({"ssd avx2", ssd_calc_avx2, CPU_AVX2});
#endif
  const int shapes[][2] = {{4, 4}, {8, 8}, {16, 8}, {16, 16}, {32, 32}, {64, 32}, {64, 64}};
  std::printf("%-8s", "shape");
  for (const form_t& f : forms) std::printf(" %12s", f.name);
  std::printf("   (ns per call)\n");
  for (auto& s : shapes) {
    char shape[16];
    std::snprintf(shape, sizeof shape, "%dx%d", s[0], s[1]);
    std::printf("%-8s", shape);
    for (const form_t& f : forms) {
      // A kernel using instructions the CPU lacks would crash the program, so its column shows a
      // dash instead.
      if (f.needs && !(cpu_flags() & f.needs)) {
        std::printf(" %12s", "-");
        continue;
      }
      std::printf(" %12.1f", time_kernel(f.fn, a.data(), b.data(), s[0], s[1], budget_ms));
    }
    std::printf("\n");
  }
  return 0;
}
