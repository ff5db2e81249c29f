/* vuroenc: raw I420 pictures in, the vuro stream out.
 *
 * Each output buffer holds the whole bytes that one coded frame completes;
 * the frame is held back until the next packet, so that the last one also
 * carries the stream's final bytes and every buffer maps to one frame.
 * The coding settings are the library's own: every option of its table is a
 * property, named after the option, and "options" takes any of them (and
 * any the library gains later) as "name=value,...". */
#include <string.h>

#include <gst/video/gstvideoencoder.h>
#include <gst/video/video.h>

#include "gstvuro.h"
#include "vuro/encoder.h"

/* Runs the library's encoder behind the GstVideoEncoder callbacks. Setting the format turns the
   properties into library settings and opens the encoder; each raw picture is then sent under a
   running display number, and the packets that come back are matched to their codec frames by that
   number. One finished frame is kept back until the next packet arrives, and the end of input
   flushes the library, releases that frame and closes the encoder. Properties are read only when
   an encoder is opened, so a change made while one runs waits for the next opening. */
#define GST_CAT_DEFAULT gst_vuro_debug

/* Posts an element error once: negotiation retries and the drain at EOS
 * after a failure stay quiet. */
#define VURO_ENC_ERROR(self, domain, code, text, debug) \
  do {                                                  \
    if (!(self)->failed) GST_ELEMENT_ERROR(self, domain, code, text, debug); \
    (self)->failed = TRUE;                              \
  } while (0)

/* The property fields can be touched by application threads and need the object lock; the
   streaming fields are used by the encoder callbacks without it. */
typedef struct {
  GstVideoEncoder parent;

  /* Properties, under the object lock. */
  gchar* preset;
  gchar* options;
  gint threads;
  /* Tells a chosen thread count from the default one, so that an untouched property does not
     override the settings. */
  gboolean threads_set;
  /* values and value_set run parallel to the class's option_names: the option with property id
     PROP_FIRST_OPTION + i is at index i. */
  GValue* values; /* one per option property */
  gboolean* value_set;

  /* Streaming state. */
  vuro_encoder* enc;
  GstVideoCodecState* input_state;
  gboolean have_first;
  guint32 first_frame; /* system frame number of display number 0 */
  /* Pictures sent so far, which is also the next display number; above zero it means that a stream
     is under way. */
  int64_t sent;
  /* An owned reference to the newest coded frame, with its output buffer set but not yet finished;
     null when none is waiting. */
  GstVideoCodecFrame* held;
  gboolean failed; /* an error has been posted; until stop or flush */
} GstVuroEnc;

typedef struct {
  GstVideoEncoderClass parent_class;
  /* The option properties: library name ("-qp") and GParamSpec of each. */
  guint n_options;
  /* Both arrays have room for the library's whole table, but only the first n_options entries are
     filled, because some options get no property. */
  const gchar** option_names;
  GParamSpec** option_specs;
} GstVuroEncClass;

#define GST_VURO_ENC(obj) ((GstVuroEnc*)(obj))
#define GST_VURO_ENC_GET_CLASS(obj) ((GstVuroEncClass*)G_OBJECT_GET_CLASS(obj))

G_DEFINE_TYPE(GstVuroEnc, gst_vuro_enc, GST_TYPE_VIDEO_ENCODER)

enum { PROP_0, PROP_PRESET, PROP_THREADS, PROP_OPTIONS, PROP_FIRST_OPTION };

/* The caps give only the range of sizes; open_encoder rejects those that are not multiples of 8. */
static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format = (string) I420, "
                                            "width = (int) [ 8, 65528 ], height = (int) [ 8, 65528 ], "
                                            "framerate = (fraction) [ 0/1, MAX ]"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VURO_CAPS ", width = (int) [ 8, 65528 ], height = (int) [ 8, 65528 ]"));

/* True when the library's option table has this name (with or without
 * the leading '-'). */
static gboolean option_known(const gchar* name) {
  const char* row;
  if (name[0] == '-') name++;
  /* The table has no count: the first index that does not return VURO_OK ends it. */
  for (int i = 0; vuro_encoder_option(i, &row, NULL, NULL) == VURO_OK; i++)
    if (!strcmp(row + (row[0] == '-'), name)) return TRUE;
  return FALSE;
}

/* Sets one option by name; FALSE with a message on failure. */
static gboolean set_option(vuro_encoder_settings* s, const gchar* name, const gchar* value, gchar** error) {
  /* The library judges name and value together; the table is searched only after a refusal, to
     word the message. On failure *error is a new string that the caller frees. */
  if (vuro_encoder_settings_set(s, name, value) == VURO_OK) return TRUE;
  if (!option_known(name))
    *error = g_strdup_printf("unknown setting \"%s\"", name);
  else
    *error = g_strdup_printf("invalid value \"%s\" for setting \"%s\"", value, name);
  return FALSE;
}

/* Turns an option's value into the text that the library's setter takes. The caller frees the
   result, which is null for a string property holding no string. */
static gchar* value_text(const GValue* v) {
  if (G_VALUE_HOLDS_INT(v)) return g_strdup_printf("%d", g_value_get_int(v));
  if (G_VALUE_HOLDS_DOUBLE(v)) {
    gchar buf[G_ASCII_DTOSTR_BUF_SIZE];
    /* This conversion writes a '.' as the decimal point in every locale, where printf could write
       "1,5" for 1.5. */
    return g_strdup(g_ascii_dtostr(buf, sizeof buf, g_value_get_double(v)));
  }
  return g_value_dup_string(v);
}

/* The settings from the properties, in the order preset, option
 * properties, threads, options string. Under the object lock. */
static gboolean build_settings(GstVuroEnc* self, vuro_encoder_settings* s, gchar** error) {
  /* Later steps overwrite earlier ones: with the property qp at 30 and an options string of
     "qp=35", the encoder gets 35. The first failure ends the build with *error set. */
  GstVuroEncClass* klass = GST_VURO_ENC_GET_CLASS(self);
  vuro_encoder_default_settings(s);
  if (self->preset && self->preset[0]) {
    /* Asking the table first gives a library without presets its own message instead of "unknown
       setting". */
    if (!option_known("preset")) {
      *error = g_strdup_printf("this library (%s) has no presets; preset \"%s\" cannot be applied",
                               vuro_version(), self->preset);
      return FALSE;
    }
    if (!set_option(s, "preset", self->preset, error)) return FALSE;
  }
  for (guint i = 0; i < klass->n_options; i++) {
    /* Options nobody set are skipped; writing their defaults here would undo what the preset has
       just chosen. */
    if (!self->value_set[i]) continue;
    gchar* text = value_text(&self->values[i]);
    /* A null text never reaches the library: the && leaves ok FALSE and the next line supplies the
       message. */
    gboolean ok = text && set_option(s, klass->option_names[i], text, error);
    if (!text) *error = g_strdup_printf("no value for setting \"%s\"", klass->option_names[i]);
    g_free(text);
    if (!ok) return FALSE;
  }
  if (self->threads_set) {
    /* The option table is preferred, so the library checks the value; without such an option the
       field is written directly. */
    if (option_known("threads")) {
      gchar* text = g_strdup_printf("%d", self->threads);
      gboolean ok = set_option(s, "threads", text, error);
      g_free(text);
      if (!ok) return FALSE;
    } else {
      s->threads = self->threads;
    }
  }
  if (self->options && self->options[0]) {
    /* Commas and semicolons both separate items, so "qp=30; threads=2" gives "qp=30" and "
       threads=2", and the blank is stripped below. */
    gchar** items = g_strsplit_set(self->options, ",;", -1);
    gboolean ok = TRUE;
    for (gchar** it = items; ok && *it; it++) {
      gchar* item = g_strstrip(*it);
      /* Empty items, as from a trailing comma or a doubled separator, are ignored. */
      if (!item[0]) continue;
      /* Only the first '=' splits the item, so a value may itself contain one. */
      gchar* eq = strchr(item, '=');
      if (!eq) {
        *error = g_strdup_printf("options: \"%s\" is not name=value", item);
        ok = FALSE;
        break;
      }
      *eq = 0;
      /* Both halves are trimmed in place inside the split array: "qp = 30" becomes the name "qp"
         and the value "30". */
      ok = set_option(s, g_strstrip(item), g_strstrip(eq + 1), error);
    }
    g_strfreev(items);
    if (!ok) return FALSE;
  }
  return TRUE;
}

/* Ends the current stream and resets its counters, so the next one starts at display number 0. A
   frame still held is released without being pushed. The failed flag is left alone, because
   open_encoder also comes through here and a retry must not post again. */
static void close_encoder(GstVuroEnc* self) {
  vuro_encoder_close(&self->enc);
  if (self->held) gst_video_codec_frame_unref(self->held);
  self->held = NULL;
  self->have_first = FALSE;
  self->sent = 0;
}

/* Opens the library's encoder for the negotiated input and sets the
 * output caps with the sequence header as codec_data. */
static gboolean open_encoder(GstVuroEnc* self) {
  /* Needs input_state, which set_format stores before calling; handle_frame relies on the same
     stored state when it reopens. */
  GstVideoInfo* info = &self->input_state->info;
  const int width = GST_VIDEO_INFO_WIDTH(info), height = GST_VIDEO_INFO_HEIGHT(info);
  /* For example 1920x1080 passes (240 and 135 blocks of 8), while 854x480 fails because 854 leaves
     6. */
  if (width % 8 || height % 8) {
    VURO_ENC_ERROR(self, CORE, NEGOTIATION, ("Unsupported picture size %dx%d", width, height),
                      ("vuro codes widths and heights that are multiples of 8"));
    return FALSE;
  }
  vuro_encoder_settings s;
  gchar* error = NULL;
  /* The lock covers only the reading of the properties. Posting an error takes the object lock
     too, and it is not recursive, so the message has to wait until after the unlock. */
  GST_OBJECT_LOCK(self);
  gboolean ok = build_settings(self, &s, &error);
  GST_OBJECT_UNLOCK(self);
  if (!ok) {
    VURO_ENC_ERROR(self, LIBRARY, SETTINGS, ("Invalid encoder settings"), ("%s", error));
    g_free(error);
    return FALSE;
  }
  /* Written after the properties and the options string, so the negotiated size wins over anything
     they set. */
  s.width = (unsigned)width;
  s.height = (unsigned)height;
  /* A rate of 0/1 means variable or unknown; the rate already in the settings then stands.
     Otherwise 30000/1001 becomes about 29.97. */
  if (GST_VIDEO_INFO_FPS_N(info) > 0 && GST_VIDEO_INFO_FPS_D(info) > 0)
    s.frame_rate = (float)GST_VIDEO_INFO_FPS_N(info) / (float)GST_VIDEO_INFO_FPS_D(info);

  /* Starts as an empty string, so the error below has valid text even if nothing is written to it. */
  char message[512] = "";
  /* The previous encoder and held frame have to go before self->enc is overwritten by the new one. */
  close_encoder(self);
  if (vuro_encoder_open(&self->enc, &s, message, sizeof message) != VURO_OK) {
    VURO_ENC_ERROR(self, LIBRARY, SETTINGS, ("Could not open the vuro encoder"), ("%s", message));
    return FALSE;
  }

  const uint8_t* header;
  size_t header_size;
  int header_bits;
  vuro_encoder_sequence_header(self->enc, &header, &header_size, &header_bits);
  GstVideoCodecState* out = gst_video_encoder_set_output_state(
      GST_VIDEO_ENCODER(self), gst_caps_new_empty_simple(GST_VURO_CAPS), self->input_state);
  /* The state gets its own copy of the header. It has to be there before the first frame is
     finished, since the base class puts codec_data into the caps when it negotiates. */
  out->codec_data = gst_buffer_new_memdup(header, header_size);
  gst_video_codec_state_unref(out);

  /* A group is coded once its anchor has arrived, and each frame waits for
   * the next packet. */
  if (GST_VIDEO_INFO_FPS_N(info) > 0) {
    /* With num_reorder_pics 3 at 25 frames per second this is 5 frames, a latency of 200 ms.
       Without a known rate no latency is reported. */
    GstClockTime frames = (GstClockTime)s.num_reorder_pics + 2;
    GstClockTime latency =
        gst_util_uint64_scale(frames * GST_SECOND, GST_VIDEO_INFO_FPS_D(info), GST_VIDEO_INFO_FPS_N(info));
    gst_video_encoder_set_latency(GST_VIDEO_ENCODER(self), latency, latency);
  }
  return TRUE;
}

/* Reads its text from the open encoder, so it has to be called before close_encoder. */
static GstFlowReturn encoder_failed(GstVuroEnc* self) {
  VURO_ENC_ERROR(self, STREAM, ENCODE, ("vuro encoding failed"), ("%s", vuro_encoder_last_error(self->enc)));
  return GST_FLOW_ERROR;
}

/* Attaches a packet to its codec frame and pushes the frame before it. For packets A, B, C and the
   closing one, A leaves when B arrives, B when C arrives, and C with the closing bytes added. */
static GstFlowReturn take_packet(GstVuroEnc* self, const vuro_packet* pk) {
  GstVideoEncoder* venc = GST_VIDEO_ENCODER(self);
  GstFlowReturn ret = GST_FLOW_OK;
  if (pk->frame_type == VURO_FRAME_NONE) {
    /* The final bytes complete the last frame. */
    if (!self->held) return GST_FLOW_OK;
    if (pk->size) {
      GstBuffer* tail = gst_buffer_new_memdup(pk->data, pk->size);
      /* The append takes over both buffers and returns the joined one, so neither is unreferenced
         here. */
      self->held->output_buffer = gst_buffer_append(self->held->output_buffer, tail);
    }
    ret = gst_video_encoder_finish_frame(venc, self->held);
    /* Finishing consumes the reference whatever it returns; a pointer left here would be released
       a second time by close_encoder. */
    self->held = NULL;
    return ret;
  }
  /* Packets can come in another order than the pictures went in, so the frame is looked up by
     number: with first_frame 120, display number 3 is system frame 123. The lookup returns a new
     reference, which passes to held. */
  GstVideoCodecFrame* frame = gst_video_encoder_get_frame(venc, (int)(self->first_frame + (guint32)pk->display_num));
  if (!frame) {
    VURO_ENC_ERROR(self, STREAM, ENCODE, ("vuro encoding failed"),
                      ("no input frame for display number %" G_GINT64_FORMAT, pk->display_num));
    return GST_FLOW_ERROR;
  }
  /* The frame outlives this call while it is held, so it gets its own copy of the packet's bytes. */
  frame->output_buffer = gst_buffer_new_memdup(pk->data, pk->size);
  /* Frames without this mark are pushed as delta units, which tells downstream that they depend on
     others. */
  if (pk->frame_type == VURO_FRAME_I) GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  GST_LOG_OBJECT(self, "frame %" G_GINT64_FORMAT " type %d qp %d bits %" G_GINT64_FORMAT " psnr-y %.4f",
                 pk->display_num, pk->frame_type, pk->qp, pk->bits, pk->psnr[0]);
  if (self->held) ret = gst_video_encoder_finish_frame(venc, self->held);
  /* The new frame is stored even when pushing the old one failed, so its reference still has an
     owner that will release it. */
  self->held = frame;
  return ret;
}

/* Packets until the encoder wants more input or has finished. */
static GstFlowReturn drain_packets(GstVuroEnc* self) {
  vuro_packet pk;
  int rc;
  while ((rc = vuro_encoder_receive_packet(self->enc, &pk)) == VURO_OK) {
    GstFlowReturn ret = take_packet(self, &pk);
    if (ret != GST_FLOW_OK) return ret;
  }
  /* AGAIN (more input wanted) and EOF (stream finished) are the normal ways out of the loop; any
     other code is a fault. */
  if (rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF) return encoder_failed(self);
  return GST_FLOW_OK;
}

/* Sends a picture (null: the end), taking packets first when asked to. */
static GstFlowReturn send_picture(GstVuroEnc* self, const vuro_picture* pic) {
  /* AGAIN means the picture was not taken: the waiting packets are drained and the same picture is
     offered again. After it is accepted another drain passes on whatever it completed. */
  for (;;) {
    int rc = vuro_encoder_send_picture(self->enc, pic);
    if (rc == VURO_OK) return drain_packets(self);
    if (rc != VURO_ERROR_AGAIN) return encoder_failed(self);
    GstFlowReturn ret = drain_packets(self);
    if (ret != GST_FLOW_OK) return ret;
  }
}

static gboolean gst_vuro_enc_set_format(GstVideoEncoder* venc, GstVideoCodecState* state) {
  GstVuroEnc* self = GST_VURO_ENC(venc);
  /* Compared before input_state is replaced, since the old state holds the size the stream was
     started with. */
  if (self->enc && self->sent > 0 && self->input_state &&
      (GST_VIDEO_INFO_WIDTH(&state->info) != GST_VIDEO_INFO_WIDTH(&self->input_state->info) ||
       GST_VIDEO_INFO_HEIGHT(&state->info) != GST_VIDEO_INFO_HEIGHT(&self->input_state->info))) {
    VURO_ENC_ERROR(self, CORE, NEGOTIATION, ("The picture size cannot change within a vuro stream"), (NULL));
    return FALSE;
  }
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  self->input_state = gst_video_codec_state_ref(state);
  /* Mid-stream with an unchanged size, the open encoder carries on with the settings it was opened
     with. Before the first picture it is opened again to pick up the new format. */
  if (self->enc && self->sent > 0) return TRUE;
  return open_encoder(self);
}

static GstFlowReturn gst_vuro_enc_handle_frame(GstVideoEncoder* venc, GstVideoCodecFrame* frame) {
  GstVuroEnc* self = GST_VURO_ENC(venc);
  /* After a flush or a finished stream there may be no encoder although the format is still known;
     it is opened again from the stored state. */
  if (!self->enc && !open_encoder(self)) {
    /* This callback owns a reference to the frame and has to give it up on every path, errors
       included. */
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstVideoFrame vf;
  if (!gst_video_frame_map(&vf, &self->input_state->info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_codec_frame_unref(frame);
    VURO_ENC_ERROR(self, STREAM, ENCODE, ("Could not map the input picture"), (NULL));
    return GST_FLOW_ERROR;
  }
  if (!self->have_first) {
    /* The base class's frame numbers need not start at 0 for this stream, so the first one is kept
       as the offset that take_packet adds. */
    self->first_frame = frame->system_frame_number;
    self->have_first = TRUE;
  }
  vuro_picture pic;
  memset(&pic, 0, sizeof pic);
  for (int c = 0; c < 3; c++) {
    /* The planes are pointers into the mapped input buffer, not copies, so the unmap has to come
       after send_picture. */
    pic.planes[c] = GST_VIDEO_FRAME_PLANE_DATA(&vf, c);
    /* Strides come from the mapped frame, because rows may be padded beyond the picture width. */
    pic.strides[c] = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, c);
  }
  pic.width = GST_VIDEO_FRAME_WIDTH(&vf);
  pic.height = GST_VIDEO_FRAME_HEIGHT(&vf);
  /* Numbers rise by one per picture, in step with the system frame numbers; the lookup in
     take_packet depends on that. */
  pic.display_num = self->sent++;
  GstFlowReturn ret = send_picture(self, &pic);
  gst_video_frame_unmap(&vf);
  /* Drops only this callback's reference; the base class keeps the frame in its pending list,
     where take_packet finds it later. */
  gst_video_codec_frame_unref(frame);
  return ret;
}

/* The end of the input: code the last group, finish the stream and drop
 * the frames that the group structure cannot code. */
static GstFlowReturn gst_vuro_enc_finish(GstVideoEncoder* venc) {
  GstVuroEnc* self = GST_VURO_ENC(venc);
  if (!self->enc) return GST_FLOW_OK;
  /* The null picture ends the input; the drain that follows also receives the closing packet,
     which releases the held frame. */
  GstFlowReturn ret = send_picture(self, NULL);
  if (ret != GST_FLOW_OK) return ret;
  vuro_encoder_stats stats;
  vuro_encoder_get_stats(self->enc, &stats);
  if (stats.frames_not_coded > 0)
    GST_ELEMENT_WARNING(self, STREAM, ENCODE, ("%d frames after the last group's anchor were not coded", stats.frames_not_coded),
                        ("num_reorder_pics groups end on an anchor frame"));
  /* What is still pending now was never coded. The list carries its own reference to each frame. */
  GList* frames = gst_video_encoder_get_frames(venc);
  for (GList* l = frames; l; l = l->next) {
    GstVideoCodecFrame* f = l->data;
    if (f->output_buffer) continue;
    /* Finishing consumes a reference, and the list's own is released below, so another is needed. */
    gst_video_codec_frame_ref(f);
    /* A frame finished without an output buffer is dropped by the base class, which takes it off
       the pending list. */
    gst_video_encoder_finish_frame(venc, f);
  }
  g_list_free_full(frames, (GDestroyNotify)gst_video_codec_frame_unref);
  /* The stream is complete; new input starts a new one. */
  close_encoder(self);
  return GST_FLOW_OK;
}

/* Throws away the unfinished stream but keeps input_state, so the next picture can open a new
   encoder without new caps. Errors may be posted again from here. */
static gboolean gst_vuro_enc_flush(GstVideoEncoder* venc) {
  GstVuroEnc* self = GST_VURO_ENC(venc);
  close_encoder(self);
  self->failed = FALSE;
  return TRUE;
}

static gboolean gst_vuro_enc_stop(GstVideoEncoder* venc) {
  GstVuroEnc* self = GST_VURO_ENC(venc);
  close_encoder(self);
  self->failed = FALSE;
  /* Unlike a flush, stopping also forgets the format; the next run needs set_format first. */
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  self->input_state = NULL;
  return TRUE;
}

static gboolean gst_vuro_enc_propose_allocation(GstVideoEncoder* venc, GstQuery* query) {
  /* Tells upstream that buffers with their own plane offsets and strides are welcome; handle_frame
     reads both through the mapped frame. */
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
  return GST_VIDEO_ENCODER_CLASS(gst_vuro_enc_parent_class)->propose_allocation(venc, query);
}

/* Only stores the value; names and ranges known to the library are checked when build_settings
   runs at the next opening. */
static void gst_vuro_enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstVuroEnc* self = GST_VURO_ENC(object);
  GstVuroEncClass* klass = GST_VURO_ENC_GET_CLASS(self);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_PRESET:
      g_free(self->preset);
      self->preset = g_value_dup_string(value);
      break;
    case PROP_THREADS:
      self->threads = g_value_get_int(value);
      /* Set even when the value equals the default, so an explicit choice is still passed on. */
      self->threads_set = TRUE;
      break;
    case PROP_OPTIONS:
      g_free(self->options);
      self->options = g_value_dup_string(value);
      break;
    default:
      if (id >= PROP_FIRST_OPTION && id < PROP_FIRST_OPTION + klass->n_options) {
        /* With PROP_FIRST_OPTION at 4, property id 6 is index 2. The target was initialised with
           the property's own type, as the copy requires. */
        g_value_copy(value, &self->values[id - PROP_FIRST_OPTION]);
        self->value_set[id - PROP_FIRST_OPTION] = TRUE;
      } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      }
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_vuro_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstVuroEnc* self = GST_VURO_ENC(object);
  GstVuroEncClass* klass = GST_VURO_ENC_GET_CLASS(self);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_PRESET:
      g_value_set_string(value, self->preset);
      break;
    case PROP_THREADS:
      g_value_set_int(value, self->threads);
      break;
    case PROP_OPTIONS:
      g_value_set_string(value, self->options);
      break;
    default:
      /* An option never set reads back as the library's default, which the instance initialiser
         stored. */
      if (id >= PROP_FIRST_OPTION && id < PROP_FIRST_OPTION + klass->n_options)
        g_value_copy(&self->values[id - PROP_FIRST_OPTION], value);
      else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_vuro_enc_finalize(GObject* object) {
  GstVuroEnc* self = GST_VURO_ENC(object);
  GstVuroEncClass* klass = GST_VURO_ENC_GET_CLASS(self);
  close_encoder(self);
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  /* The values are unset before their array is freed, because string options own their text. */
  for (guint i = 0; i < klass->n_options; i++) g_value_unset(&self->values[i]);
  g_free(self->values);
  g_free(self->value_set);
  g_free(self->preset);
  g_free(self->options);
  G_OBJECT_CLASS(gst_vuro_enc_parent_class)->finalize(object);
}

static void gst_vuro_enc_init(GstVuroEnc* self) {
  /* The class is initialised before any instance, so n_options is final and can size the arrays. */
  GstVuroEncClass* klass = GST_VURO_ENC_GET_CLASS(self);
  vuro_encoder_settings defaults;
  vuro_encoder_default_settings(&defaults);
  self->threads = defaults.threads;
  self->values = g_new0(GValue, klass->n_options);
  self->value_set = g_new0(gboolean, klass->n_options);
  for (guint i = 0; i < klass->n_options; i++) {
    /* A GValue needs its type before it can hold anything. value_set stays FALSE, so these
       defaults are visible to readers but are not sent to the library. */
    g_value_init(&self->values[i], G_PARAM_SPEC_VALUE_TYPE(klass->option_specs[i]));
    g_param_value_set_default(klass->option_specs[i], &self->values[i]);
  }
}

/* One property per option of the library's table, typed by its default
 * ("1.0": double, "0": int, none: string). The picture size and the frame
 * rate come from the caps. */
static void install_option_properties(GObjectClass* gobject_class, GstVuroEncClass* klass) {
  const char *name, *def, *meaning;
  /* A first pass counts the table to size the arrays; this is an upper limit, since the loop below
     can skip entries. */
  int n = 0;
  while (vuro_encoder_option(n, NULL, NULL, NULL) == VURO_OK) n++;
  klass->option_names = g_new0(const gchar*, (gsize)n);
  klass->option_specs = g_new0(GParamSpec*, (gsize)n);
  for (int i = 0; vuro_encoder_option(i, &name, &def, &meaning) == VURO_OK; i++) {
    if (name[0] != '-' || !strcmp(name, "-width") || !strcmp(name, "-height") || !strcmp(name, "-f")) continue;
    /* The property is the option's name without '-', with '_' as '-'. */
    gchar* pname = g_strdelimit(g_strdup(name + 1), "_", '-');
    /* Names already taken, by the properties installed earlier or by a parent class, are skipped.
       Those options can still be set through the options string. */
    if (!g_param_spec_is_valid_name(pname) || g_object_class_find_property(gobject_class, pname)) {
      g_free(pname);
      continue;
    }
    /* Nick and blurb are the table's own texts and need no copy. The name is not marked static,
       because pname is freed below and GLib has to keep a copy. */
    const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_BLURB | G_PARAM_STATIC_NICK;
    const gchar* blurb = meaning ? meaning : "";
    GParamSpec* pspec;
    if (!def) {
      pspec = g_param_spec_string(pname, name, blurb, NULL, flags);
    } else if (strpbrk(def, ".eE")) {
      /* The default is parsed independently of the locale, so "1.0" reads as 1 everywhere. The
         range is left open and the library does the checking. */
      pspec = g_param_spec_double(pname, name, blurb, -G_MAXDOUBLE, G_MAXDOUBLE, g_ascii_strtod(def, NULL), flags);
    } else {
      pspec = g_param_spec_int(pname, name, blurb, G_MININT, G_MAXINT, (gint)g_ascii_strtoll(def, NULL, 10), flags);
    }
    /* The id follows n_options, not the table index i, so skipped entries leave no gaps: if entry
       2 is skipped, entry 3 can still take index 2 and id 6. */
    g_object_class_install_property(gobject_class, PROP_FIRST_OPTION + klass->n_options, pspec);
    /* The table's texts are string literals that outlive the class. */
    klass->option_names[klass->n_options] = name;
    /* A borrowed pointer: the class owns the installed spec and keeps it alive for the instances. */
    klass->option_specs[klass->n_options] = pspec;
    klass->n_options++;
    g_free(pname);
  }
}

static void gst_vuro_enc_class_init(GstVuroEncClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* venc_class = GST_VIDEO_ENCODER_CLASS(klass);

  gobject_class->set_property = gst_vuro_enc_set_property;
  gobject_class->get_property = gst_vuro_enc_get_property;
  gobject_class->finalize = gst_vuro_enc_finalize;

  /* Supplies the default shown for threads; the instance initialiser reads it from the same call,
     so the two agree. */
  vuro_encoder_settings defaults;
  vuro_encoder_default_settings(&defaults);
  g_object_class_install_property(
      gobject_class, PROP_PRESET,
      g_param_spec_string("preset", "Preset", "encoder preset, by the library's name (an error at start when it has none)",
                          NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(
      gobject_class, PROP_THREADS,
      g_param_spec_int("threads", "Threads", "worker threads, 0: all cores; the stream does not depend on it", 0,
                       G_MAXINT, defaults.threads, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(
      gobject_class, PROP_OPTIONS,
      g_param_spec_string("options", "Options",
                          "any library settings as \"name=value,...\" (applied last, after the properties)", NULL,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  /* Has to come after the three fixed properties, so that a table option of the same name is found
     to be taken and skipped. */
  install_option_properties(gobject_class, klass);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "vuro video encoder", "Codec/Encoder/Video",
                                        "Encodes raw I420 video into a vuro stream", "vuro developers");

  /* No start callback is set: the encoder cannot be opened before the picture size is known, so
     set_format does it. */
  venc_class->set_format = GST_DEBUG_FUNCPTR(gst_vuro_enc_set_format);
  venc_class->handle_frame = GST_DEBUG_FUNCPTR(gst_vuro_enc_handle_frame);
  venc_class->finish = GST_DEBUG_FUNCPTR(gst_vuro_enc_finish);
  venc_class->flush = GST_DEBUG_FUNCPTR(gst_vuro_enc_flush);
  venc_class->stop = GST_DEBUG_FUNCPTR(gst_vuro_enc_stop);
  venc_class->propose_allocation = GST_DEBUG_FUNCPTR(gst_vuro_enc_propose_allocation);
}
