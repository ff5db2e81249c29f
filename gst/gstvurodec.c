/* vurodec: the vuro stream in, I420 pictures in display order out.
 *
 * The format has no frame lengths: the input is a byte stream (buffers of
 * any size) that the library decodes as soon as enough of it has arrived.
 * Each decoded frame becomes a codec frame made of the bytes it ends
 * (so it takes the timestamps of the input buffer where it starts, which
 * for vuroenc's output is the frame's own buffer); its picture leaves in
 * display order. Input without timestamps is timed from the display
 * number and the frame rate. The stream cannot be entered in the middle,
 * so a seek restarts it from its first byte and drops the pictures before
 * the seek position. */
#include <string.h>

#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include "gstvuro.h"
#include "vuro/decoder.h"

#define GST_CAT_DEFAULT gst_vuro_debug

/* The frame rate of input caps without one, as the decoder program's. */
#define DEFAULT_FPS_N 25
#define DEFAULT_FPS_D 1

typedef struct {
  GstVideoDecoder parent;

  gint threads; /* property, under the object lock */

  vuro_decoder* dec;
  GstVideoCodecState* input_state;
  gint fps_n, fps_d;
  int width, height;
  gboolean ended;
  int failure;            /* the library's error, reported once its pictures are out */
  gboolean failure_posted;
  gsize fed;              /* bytes at the adapter's head already sent to the library */
  int64_t consumed;       /* stream bytes handed to codec frames */
  int64_t next_display;   /* display number of the frame handle_frame receives next */
  GHashTable* frames;     /* display number -> GstVideoCodecFrame awaiting its picture */
  GQueue pictures;        /* decoded pictures (picture_t) awaiting their frame */

  /* A seek that restarts the stream: the segment to apply on its way back. */
  gboolean seek_pending;
  GstSegment seek_segment;
  guint32 seek_seqnum;
} GstVuroDec;

typedef struct {
  GstVideoDecoderClass parent_class;
} GstVuroDecClass;

typedef struct {
  int64_t display_num;
  GstBuffer* buffer;
} picture_t;

#define GST_VURO_DEC(obj) ((GstVuroDec*)(obj))

G_DEFINE_TYPE(GstVuroDec, gst_vuro_dec, GST_TYPE_VIDEO_DECODER)

enum { PROP_0, PROP_THREADS };

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VURO_CAPS));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format = (string) I420, "
                                            "width = (int) [ 8, 65528 ], height = (int) [ 8, 65528 ], "
                                            "framerate = (fraction) [ 0/1, MAX ]"));

static void picture_free(gpointer p) {
  picture_t* pic = p;
  gst_buffer_unref(pic->buffer);
  g_free(pic);
}

static void reset_state(GstVuroDec* self) {
  vuro_decoder_close(&self->dec);
  self->ended = FALSE;
  self->failure = VURO_OK;
  self->failure_posted = FALSE;
  self->fed = 0;
  self->consumed = 0;
  self->next_display = 0;
  self->width = self->height = 0;
  if (self->frames) g_hash_table_remove_all(self->frames);
  g_queue_clear_full(&self->pictures, picture_free);
}

static gboolean open_decoder(GstVuroDec* self) {
  vuro_decoder_settings s;
  vuro_decoder_default_settings(&s);
  GST_OBJECT_LOCK(self);
  s.threads = self->threads;
  GST_OBJECT_UNLOCK(self);
  int rc = vuro_decoder_open(&self->dec, &s);
  if (rc != VURO_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Could not open the vuro decoder"), ("%s", vuro_strerror(rc)));
    return FALSE;
  }
  return TRUE;
}

static gboolean gst_vuro_dec_start(GstVideoDecoder* vdec) {
  GstVuroDec* self = GST_VURO_DEC(vdec);
  reset_state(self);
  gst_video_decoder_set_packetized(vdec, FALSE);
  return open_decoder(self);
}

static gboolean gst_vuro_dec_stop(GstVideoDecoder* vdec) {
  GstVuroDec* self = GST_VURO_DEC(vdec);
  reset_state(self);
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  self->input_state = NULL;
  return TRUE;
}

static gboolean gst_vuro_dec_flush(GstVideoDecoder* vdec) {
  GstVuroDec* self = GST_VURO_DEC(vdec);
  /* After a flush the stream starts again from its sequence header. */
  reset_state(self);
  return open_decoder(self);
}

static gboolean gst_vuro_dec_set_format(GstVideoDecoder* vdec, GstVideoCodecState* state) {
  GstVuroDec* self = GST_VURO_DEC(vdec);
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  self->input_state = gst_video_codec_state_ref(state);
  gint n = 0, d = 1;
  GstStructure* st = gst_caps_get_structure(state->caps, 0);
  if (gst_structure_get_fraction(st, "framerate", &n, &d) && n > 0 && d > 0) {
    self->fps_n = n;
    self->fps_d = d;
  }
  return TRUE;
}

/* Posts the error once: the drain at EOS after a failure stays quiet. */
static GstFlowReturn decoder_failed(GstVuroDec* self, int rc) {
  if (self->failure_posted) return GST_FLOW_ERROR;
  self->failure_posted = TRUE;
  const char* text = vuro_decoder_last_error(self->dec);
  GST_ELEMENT_ERROR(self, STREAM, DECODE, ("vuro decoding failed: %s", vuro_strerror(rc)), ("%s", text[0] ? text : vuro_strerror(rc)));
  return GST_FLOW_ERROR;
}

/* The output caps, once the sequence header has been read. */
static GstFlowReturn ensure_output(GstVuroDec* self) {
  vuro_sequence_info si;
  if (vuro_decoder_sequence_info(self->dec, &si) != VURO_OK) return GST_FLOW_OK;
  if (si.width == self->width && si.height == self->height) return GST_FLOW_OK;
  GstVideoCodecState* out = gst_video_decoder_set_output_state(GST_VIDEO_DECODER(self), GST_VIDEO_FORMAT_I420,
                                                               (guint)si.width, (guint)si.height, self->input_state);
  GST_VIDEO_INFO_FPS_N(&out->info) = self->fps_n;
  GST_VIDEO_INFO_FPS_D(&out->info) = self->fps_d;
  gst_video_codec_state_unref(out);
  if (!gst_video_decoder_negotiate(GST_VIDEO_DECODER(self))) return GST_FLOW_NOT_NEGOTIATED;
  self->width = si.width;
  self->height = si.height;
  return GST_FLOW_OK;
}

/* Copies a picture into an output buffer (the library's planes are valid
 * only until the next call). */
static GstFlowReturn copy_picture(GstVuroDec* self, const vuro_picture* pic) {
  GstFlowReturn ret = ensure_output(self);
  if (ret != GST_FLOW_OK) return ret;
  GstVideoDecoder* vdec = GST_VIDEO_DECODER(self);
  GstBuffer* buf = gst_video_decoder_allocate_output_buffer(vdec);
  if (!buf) return GST_FLOW_FLUSHING;
  GstVideoCodecState* out = gst_video_decoder_get_output_state(vdec);
  GstVideoFrame vf;
  gboolean mapped = gst_video_frame_map(&vf, &out->info, buf, GST_MAP_WRITE);
  gst_video_codec_state_unref(out);
  if (!mapped) {
    gst_buffer_unref(buf);
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Could not map an output buffer"), (NULL));
    return GST_FLOW_ERROR;
  }
  for (int c = 0; c < 3; c++) {
    const int w = c ? pic->width / 2 : pic->width, h = c ? pic->height / 2 : pic->height;
    guint8* dst = GST_VIDEO_FRAME_PLANE_DATA(&vf, c);
    const gint dst_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, c);
    for (int y = 0; y < h; y++) memcpy(dst + (gsize)y * dst_stride, pic->planes[c] + y * pic->strides[c], (gsize)w);
  }
  gst_video_frame_unmap(&vf);
  picture_t* p = g_new0(picture_t, 1);
  p->display_num = pic->display_num;
  p->buffer = buf;
  g_queue_push_tail(&self->pictures, p);
  return GST_FLOW_OK;
}

/* Sends the pictures whose codec frames exist, in display order. */
static GstFlowReturn send_pictures(GstVuroDec* self) {
  while (!g_queue_is_empty(&self->pictures)) {
    picture_t* p = g_queue_peek_head(&self->pictures);
    GstVideoCodecFrame* frame = g_hash_table_lookup(self->frames, &p->display_num);
    if (!frame) break;
    g_queue_pop_head(&self->pictures);
    gst_video_codec_frame_ref(frame);
    g_hash_table_remove(self->frames, &p->display_num);
    frame->output_buffer = p->buffer;
    g_free(p);
    GstFlowReturn ret = gst_video_decoder_finish_frame(GST_VIDEO_DECODER(self), frame);
    if (ret != GST_FLOW_OK) return ret;
  }
  return GST_FLOW_OK;
}

/* Feeds the new bytes, takes every picture that is ready and makes a
 * codec frame of the next decoded frame's bytes (one per call: the base
 * class starts the next frame between calls). GST_FLOW_OK when a frame
 * was made or the stream is done; NEED_DATA otherwise. */
static GstFlowReturn process(GstVuroDec* self, GstAdapter* adapter, gboolean at_eos) {
  GstVideoDecoder* vdec = GST_VIDEO_DECODER(self);
  gsize avail = gst_adapter_available(adapter);
  if (avail > self->fed) {
    /* Only the new bytes: mapping the whole adapter would copy a large
     * frame again for every buffer of it. */
    GBytes* bytes = gst_adapter_copy_bytes(adapter, self->fed, avail - self->fed);
    gsize size;
    const guint8* data = g_bytes_get_data(bytes, &size);
    int rc = vuro_decoder_send_data(self->dec, data, size);
    g_bytes_unref(bytes);
    if (rc != VURO_OK) return decoder_failed(self, rc);
    self->fed = avail;
  }
  if (at_eos && !self->ended) {
    vuro_decoder_send_end(self->dec);
    self->ended = TRUE;
  }

  GstFlowReturn ret;
  vuro_picture pic;
  int rc;
  while ((rc = vuro_decoder_receive_picture(self->dec, &pic)) == VURO_OK) {
    ret = copy_picture(self, &pic);
    if (ret != GST_FLOW_OK) return ret;
  }
  if (rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF) self->failure = rc;

  vuro_frame_info fi;
  if (vuro_decoder_receive_frame_info(self->dec, &fi) == VURO_OK) {
    /* A frame is the bytes up to the one holding its last bit. */
    int64_t n = fi.bit_end / 8 - self->consumed;
    gsize take = (gsize)CLAMP(n, 0, (int64_t)gst_adapter_available(adapter));
    gst_video_decoder_add_to_frame(vdec, (int)take);
    self->fed -= take;
    self->consumed += (int64_t)take;
    GST_LOG_OBJECT(self, "frame %d display %" G_GINT64_FORMAT " type %d qp %d bits %" G_GINT64_FORMAT, fi.coding_num,
                   fi.display_num, fi.frame_type, fi.qp, fi.bits);
    self->next_display = fi.display_num;
    ret = gst_video_decoder_have_frame(vdec);
    if (ret == GST_FLOW_OK) ret = send_pictures(self);
    return ret;
  }
  /* Every decoded frame has its codec frame: the pictures decoded before a
   * fault go out before the error. */
  ret = send_pictures(self);
  if (ret != GST_FLOW_OK) return ret;
  if (self->failure) return decoder_failed(self, self->failure);
  if (self->ended && rc == VURO_ERROR_EOF) {
    /* The padding after the last frame. */
    gst_adapter_flush(adapter, gst_adapter_available(adapter));
    self->fed = 0;
    return GST_FLOW_OK;
  }
  return GST_VIDEO_DECODER_FLOW_NEED_DATA;
}

static GstFlowReturn gst_vuro_dec_parse(GstVideoDecoder* vdec, GstVideoCodecFrame* frame, GstAdapter* adapter,
                                        gboolean at_eos) {
  return process(GST_VURO_DEC(vdec), adapter, at_eos);
}

static GstFlowReturn gst_vuro_dec_handle_frame(GstVideoDecoder* vdec, GstVideoCodecFrame* frame) {
  GstVuroDec* self = GST_VURO_DEC(vdec);
  int64_t* key = g_new(int64_t, 1);
  *key = self->next_display;
  if (!GST_CLOCK_TIME_IS_VALID(frame->pts)) {
    frame->pts = gst_util_uint64_scale((guint64)*key * GST_SECOND, (guint64)self->fps_d, (guint64)self->fps_n);
    frame->duration = gst_util_uint64_scale(GST_SECOND, (guint64)self->fps_d, (guint64)self->fps_n);
  }
  /* The table takes the reference handle_frame receives. */
  g_hash_table_replace(self->frames, key, frame);
  return GST_FLOW_OK;
}

/* A seek that upstream cannot do in time: restart the byte stream and
 * drop the pictures before the position. */
static gboolean gst_vuro_dec_src_event(GstVideoDecoder* vdec, GstEvent* event) {
  GstVuroDec* self = GST_VURO_DEC(vdec);
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK)
    return GST_VIDEO_DECODER_CLASS(gst_vuro_dec_parent_class)->src_event(vdec, event);
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  gst_event_ref(event);
  if (gst_pad_push_event(GST_VIDEO_DECODER_SINK_PAD(vdec), event)) {
    gst_event_unref(event);
    return TRUE;
  }
  if (format != GST_FORMAT_TIME || !(flags & GST_SEEK_FLAG_FLUSH) || rate <= 0) {
    GST_DEBUG_OBJECT(self, "only flushing forward seeks in time are supported");
    gst_event_unref(event);
    return FALSE;
  }
  GstSegment seg;
  gst_segment_init(&seg, GST_FORMAT_TIME);
  gboolean update;
  gst_segment_do_seek(&seg, rate, format, flags, start_type, start, stop_type, stop, &update);
  /* Not the stream lock: the streaming thread may hold it, blocked
   * downstream until this seek's flush. */
  GST_OBJECT_LOCK(self);
  self->seek_segment = seg;
  self->seek_seqnum = gst_event_get_seqnum(event);
  self->seek_pending = TRUE;
  GST_OBJECT_UNLOCK(self);
  GstEvent* restart = gst_event_new_seek(1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                                         GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, -1);
  gst_event_set_seqnum(restart, gst_event_get_seqnum(event));
  gst_event_unref(event);
  gboolean ok = gst_pad_push_event(GST_VIDEO_DECODER_SINK_PAD(vdec), restart);
  if (!ok) {
    GST_OBJECT_LOCK(self);
    self->seek_pending = FALSE;
    GST_OBJECT_UNLOCK(self);
  }
  return ok;
}

/* A byte segment (from a file) becomes a time segment from the stream's
 * start, or from the seek position when a seek restarted the stream. */
static gboolean gst_vuro_dec_sink_event(GstVideoDecoder* vdec, GstEvent* event) {
  GstVuroDec* self = GST_VURO_DEC(vdec);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* in;
    gst_event_parse_segment(event, &in);
    if (in->format == GST_FORMAT_BYTES) {
      GstSegment seg;
      guint32 seqnum = gst_event_get_seqnum(event);
      GST_OBJECT_LOCK(self);
      if (self->seek_pending) {
        seg = self->seek_segment;
        seqnum = self->seek_seqnum;
        self->seek_pending = FALSE;
      } else {
        gst_segment_init(&seg, GST_FORMAT_TIME);
      }
      GST_OBJECT_UNLOCK(self);
      gst_event_unref(event);
      event = gst_event_new_segment(&seg);
      gst_event_set_seqnum(event, seqnum);
    }
  }
  return GST_VIDEO_DECODER_CLASS(gst_vuro_dec_parent_class)->sink_event(vdec, event);
}

static void gst_vuro_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstVuroDec* self = GST_VURO_DEC(object);
  if (id == PROP_THREADS) {
    GST_OBJECT_LOCK(self);
    self->threads = g_value_get_int(value);
    GST_OBJECT_UNLOCK(self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_vuro_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstVuroDec* self = GST_VURO_DEC(object);
  if (id == PROP_THREADS) {
    GST_OBJECT_LOCK(self);
    g_value_set_int(value, self->threads);
    GST_OBJECT_UNLOCK(self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_vuro_dec_finalize(GObject* object) {
  GstVuroDec* self = GST_VURO_DEC(object);
  reset_state(self);
  g_hash_table_destroy(self->frames);
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  G_OBJECT_CLASS(gst_vuro_dec_parent_class)->finalize(object);
}

static void gst_vuro_dec_init(GstVuroDec* self) {
  vuro_decoder_settings defaults;
  vuro_decoder_default_settings(&defaults);
  self->threads = defaults.threads;
  self->fps_n = DEFAULT_FPS_N;
  self->fps_d = DEFAULT_FPS_D;
  self->frames = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, (GDestroyNotify)gst_video_codec_frame_unref);
  g_queue_init(&self->pictures);
  gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), FALSE);
  gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), FALSE);
}

static void gst_vuro_dec_class_init(GstVuroDecClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass* vdec_class = GST_VIDEO_DECODER_CLASS(klass);

  gobject_class->set_property = gst_vuro_dec_set_property;
  gobject_class->get_property = gst_vuro_dec_get_property;
  gobject_class->finalize = gst_vuro_dec_finalize;

  vuro_decoder_settings defaults;
  vuro_decoder_default_settings(&defaults);
  g_object_class_install_property(
      gobject_class, PROP_THREADS,
      g_param_spec_int("threads", "Threads", "worker threads, 0: all cores; the output does not depend on it", 0,
                       G_MAXINT, defaults.threads, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "vuro video decoder", "Codec/Decoder/Video",
                                        "Decodes a vuro stream into raw I420 video", "vuro developers");

  vdec_class->start = GST_DEBUG_FUNCPTR(gst_vuro_dec_start);
  vdec_class->stop = GST_DEBUG_FUNCPTR(gst_vuro_dec_stop);
  vdec_class->flush = GST_DEBUG_FUNCPTR(gst_vuro_dec_flush);
  vdec_class->set_format = GST_DEBUG_FUNCPTR(gst_vuro_dec_set_format);
  vdec_class->parse = GST_DEBUG_FUNCPTR(gst_vuro_dec_parse);
  vdec_class->handle_frame = GST_DEBUG_FUNCPTR(gst_vuro_dec_handle_frame);
  vdec_class->src_event = GST_DEBUG_FUNCPTR(gst_vuro_dec_src_event);
  vdec_class->sink_event = GST_DEBUG_FUNCPTR(gst_vuro_dec_sink_event);
}
