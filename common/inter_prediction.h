// Motion-compensated prediction of a rectangular block from one padded
// reference plane, and the rule that combines two predictions.
#ifndef VURO_INTER_PREDICTION_H
#define VURO_INTER_PREDICTION_H

#include <cstdint>

#include "common/common_block.h"
#include "common/common_frame.h"

namespace vuro {

// Luma filters by quarter-sample fraction: taps 0..5 at offsets -2..+3,
// taps 6 and 7 zero, each row summing to 128.
extern const int16_t filter_coeffsY[4][8];
// Chroma filters by eighth-sample fraction, offsets -1..+2, summing to 64.
extern const int8_t filter_coeffsC[8][4];

// Where the block lies in its plane: top-left sample (ypos, xpos) and the
// picture size of the plane without margin, all in samples of that plane
// (chroma: half the luma values). Reads outside the picture are clamped
// into it, so any 16-bit vector is safe.
struct mc_area_t {
  int ypos;
  int xpos;
  int plane_width;
  int plane_height;
};

// ref points at the reference sample co-located with the block's top-left
// sample (plane pitch stride, margin PADDING_Y); pblock gets width x height
// samples (at most 64 x 64) at pitch pstride. mv counts quarter samples; sign != 0 applies it
// negated (a reference in the future).
void get_inter_prediction_luma(uint8_t* pblock, const uint8_t* ref, int width, int height,
                               int stride, int pstride, const mv_t* mv, int sign,
                               const mc_area_t& area);
// The same for one chroma plane (margin PADDING_UV), width and height in
// chroma samples (at most 32 x 32); the luma vector counts eighth samples here.
void get_inter_prediction_chroma(uint8_t* pblock, const uint8_t* ref, int width, int height,
                                 int stride, int pstride, const mv_t* mv, int sign,
                                 const mc_area_t& area);

// Both of the above for a width x height luma rectangle at luma (ypos, xpos)
// of a padded reference frame (margins PADDING_Y/PADDING_UV): luma into py
// at pitch pstride, chroma halves into pu and pv at pitch pstride/2.
void get_inter_prediction_yuv(const yuv_frame_t* ref, int ypos, int xpos, int width, int height,
                              const mv_t* mv, int sign, uint8_t* py, uint8_t* pu, uint8_t* pv,
                              int pstride);

// The predictions at a whole-sample position plus the fractions (xoff,
// yoff) for each vertical fraction yoff whose pblock[yoff] is not null
// (yoff 0 too when xoff is not 0), all at pitch pstride: the same samples as
// get_inter_prediction_luma gives for each, from one pass over the window.
void get_inter_predictions_luma_xfrac(uint8_t* const pblock[4], const uint8_t* ref, int width, int height,
                                      int stride, int pstride, int xoff, const mc_area_t& area);

// Bi-prediction: dst = (p0 + p1) >> 1 sample by sample, truncating. p0 and
// p1 share the pitch pstride; dst may be either of them when dstride equals
// pstride.
void average_predictions(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1,
                         int pstride, int width, int height);

// Interpolation kernels: xoff, yoff are the fractions, qp/qstride the
// output, ip/istride the reference at the integer displacement. Luma reads
// rows and columns -2..+3 around each sample, chroma -1..+2.
using interp_fn = void (*)(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                           const uint8_t* ip, int istride);
// dst = (p0 + p1) >> 1 over width x height; p0 and p1 share pstride.
// The luma kernel's outputs for one horizontal fraction and each vertical
// fraction yoff whose qp[yoff] is not null (not the pair (0, 0)).
using interp_xfrac_fn = void (*)(int width, int height, int xoff, uint8_t* const* qp, int qstride,
                                 const uint8_t* ip, int istride);
using average_fn = void (*)(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1,
                            int pstride, int width, int height);
struct inter_dsp_t {
  interp_fn luma;
  interp_fn chroma;
  average_fn average;
  interp_xfrac_fn luma_xfrac;
};
const inter_dsp_t& inter_dsp();

void get_inter_prediction_luma_plain(int width, int height, int xoff, int yoff, uint8_t* qp,
                                     int qstride, const uint8_t* ip, int istride);
// The horizontal pass once at full precision, shared by the vertical ones.
void get_inter_prediction_luma_xfrac_plain(int width, int height, int xoff, uint8_t* const* qp, int qstride,
                                           const uint8_t* ip, int istride);
void get_inter_prediction_chroma_plain(int width, int height, int xoff, int yoff, uint8_t* qp,
                                       int qstride, const uint8_t* ip, int istride);

void average_predictions_plain(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1,
                               int pstride, int width, int height);

#if defined(__x86_64__) || defined(__i386__)
void average_predictions_sse41(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1,
                               int pstride, int width, int height);
// Widths that are multiples of 32; others take the SSE4.1 form.
void average_predictions_avx2(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1,
                              int pstride, int width, int height);
// SSE4.1 forms (the CPU must have it). Luma: widths 4 or multiples of 8.
void get_inter_prediction_luma_simd(int width, int height, int xoff, int yoff, uint8_t* qp,
                                    int qstride, const uint8_t* ip, int istride);
// The SSE4.1 luma form for each fraction in turn.
void get_inter_prediction_luma_xfrac_simd(int width, int height, int xoff, uint8_t* const* qp, int qstride,
                                          const uint8_t* ip, int istride);
// Widths that are multiples of 32 with xoff above 0 and a two-dimensional
// output share the horizontal pass, and with xoff 0 the vertical fractions
// share one pass over the reference; others take the AVX2 luma form for
// each fraction in turn.
void get_inter_prediction_luma_xfrac_avx2(int width, int height, int xoff, uint8_t* const* qp, int qstride,
                                          const uint8_t* ip, int istride);
// AVX2 luma: two fractions (not the centre) for widths 4, 8 and multiples
// of 16 at even heights, the centre for multiples of 16, one fraction for
// multiples of 32; the SSE4.1 form otherwise.
void get_inter_prediction_luma_avx2(int width, int height, int xoff, int yoff, uint8_t* qp,
                                    int qstride, const uint8_t* ip, int istride);
// AVX2 chroma: widths 2, 4, 8 and 16 at even heights, multiples of 32;
// the SSE4.1 form otherwise.
void get_inter_prediction_chroma_avx2(int width, int height, int xoff, int yoff, uint8_t* qp,
                                      int qstride, const uint8_t* ip, int istride);
// Chroma: every even width (2-wide blocks with two fractions and widths
// that are not multiples of 4 take the plain form inside).
void get_inter_prediction_chroma_simd(int width, int height, int xoff, int yoff, uint8_t* qp,
                                      int qstride, const uint8_t* ip, int istride);
void get_inter_prediction_luma_centre(int width, int height, uint8_t* qp, int qstride,
                                      const uint8_t* ip, int istride);
void get_inter_prediction_luma_edge(int width, int height, int xoff, int yoff, uint8_t* qp,
                                    int qstride, const uint8_t* ip, int istride);
void get_inter_prediction_luma_inner(int width, int height, int xoff, int yoff, uint8_t* qp,
                                     int qstride, const uint8_t* ip, int istride);
#endif

}  // namespace vuro

#endif
