/* vuro: version, error codes, CPU features and the records shared by the
 * encoder and the decoder. Usable from C99 and C++. */
#ifndef VURO_VURO_H
#define VURO_VURO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VURO_BUILDING_LIBRARY) && defined(__GNUC__)
#define VURO_API __attribute__((visibility("default")))
#else
#define VURO_API
#endif

#define VURO_VERSION_MAJOR 0
#define VURO_VERSION_MINOR 2
#define VURO_VERSION_PATCH 0
#define VURO_VERSION_STRING "0.2.0"
/* Bumped whenever a record or call changes incompatibly (the SONAME). */
#define VURO_API_VERSION 0

/* "0.2.0": the version of the library actually linked. */
VURO_API const char* vuro_version(void);

/* Every call returns 0 or one of these. */
enum {
  VURO_OK = 0,
  VURO_ERROR_AGAIN = -1,        /* needs more input, or no output is ready yet */
  VURO_ERROR_EOF = -2,          /* everything has been delivered */
  VURO_ERROR_INVALID_ARG = -3,  /* bad argument or setting */
  VURO_ERROR_NOMEM = -4,        /* out of memory, or over the context's memory limit */
  VURO_ERROR_INVALID_DATA = -5, /* damaged or unsupported stream or picture */
  VURO_ERROR_STATE = -6,        /* call out of order (for example sending after the end) */
  VURO_ERROR_INTERNAL = -7
};

/* A short text for an error code; never null. */
VURO_API const char* vuro_strerror(int error);

/* Vector forms of the kernels. A context uses those in its mask that the
 * CPU has; VURO_CPU_NONE forces the plain forms, which give the same
 * output. */
#define VURO_CPU_NONE 0u
#define VURO_CPU_SSE2 1u
#define VURO_CPU_SSSE3 2u
#define VURO_CPU_SSE41 4u
#define VURO_CPU_AVX2 8u
#define VURO_CPU_ALL 0xffffffffu

/* What the running CPU offers, as VURO_CPU_* bits. */
VURO_API unsigned vuro_cpu_flags(void);

/* An 8-bit 4:2:0 picture: Y of width x height, U and V of half each. */
typedef struct vuro_picture {
  const uint8_t* planes[3];
  ptrdiff_t strides[3];
  int width;
  int height;
  /* Display number: position in display order from the first picture. */
  int64_t display_num;
  /* Nonzero when the library owns the planes: they stay valid until the
   * next call on the same context (or its close). Zero when the caller
   * owns them (pictures sent to the encoder: the encoder copies what it
   * keeps before the call returns). */
  int library_owned;
} vuro_picture;

enum { VURO_FRAME_I = 0, VURO_FRAME_P = 1, VURO_FRAME_B = 2, VURO_FRAME_NONE = -1 };

#ifdef __cplusplus
}
#endif

#endif
