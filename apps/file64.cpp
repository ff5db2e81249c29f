/*
 * Wraps fseeko and ftello for large files, with a compile-time check that off_t has at least 64
 * bits.
 */
#include "apps/file64.h"

#include <sys/types.h>

#include "apps/app_common.h"

namespace vuro {

static_assert(sizeof(off_t) >= 8, "64-bit file offsets required");

int seek64(FILE* f, uint64_t pos) {
  // A larger value would turn negative in the signed off_t.
  if (pos > (uint64_t)INT64_MAX) return -1;
  return fseeko(f, (off_t)pos, SEEK_SET);
}

uint64_t file_size64(FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) app_fatal("Could not determine the size of the in-file.");
  off_t size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0)
    app_fatal("Could not determine the size of the in-file.");
  return (uint64_t)size;
}

}  // namespace vuro
