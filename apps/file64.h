// File positions beyond 4 GiB.
#ifndef VURO_APPS_FILE64_H
#define VURO_APPS_FILE64_H

#include <cstdint>
#include <cstdio>

namespace vuro {

// 0 on success.
int seek64(FILE* f, uint64_t pos);
// Size in bytes; the position is left at the start of the file.
uint64_t file_size64(FILE* f);

}  // namespace vuro

#endif
