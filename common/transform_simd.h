// Vector forms of the transform kernels.
#ifndef VURO_TRANSFORM_SIMD_H
#define VURO_TRANSFORM_SIMD_H

#include "common/transform.h"

namespace vuro {

// Overrides every entry of dsp with its AVX2 form; the CPU must have AVX2.
void transform_dsp_init_avx2(transform_dsp_t& dsp);

}  // namespace vuro

#endif
