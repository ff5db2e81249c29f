/* The vuro decoder: stream bytes in, pictures in display order out. */
#ifndef VURO_DECODER_H
#define VURO_DECODER_H

#include "vuro/analysis.h"
#include "vuro/vuro.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vuro_decoder_settings {
  unsigned cpu_mask;       /* VURO_CPU_*; the output does not depend on it */
  int threads;             /* 0: all cores; the output does not depend on it. Above 1
                            the calling thread parses and that many workers (at
                            most 16) reconstruct, frames in parallel */
  uint64_t memory_limit;   /* bytes of frame memory; 0: no limit beyond the format's */
  int block_info;          /* 1: keep the block records (vuro_decoder_receive_block_info) */
  int reserved[31];
} vuro_decoder_settings;

VURO_API void vuro_decoder_default_settings(vuro_decoder_settings* settings);

typedef struct vuro_decoder vuro_decoder;

VURO_API int vuro_decoder_open(vuro_decoder** decoder, const vuro_decoder_settings* settings);
VURO_API void vuro_decoder_close(vuro_decoder** decoder);

/* Stream bytes in chunks of any size; the decoder copies what it needs
 * before returning. The format has no frame lengths and no end marker, so
 * the end is a call of its own: vuro_decoder_send_end. */
VURO_API int vuro_decoder_send_data(vuro_decoder* decoder, const uint8_t* data, size_t size);
VURO_API int vuro_decoder_send_end(vuro_decoder* decoder);

/* The next picture in display order. VURO_ERROR_AGAIN: send more data;
 * VURO_ERROR_EOF: the stream is done. After an error the pictures decoded
 * before it have all been delivered; the context can only be closed. */
VURO_API int vuro_decoder_receive_picture(vuro_decoder* decoder, vuro_picture* picture);

typedef struct vuro_sequence_info {
  int width;
  int height;
  int pb_split_enable;
  int tb_split_enable;
  int max_num_ref;
  int num_reorder_pics;
  int max_delta_qp;
  int deblocking;
  int clpf;
  int use_block_contexts;
  int enable_bipred;
  int header_bits;
  /* 1 once the header has passed the decoder's checks, so that frames may
   * follow; a header that fails them is still reported here. */
  int valid;
} vuro_sequence_info;

/* VURO_ERROR_AGAIN until the sequence header has been read. */
VURO_API int vuro_decoder_sequence_info(vuro_decoder* decoder, vuro_sequence_info* info);

/* One record per decoded frame, in coding order, kept until taken. */
typedef struct vuro_frame_info {
  int coding_num;
  int64_t display_num;
  int frame_type;       /* VURO_FRAME_I or VURO_FRAME_P as the header codes it */
  int qp;
  int64_t bit_end;      /* stream position after the frame, in bits */
  int64_t bits;
} vuro_frame_info;

VURO_API int vuro_decoder_receive_frame_info(vuro_decoder* decoder, vuro_frame_info* info);

/* The block records of the next decoded frame in coding order (see
 * vuro/analysis.h), kept until taken; VURO_ERROR_AGAIN when none is
 * ready, VURO_ERROR_EOF once the stream is done, VURO_ERROR_STATE when
 * the decoder was opened without block_info. */
VURO_API int vuro_decoder_receive_block_info(vuro_decoder* decoder, vuro_frame_blocks* blocks);

/* Bit and block counters over the frames decoded so far; [2] is by frame
 * type (I, P), size class = log2(block size) - 3. */
typedef struct vuro_decoder_stats {
  uint32_t sequence_header;
  uint32_t frame_header[2];
  uint32_t super_mode[2];
  uint32_t mv[2];
  uint32_t intra_mode[2];
  uint32_t skip_idx[2];
  uint32_t coeff_y[2];
  uint32_t coeff_u[2];
  uint32_t coeff_v[2];
  uint32_t cbp[2];
  uint32_t clpf[2];
  uint32_t mode[2][4];
  uint32_t size[2][4];
  uint32_t size_and_mode[4][4];
  uint32_t frame_type[2];
  uint32_t super_mode_stat[4][9];
  uint32_t size_and_ref_idx[4][4];
  uint32_t bi_ref[16];
  int frames_decoded;
} vuro_decoder_stats;

VURO_API int vuro_decoder_get_stats(vuro_decoder* decoder, vuro_decoder_stats* stats);
VURO_API const char* vuro_decoder_last_error(const vuro_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif
