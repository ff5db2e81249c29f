// Encoder side of the constrained low-pass filter: the per-superblock
// decision against the source and the flags it writes.
#ifndef VURO_ENC_CLPF_H
#define VURO_ENC_CLPF_H

#include <cstdint>
#include <vector>

#include "enc/enc_state.h"

namespace vuro {

// The filter is taken even when it raises the error by less than 1 %.
// 64-bit, so a full 64x64 region of maximal error cannot overflow.
inline int clpf_decide(uint64_t sum0, uint64_t sum1) { return sum1 * 100 < sum0 * 101 ? 1 : 0; }

// 1 when filtering the luma region [x0, x1) x [y0, y1) of rec brings it
// close enough to org (same pitch); nothing is written.
int detect_clpf(const uint8_t* org, const uint8_t* rec, int x0, int x1, int y0, int y1, int stride);

// For a frame that takes part (params->clpf on, frame_num a multiple of
// 4): decides each eligible whole superblock against orig on the
// samples the filter will read, writes its flag (1 bit) and filters rec.
// Runs after the last superblock and deblocking; other frames get no
// flags. orig and rec must share their luma pitch.
void clpf_frame(encoder_info_t* encoder_info);

// The part of clpf_frame for a frame that takes part (clpf_takes_part),
// without the writing: superblock rows [r0, r1) decided and filtered in
// clpf_frame's order, their flags appended to flags, which
// write_clpf_flags writes. Called for consecutive ranges top to bottom, it
// gives clpf_frame's result.
bool clpf_takes_part(const encoder_info_t* encoder_info);
void clpf_rows(encoder_info_t* encoder_info, int r0, int r1, std::vector<uint8_t>* flags);
void write_clpf_flags(stream_t* stream, const std::vector<uint8_t>& flags);

}  // namespace vuro

#endif
