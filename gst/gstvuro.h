/* The vuro GStreamer elements: vuroenc and vurodec. */
#ifndef GST_VURO_H
#define GST_VURO_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* The stream type between the elements: the sequence header (46 bits,
 * padded to 6 bytes) travels as codec_data, the frames as they are coded. */
#define GST_VURO_CAPS "video/x-vuro"

GType gst_vuro_enc_get_type(void);
GType gst_vuro_dec_get_type(void);

GST_DEBUG_CATEGORY_EXTERN(gst_vuro_debug);

G_END_DECLS

#endif
