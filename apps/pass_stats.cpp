/*
 * Saves the per-frame results of a first pass as text and loads them for the second. The file has
 * a magic line, a settings line and one line per frame. The reader accepts it only if the settings
 * match the current run and every display number from 0 up occurs exactly once.
 */
#include "apps/pass_stats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "apps/app_common.h"
#include "apps/enc_options.h"

namespace vuro {

namespace {

constexpr const char* MAGIC = "vuro first pass 1";

// Used for the file and for the mismatch message; the wording must stay in step with the sscanf in
// read_pass_stats.
std::string settings_line(const app_params& p, size_t frames) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "size %u %u reorder %d intra_period %d frames %zu", p.width, p.height,
                p.num_reorder_pics, p.intra_period, frames);
  return buf;
}

}  // namespace

// frame_type indexes "IPB", so it must be 0, 1 or 2.
void write_pass_stats(const std::string& path, const app_params& params, const std::vector<vuro_pass_frame>& frames) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) app_fatal("Could not open the statistics file for writing: " + path + ": " + std::strerror(errno));
  std::fprintf(f, "%s\n%s\n", MAGIC, settings_line(params, frames.size()).c_str());
  for (const vuro_pass_frame& r : frames)
    std::fprintf(f, "%lld %c %d %lld %08x\n", (long long)r.display_num, "IPB"[r.frame_type], r.qp, (long long)r.bits,
                 r.source_hash);
  // Buffered text may reach the disk only now, so a write error can first show up here.
  if (std::fclose(f) != 0) app_fatal("Could not write the statistics file: " + path);
}

std::vector<vuro_pass_frame> read_pass_stats(const std::string& path, const app_params& params) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) app_fatal("Could not open the statistics file: " + path + ": " + std::strerror(errno));
  char line[256];
  // Gives "" at the end of the file, which no later check accepts, so a truncated file is reported
  // as damaged.
  auto next = [&]() -> std::string {
    if (!std::fgets(line, sizeof line, f)) return "";
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  // Closes the file first, because app_fatal does not return.
  auto fail = [&](const std::string& why) {
    std::fclose(f);
    app_fatal("Statistics file " + path + ": " + why);
  };
  if (next() != MAGIC) fail("not a first-pass statistics file of this encoder");
  const std::string settings = next();
  unsigned w = 0, h = 0;
  int reorder = 0, period = 0;
  size_t count = 0;
  if (std::sscanf(settings.c_str(), "size %u %u reorder %d intra_period %d frames %zu", &w, &h, &reorder, &period,
                  &count) != 5)
    fail("damaged settings line");
  // The frame count is not compared; the file's own count is repeated in the message for this run.
  if (w != params.width || h != params.height || reorder != params.num_reorder_pics || period != params.intra_period)
    fail("made with other settings (" + settings + "; this run: " + settings_line(params, count) + ")");
  if (count > (1u << 24)) fail("too many frames");
  std::vector<vuro_pass_frame> frames;
  // Two lines precede the frames, so frame line i is line i + 3 of the file, counted from 1.
  for (size_t i = 0; i < count; i++) {
    const std::string s = next();
    long long display, bits;
    char type;
    int qp;
    unsigned hash;
    if (std::sscanf(s.c_str(), "%lld %c %d %lld %x", &display, &type, &qp, &bits, &hash) != 5 ||
        !std::strchr("IPB", type) || display < 0 || display >= (long long)count || qp < 0 || qp > 51 || bits < 0)
      fail("damaged frame line " + std::to_string(i + 3));
    // The letter's position in "IPB" restores the type number: P becomes 1.
    frames.push_back({display, (int)(std::strchr("IPB", type) - "IPB"), qp, bits, hash});
  }
  std::fclose(f);
  std::sort(frames.begin(), frames.end(),
            [](const vuro_pass_frame& a, const vuro_pass_frame& b) { return a.display_num < b.display_num; });
  // After sorting, entry i must be frame i. Numbers 0, 2, 2 fail at index 1. The file is already
  // closed, so app_fatal is called directly instead of fail.
  for (size_t i = 0; i < frames.size(); i++)
    if (frames[i].display_num != (int64_t)i) app_fatal("Statistics file " + path + ": frames missing or repeated");
  return frames;
}

}  // namespace vuro
