/* Decoding segments as one video. A segment is an independent stream that
 * starts with an I frame (a segment-parallel encode makes one per range of
 * frames); the segment decoder takes their bytes one segment after the
 * other and gives the pictures in display order across all of them,
 * numbered on from one segment to the next. */
#ifndef VURO_SEGMENTS_H
#define VURO_SEGMENTS_H

#include "vuro/decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vuro_segment_decoder vuro_segment_decoder;

/* settings as for vuro_decoder_open (null: the defaults), used for every
 * segment. */
VURO_API int vuro_segment_decoder_open(vuro_segment_decoder** decoder,
                                       const vuro_decoder_settings* settings);
VURO_API void vuro_segment_decoder_close(vuro_segment_decoder** decoder);

/* Bytes of the current segment's stream, in chunks of any size. */
VURO_API int vuro_segment_decoder_send_data(vuro_segment_decoder* decoder, const uint8_t* data,
                                            size_t size);
/* The current segment's stream is complete; the next data starts the next
 * segment. frames: the number of pictures it must decode to, or -1 for
 * any number (at least one). A segment that decodes to another number, or
 * to pictures of another size than the first segment's, is
 * VURO_ERROR_INVALID_DATA when its pictures are received. */
VURO_API int vuro_segment_decoder_end_segment(vuro_segment_decoder* decoder, int64_t frames);
/* No segment follows (ends the current one first when it has data). */
VURO_API int vuro_segment_decoder_send_end(vuro_segment_decoder* decoder);

/* The next picture in display order across the segments; the codes of
 * vuro_decoder_receive_picture. */
VURO_API int vuro_segment_decoder_receive_picture(vuro_segment_decoder* decoder,
                                                  vuro_picture* picture);
/* Index of the segment the last picture received came from. */
VURO_API int vuro_segment_decoder_segment(const vuro_segment_decoder* decoder);
/* The message of the last failed call (it names the segment); never null. */
VURO_API const char* vuro_segment_decoder_last_error(const vuro_segment_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif
