// Run-time choice between the plain and the vector forms of the kernels.
//
// Each tool keeps one table of function pointers (for example
// transform_dsp). The table starts with the plain forms; its init function
// sets the plain forms and then, when simd is nonzero, overrides the
// entries whose vector form the CPU supports. Tools register their init
// with VURO_REGISTER_DSP so that vuro_dsp_init reaches every table.
#ifndef VURO_SIMD_H
#define VURO_SIMD_H

namespace vuro {

enum cpu_flag_t : unsigned { CPU_SSE2 = 1u, CPU_SSSE3 = 2u, CPU_SSE41 = 4u, CPU_AVX2 = 8u };

// Flags of the running CPU.
unsigned cpu_flags();

using dsp_init_fn = void (*)(int simd);
int register_dsp_init(dsp_init_fn fn);

// Sets use_simd and fills every registered table; the programs call it
// once at start-up, tests call it to force the plain forms.
void vuro_dsp_init(int simd);

}  // namespace vuro

#define VURO_DSP_CAT2(a, b) a##b
#define VURO_DSP_CAT(a, b) VURO_DSP_CAT2(a, b)
#define VURO_REGISTER_DSP(fn) \
  static const int VURO_DSP_CAT(vuro_dsp_reg_, __LINE__) = ::vuro::register_dsp_init(fn)

#endif
