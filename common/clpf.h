// Constrained low-pass filter: moves each sample at most one step towards
// the average of its four neighbours, switched per whole 64x64 superblock.
// The pieces both programs share: the filter, the regions, the eligibility
// of a superblock and the frame pass; where the flags come from is the
// caller's business (dec/dec_clpf.h, enc/enc_clpf.h).
#ifndef VURO_CLPF_H
#define VURO_CLPF_H

#include <cstdint>

#include "common/common_block.h"
#include "common/common_frame.h"

namespace vuro {

struct clpf_dsp_t {
  // Writes the filtered w x h samples starting at src (pitch sstride, one
  // sample around the area readable) to dst (pitch dstride), which does
  // not overlap the source. w, h <= 64.
  void (*filter)(const uint8_t* src, int sstride, uint8_t* dst, int dstride, int w, int h);
  // Squared error against org of the w x h area of rec as it is (sum0)
  // and as the filter would leave it (sum1); both share the pitch.
  void (*sse)(const uint8_t* org, const uint8_t* rec, int stride, int w, int h, uint64_t* sum0,
              uint64_t* sum1);
};
const clpf_dsp_t& clpf_dsp();

void clpf_filter_c(const uint8_t* src, int sstride, uint8_t* dst, int dstride, int w, int h);
void clpf_sse_c(const uint8_t* org, const uint8_t* rec, int stride, int w, int h, uint64_t* sum0,
                uint64_t* sum1);
#if defined(__x86_64__) || defined(__i386__)
// Vector forms, 16 samples per step; the table takes them when the CPU
// has SSE4.1.
void clpf_filter_sse41(const uint8_t* src, int sstride, uint8_t* dst, int dstride, int w, int h);
void clpf_sse_sse41(const uint8_t* org, const uint8_t* rec, int stride, int w, int h, uint64_t* sum0,
                    uint64_t* sum1);
// 32 samples per step, the rest by the SSE4.1 form; taken when the CPU has AVX2.
void clpf_filter_avx2(const uint8_t* src, int sstride, uint8_t* dst, int dstride, int w, int h);
#endif

// Filters [x0, x1) x [y0, y1) of the plane at rec in place; every
// neighbour is read before any sample changes. At most 64 x 64.
void clpf_block(uint8_t* rec, int x0, int x1, int y0, int y1, int stride);

// Half-open region [x0, x1) x [y0, y1).
struct clpf_region_t {
  int x0, x1, y0, y1;
};

// Regions of the superblock at luma (ypos, xpos); the first and last row
// and column of each plane stay untouched.
clpf_region_t clpf_region_luma(int width, int height, int ypos, int xpos);
clpf_region_t clpf_region_chroma(int width, int height, int ypos, int xpos);

// A superblock has a flag unless it is one unsplit skip block with a zero
// first vector.
bool clpf_eligible(const deblock_data_t* deblock_data, int width, int ypos, int xpos);

// Frames whose display number is a multiple of 4 carry flags (when the
// sequence has the filter on).
inline bool clpf_frame_takes_part(int display_num) { return (display_num & 3) == 0; }

// Returns the flag of one eligible superblock: decoded or decided.
using clpf_flag_fn = int (*)(void* ctx, const clpf_region_t& luma);

// Visits the whole superblocks in raster order and filters, luma then U
// then V, each eligible one whose flag is 1 before looking at the next.
void clpf_frame_pass(yuv_frame_t* rec, const deblock_data_t* deblock_data, int width, int height,
                     clpf_flag_fn flag, void* ctx);

// Filters the three planes of the whole superblock at luma (ypos, xpos),
// as clpf_frame_pass does for a flag of 1.
void clpf_superblock(yuv_frame_t* rec, int width, int height, int ypos, int xpos);

}  // namespace vuro

#endif
