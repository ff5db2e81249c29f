/* vurodec reading a file: timestamps from the display number (25 frames per
 * second without caps), the pictures of the reference, and flushing seeks
 * that restart the stream and start at the seek position.
 * usage: test_vurodec_seek STREAM REFERENCE_YUV WIDTH HEIGHT */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Plays a stream through a GStreamer pipeline and compares each decoded picture with a raw
   reference file, first from the start and then after seeks on the same pipeline. Every pass
   drains the sink to EOS, so each seek has to revive a finished stream. Mismatches add to this
   shared counter and the run goes on; it decides the final exit status, while setup errors return
   2 at once. */
static int failures = 0;

#define CHECK(cond, ...)              \
  do {                                \
    if (!(cond)) {                    \
      fprintf(stderr, __VA_ARGS__);   \
      fprintf(stderr, "\n");          \
      failures++;                     \
    }                                 \
  } while (0)

/* Pulls samples until EOS: each must be reference frame first, first+1, ... */
static int pull_all(GstAppSink* sink, const guint8* ref, gsize frame_size, int frames, int first) {
  int n = 0;
  GstSample* s;
  while ((s = gst_app_sink_pull_sample(sink))) {
    GstBuffer* b = gst_sample_get_buffer(s);
    const int k = first + n;
    /* Frame 10 is due at 10 / 25 s = 400 ms. */
    const GstClockTime want = gst_util_uint64_scale((guint64)k, GST_SECOND, 25);
    CHECK(GST_BUFFER_PTS(b) == want, "frame %d: pts %" GST_TIME_FORMAT ", expected %" GST_TIME_FORMAT, k,
          GST_TIME_ARGS(GST_BUFFER_PTS(b)), GST_TIME_ARGS(want));
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    /* The order matters: the index and size tests stop the comparison from reading past the
       reference when surplus or wrongly sized pictures arrive. */
    CHECK(k < frames && map.size == frame_size && !memcmp(map.data, ref + (gsize)k * frame_size, frame_size),
          "frame %d differs from the reference", k);
    gst_buffer_unmap(b, &map);
    gst_sample_unref(s);
    n++;
  }
  return n;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 5) {
    fprintf(stderr, "usage: %s STREAM REFERENCE_YUV WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const int w = atoi(argv[3]), h = atoi(argv[4]);
  /* 4:2:0 chroma adds half the luma size: 16x16 gives 384 bytes. */
  const gsize frame_size = (gsize)w * (gsize)h * 3 / 2;
  gchar* ref = NULL;
  gsize ref_size = 0;
  if (!g_file_get_contents(argv[2], &ref, &ref_size, NULL) || frame_size == 0) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  const int frames = (int)(ref_size / frame_size);

  /* Blocks of 64 bytes make the decoder reassemble data split at arbitrary points; sync=false
     delivers pictures without waiting for the clock. */
  gchar* desc = g_strdup_printf("filesrc location=\"%s\" blocksize=64 ! vurodec ! appsink name=sink sync=false", argv[1]);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(desc, &error);
  g_free(desc);
  if (!pipeline) {
    fprintf(stderr, "pipeline: %s\n", error->message);
    return 2;
  }
  GstAppSink* sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  int n = pull_all(sink, (const guint8*)ref, frame_size, frames, 0);
  CHECK(n == frames, "played %d frames, expected %d", n, frames);

  /* Seeks after the end, forward and back. */
  const int targets[] = {10, frames - 3, 1};
  for (size_t t = 0; t < sizeof targets / sizeof targets[0]; t++) {
    const int k = targets[t];
    /* The flush clears the sink's EOS state, without which the next pull would return null
       immediately. The accurate flag asks for frame k itself: with 30 frames, a seek to 10 must
       yield 20. */
    gboolean ok = gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                                          (gint64)gst_util_uint64_scale((guint64)k, GST_SECOND, 25));
    CHECK(ok, "seek to frame %d refused", k);
    if (!ok) continue;
    n = pull_all(sink, (const guint8*)ref, frame_size, frames, k);
    CHECK(n == frames - k, "after the seek to frame %d: %d frames, expected %d", k, n, frames - k);
  }

  GstBus* bus = gst_element_get_bus(pipeline);
  /* Does not wait: it returns null when no error is queued, discarding other messages on the way. */
  GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  if (msg) {
    GError* err = NULL;
    gst_message_parse_error(msg, &err, NULL);
    CHECK(0, "error message: %s", err->message);
    g_error_free(err);
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  /* The pipeline must reach the NULL state before its last reference is dropped. */
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  g_free(ref);
  printf("%s\n", failures ? "seek test failed" : "seek test passed");
  return failures ? 1 : 0;
}
