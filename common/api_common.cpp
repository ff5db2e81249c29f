// The calls that the encoder and the decoder share.
#include "common/api_common.h"

#include <cstring>
#include <new>

#include "common/common_block.h"
#include "common/simd.h"

extern "C" {

const char* vuro_version(void) { return VURO_VERSION_STRING; }

// The texts are string literals, so the caller must not free them, and codes outside the list
// still get a text.
const char* vuro_strerror(int error) {
  switch (error) {
    case VURO_OK: return "success";
    case VURO_ERROR_AGAIN: return "try again: more input is needed or no output is ready";
    case VURO_ERROR_EOF: return "end of output";
    case VURO_ERROR_INVALID_ARG: return "invalid argument";
    case VURO_ERROR_NOMEM: return "out of memory";
    case VURO_ERROR_INVALID_DATA: return "invalid data";
    case VURO_ERROR_STATE: return "call out of order";
    case VURO_ERROR_INTERNAL: return "internal error";
    default: return "unknown error";
  }
}

unsigned vuro_cpu_flags(void) { return vuro::cpu_flags(); }

}  // extern "C"

namespace vuro {

// Copies what fits and always terminates it: size 4 turns "invalid" into "inv". The check for size
// 0 must come first, as size - 1 would wrap to a huge value and the limit would be lost.
void copy_message(char* dst, size_t size, const std::string& text) {
  if (!dst || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

}  // namespace vuro
