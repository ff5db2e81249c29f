/* Side information of decoded frames: the decoder's record of every block,
 * for analysers. Requested with vuro_decoder_settings.block_info = 1;
 * without it the decoder keeps none and vuro_decoder_receive_block_info
 * answers VURO_ERROR_STATE. Usable from C99 and C++. */
#ifndef VURO_ANALYSIS_H
#define VURO_ANALYSIS_H

#include <stdint.h>

#include "vuro/vuro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Block modes as the stream codes them. */
enum {
  VURO_BLOCK_SKIP = 0,
  VURO_BLOCK_INTRA = 1,
  VURO_BLOCK_INTER = 2,
  VURO_BLOCK_BIPRED = 3,
  VURO_BLOCK_MERGE = 4
};

/* Prediction partition of an inter block: the vectors of the quarters
 * (mv0[q], q = 0 top left, 1 top right, 2 bottom left, 3 bottom right). */
enum { VURO_PART_NONE = 0, VURO_PART_HOR = 1, VURO_PART_VER = 2, VURO_PART_QUAD = 3 };

/* Intra modes: 0 DC, 1 planar, 2 horizontal, 3 vertical, 4 up-left,
 * 5 up-right, 6 up-up-right, 7 up-up-left, 8 up-left-left,
 * 9 down-left-left. */

/* One block of the quadtree, in coding order. */
typedef struct vuro_block_record {
  uint16_t x;          /* luma position of the top left corner */
  uint16_t y;
  uint8_t size;        /* 8, 16, 32 or 64 */
  uint8_t width;       /* visible part (smaller at the right and bottom border) */
  uint8_t height;
  uint8_t mode;        /* VURO_BLOCK_* */
  uint8_t part;        /* VURO_PART_*; NONE but for inter blocks */
  uint8_t tb_split;    /* 1: four transforms per plane */
  uint8_t cbp;         /* coded planes: bit 0 Y, bit 1 U, bit 2 V */
  uint8_t qp;          /* superblock QP */
  int8_t intra_mode;   /* -1 but for intra blocks */
  int8_t skip_idx;     /* candidate of a skip or merge block, else -1 */
  uint8_t num_vectors; /* 0 intra, 1 (mv0 from ref[0]), 2 (also mv1 from ref[1]) */
  uint8_t reserved;
  int16_t mv0[4][2];   /* x, y in quarter samples, per quarter (all equal when unpartitioned) */
  int16_t mv1[2];
  int64_t ref[2];      /* display numbers of the reference frames, -1 unused */
  /* Bits of the block: side information (the split codes read before it
   * in its superblock, its mode code, QP delta, vectors, intra mode,
   * coded-block pattern) and coefficients. Over a frame they add up with
   * header_bits and clpf_bits to the frame's bits. */
  uint32_t side_bits;
  uint32_t coeff_bits;
} vuro_block_record;

/* The blocks of one decoded frame. The arrays belong to the decoder and
 * stay valid until the next vuro_decoder_receive_block_info (or close). */
typedef struct vuro_frame_blocks {
  int coding_num;
  int64_t display_num;
  int frame_type;           /* VURO_FRAME_I or VURO_FRAME_P */
  int qp;                   /* frame QP (the filters' QP) */
  int num_ref;
  int64_t ref_display[4];   /* display numbers of the references by index */
  int64_t bits;
  int64_t header_bits;
  int64_t clpf_bits;
  int num_blocks;
  const vuro_block_record* blocks;
  /* Low-pass filter flags per 64x64 superblock in raster order,
   * sb_cols x sb_rows: -1 no flag coded, 0 off, 1 on. */
  int sb_cols;
  int sb_rows;
  const int8_t* clpf_flags;
} vuro_frame_blocks;

#ifdef __cplusplus
}
#endif

#endif
