/* The vuro encoder: pictures in display order in, coded frames in coding
 * order out. */
#ifndef VURO_ENCODER_H
#define VURO_ENCODER_H

#include "vuro/vuro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Coding settings. vuro_encoder_default_settings gives the defaults of the
 * encoder program; vuro_encoder_settings_set sets a field by its option
 * name ("qp" or "-qp") and value text, with the program's parsing, so that
 * bindings and configuration files need no table of their own. */
typedef struct vuro_encoder_settings {
  unsigned width;
  unsigned height;
  unsigned qp;
  float frame_rate;
  float lambda_coeffI;
  float lambda_coeffP;
  float lambda_coeffB;
  float early_skip_thr;
  int enable_tb_split;
  int enable_pb_split;
  int max_num_ref;
  int HQperiod;
  int num_reorder_pics;
  int dqpP;
  int dqpB;
  float mqpP;
  float mqpB;
  int dqpI;
  int intra_period;
  int intra_rdo;
  int rdoq;
  int max_delta_qp;
  int encoder_speed;
  int deblocking;
  int clpf;
  int snrcalc;          /* PSNR in each packet */
  int use_block_contexts;
  int enable_bipred;
  unsigned cpu_mask;    /* VURO_CPU_*; the output does not depend on it */
  int threads;          /* 0: all cores; the output does not depend on it */
  /* Rate control: a target in kbit/s (one pass, or two with the first
   * pass's records), or a constant-quality factor (1 to 51); 0 is off and
   * the QPs come from qp and the QP options. The buffer bound applies to
   * either: a decoder buffer of vbv_bufsize kbit filled at vbv_maxrate
   * kbit/s never runs dry. */
  float bitrate;
  float crf;
  float vbv_maxrate;
  float vbv_bufsize;
  /* Decisions beyond the fixed rules; off by default. Lists hold their
   * count in element 0. */
  int qp_cascade[9];     /* QP offsets of I, P and B frames by level (replace dqp*, mqp*) */
  int lambda_cascade[9]; /* Lagrange factors in percent, I, P, B1, ... */
  int me_predict;        /* 1: centre the motion search on a low-resolution analysis */
  int sb_qp_tree;        /* superblock QPs from temporal propagation, strength in tenths */
  int scenecut;          /* I frame where the references explain less than this percentage */
  /* Cheaper decisions for the fast presets; 0 keeps the full search. */
  int split_exit;        /* whole block first; 1: keep it whole when skipped, 2: also without residual */
  int me_skip_levels;    /* leave out this many of the widest motion search levels */
  int me_interpolate;    /* 1: no planes; 2: half-sample planes only; 3: also quarter samples approximated;
                            4: quarter samples ranked so, the best searched exactly */
  int ref_trials;        /* trial-encode inter blocks with this many best-searched references */
  int mode_trials;       /* trial-encode only this many candidates, ranked by SAD plus rate */
  int me_parent;         /* quarters search from the whole block's vectors, this many levels fewer */
  int intra_trials;      /* with intra_rdo, trial-encode only this many modes, ranked by SAD
                            (none in inter frames under mode_trials) */
  int ref_search;        /* search references after the first only where the analysis finds them
                            below this percentage of the first one's difference */
  int trial_gap;         /* with mode_trials, later candidates only within this percentage of the best estimate */
  /* 1: the encoder holds one picture beyond the frames it codes, so that
   * consecutive frames may be coded at once: send_picture accepts that
   * picture while a packet is due, and receive_packet gives a frame's
   * packet once the picture after it has been sent (or the end of the
   * input). With threads, the frame after the one returned goes on on the
   * encoder's threads between calls, so that the caller's own work
   * overlaps the coding; close stops it. The stream is the same either
   * way. */
  int frame_overlap;
  int reserved[15];      /* zero; room for settings to come */
} vuro_encoder_settings;

VURO_API void vuro_encoder_default_settings(vuro_encoder_settings* settings);
/* VURO_ERROR_INVALID_ARG for an unknown name or a value that the program
 * would refuse to parse. Range checks happen at open. */
VURO_API int vuro_encoder_settings_set(vuro_encoder_settings* settings, const char* name,
                                       const char* value);
/* The same, and on failure one line on what is wrong with the name or the
 * value ("Invalid value for parameter -qp: "abc" is not a whole number.")
 * written to message (when not null, up to message_size bytes). Values
 * must be wholly numbers of the option's type: decimal integers within 32
 * bits, finite decimal numbers for the fractional options. */
VURO_API int vuro_encoder_settings_parse(vuro_encoder_settings* settings, const char* name,
                                         const char* value, char* message, size_t message_size);

/* The option table: index 0, 1, ... until VURO_ERROR_EOF; each option has
 * a name ("-qp"), its default as text (null when none) and one line of
 * meaning. Every option takes a value. */
VURO_API int vuro_encoder_option(int index, const char** name, const char** default_value,
                                 const char** meaning);

/* The checks of open without opening: VURO_CHECK_COMBINATIONS looks at the
 * options that must agree with each other (not the picture size),
 * VURO_CHECK_RANGES at every value, the picture size among them. The first
 * problem goes to message. */
#define VURO_CHECK_COMBINATIONS 1
#define VURO_CHECK_RANGES 2
VURO_API int vuro_encoder_check_settings(const vuro_encoder_settings* settings, int checks,
                                         char* message, size_t message_size);

/* The presets: index 0, 1, ... until VURO_ERROR_EOF, from fastest to best
 * compression; each has a name and its options as one line of "-option
 * value" pairs. vuro_encoder_settings_set(&s, "preset", NAME) applies them
 * as if they stood at that point (later settings override them). */
VURO_API int vuro_encoder_preset(int index, const char** name, const char** options);

typedef struct vuro_encoder vuro_encoder;

/* Checks the settings (the picture size among them) and creates the
 * context; *encoder is null on failure. vuro_encoder_last_error explains
 * a failure when a context exists; for a failed open the message is
 * written to message (when not null, up to message_size bytes). */
VURO_API int vuro_encoder_open(vuro_encoder** encoder, const vuro_encoder_settings* settings,
                               char* message, size_t message_size);
/* Frees everything and sets *encoder to null; null is fine. */
VURO_API void vuro_encoder_close(vuro_encoder** encoder);

/* The sequence header, the first bits of the stream (46 of them, padded
 * with zeros to 6 bytes). The stream itself is the concatenation of all
 * packets, the first of which starts with these bits. */
VURO_API int vuro_encoder_sequence_header(vuro_encoder* encoder, const uint8_t** data,
                                          size_t* size, int* bits);

/* The next picture in display order (the size of the settings), or null
 * for the end of the input. VURO_ERROR_AGAIN: receive packets first. With
 * frame_overlap one picture more is accepted before that. */
VURO_API int vuro_encoder_send_picture(vuro_encoder* encoder, const vuro_picture* picture);

typedef struct vuro_packet {
  const uint8_t* data; /* owned by the encoder, valid until its next call */
  size_t size;         /* whole bytes of the stream completed by this frame */
  int frame_type;      /* VURO_FRAME_*; VURO_FRAME_NONE for the final bytes */
  int64_t display_num; /* of the coded picture, counted from the first one sent */
  int coding_num;      /* position in coding order */
  int qp;
  int num_refs;
  int refs[4];         /* reference buffer of each index */
  int64_t bits;        /* bits of this frame */
  double psnr[3];      /* Y, U, V when snrcalc is set */
  double vbv_fill;     /* bits in the buffer bound after this frame; 0 without one */
  uint32_t source_hash; /* fingerprint of the source picture (for first-pass records) */
  vuro_picture recon;  /* the reconstruction, owned by the encoder */
} vuro_packet;

/* VURO_ERROR_AGAIN: send more pictures; VURO_ERROR_EOF: all done. A
 * failure in a frame is reported by the call that was to return it; the
 * packets returned before stay valid stream. */
VURO_API int vuro_encoder_receive_packet(vuro_encoder* encoder, vuro_packet* packet);

typedef struct vuro_encoder_stats {
  int frames_sent;
  int frames_coded;
  /* Pictures after the last group's anchor: the group structure cannot
   * code them. Known after the end of the input. */
  int frames_not_coded;
  int64_t bits;         /* sequence header included */
  double vbv_min_fill;  /* lowest fill of the buffer bound, in bits */
} vuro_encoder_stats;

VURO_API int vuro_encoder_get_stats(vuro_encoder* encoder, vuro_encoder_stats* stats);
/* A frame of a first pass, as its packet reported it: for a second pass
 * that distributes the bit rate by complexity. */
typedef struct vuro_pass_frame {
  int64_t display_num;
  int frame_type;
  int qp;
  int64_t bits;
  uint32_t source_hash;
} vuro_pass_frame;

/* Before the first picture, with a bit rate set: the first pass's frames
 * in display order. Pictures that differ from the first pass's are
 * refused (VURO_ERROR_INVALID_ARG) when they are sent. */
VURO_API int vuro_encoder_set_first_pass(vuro_encoder* encoder, const vuro_pass_frame* frames, int count);

/* The message of the last failed call; never null. */
VURO_API const char* vuro_encoder_last_error(const vuro_encoder* encoder);

#ifdef __cplusplus
}
#endif

#endif
