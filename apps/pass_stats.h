// The first-pass statistics file of "-pass 1" and "-pass 2": a text file,
//   vuro first pass 1
//   size W H reorder R intra_period P frames N
//   then one line per coded frame in coding order:
//   DISPLAY TYPE(I/P/B) QP BITS HASH(8 hex digits, a fingerprint of the picture)
// checked on reading against the settings and, picture by picture, by the
// encoder against the pictures it is sent.
#ifndef VURO_APPS_PASS_STATS_H
#define VURO_APPS_PASS_STATS_H

#include <string>
#include <vector>

#include "vuro/encoder.h"

namespace vuro {

struct app_params;

void write_pass_stats(const std::string& path, const app_params& params, const std::vector<vuro_pass_frame>& frames);

// The records, in display order; stops through app_fatal when the file
// cannot be read, is damaged, or was made with other settings.
std::vector<vuro_pass_frame> read_pass_stats(const std::string& path, const app_params& params);

}  // namespace vuro

#endif
