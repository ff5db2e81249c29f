// Timing loop of the kernel benchmarks.
#ifndef VURO_TOOLS_BENCH_TIMER_H
#define VURO_TOOLS_BENCH_TIMER_H

#include <chrono>

namespace vuro {

// Nanoseconds per call of fn(), run in batches of 64 for about budget_ms;
// batches keep the clock reads out of the measurement.
template <typename F>
double ns_per_call(F&& fn, int budget_ms) {
  using clock_type = std::chrono::steady_clock;
  long calls = 0;
  const auto start = clock_type::now();
  const auto end = start + std::chrono::milliseconds(budget_ms);
  auto now = start;
  do {
    for (int k = 0; k < 64; k++) fn();
    calls += 64;
    now = clock_type::now();
  } while (now < end);
  return std::chrono::duration<double, std::nano>(now - start).count() / (double)calls;
}

}  // namespace vuro

#endif
