/* Registers the vuro elements. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif
#include "gstvuro.h"

#include "vuro/vuro.h"

/* Defines the log category shared by both elements and registers the encoder and the decoder with
   GStreamer when the plugin is loaded. */
GST_DEBUG_CATEGORY(gst_vuro_debug);

#ifndef PACKAGE
#define PACKAGE "vuro"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(gst_vuro_debug, "vuro", 0, "vuro video codec");
  /* Registration stops at the first failure, and a FALSE result makes the whole plugin fail to
     load. */
  return gst_element_register(plugin, "vuroenc", GST_RANK_PRIMARY, gst_vuro_enc_get_type()) &&
         gst_element_register(plugin, "vurodec", GST_RANK_PRIMARY, gst_vuro_dec_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vuro, "vuro video encoder and decoder",
                  plugin_init, VURO_VERSION_STRING, "unknown", "vuro", "vuro")
