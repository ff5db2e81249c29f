#include "common/simd.h"

#include "common/common_block.h"

namespace vuro {

unsigned cpu_flags() {
  unsigned f = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) f |= CPU_SSE2;
  if (__builtin_cpu_supports("ssse3")) f |= CPU_SSSE3;
  if (__builtin_cpu_supports("sse4.1")) f |= CPU_SSE41;
  if (__builtin_cpu_supports("avx2")) f |= CPU_AVX2;
#endif
  return f;
}

namespace {
constexpr int MAX_DSP = 32;
dsp_init_fn& slot(int i) {
  static dsp_init_fn fns[MAX_DSP] = {};
  return fns[i];
}
int& count() {
  static int n = 0;
  return n;
}
}  // namespace

int register_dsp_init(dsp_init_fn fn) {
  if (count() < MAX_DSP) slot(count()++) = fn;
  fn(use_simd);
  return count();
}

void vuro_dsp_init(int simd) {
  use_simd = simd;
  for (int i = 0; i < count(); i++) slot(i)(simd);
}

}  // namespace vuro
