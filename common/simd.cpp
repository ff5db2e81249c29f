/*
 * Reads the CPU's vector extensions and sets the per-thread mask by which dsp_select picks a
 * table. A mask may name extensions the CPU lacks, since dsp_select intersects it with cpu_flags()
 * when filling the tables.
 */
#include "common/simd.h"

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

cpu_scope::cpu_scope(unsigned mask) : saved_(thread_cpu_flags()) { thread_cpu_flags() = mask & CPU_KNOWN; }

cpu_scope::~cpu_scope() { thread_cpu_flags() = saved_; }

void vuro_dsp_init(int simd) { thread_cpu_flags() = simd ? CPU_KNOWN : 0u; }

}  // namespace vuro
