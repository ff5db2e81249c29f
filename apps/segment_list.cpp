/*
 * Turns the text of a segment list into checked entries, then feeds each entry's byte range
 * through one segment decoder and writes the pictures to a single output. Parsing carries the line
 * number into each entry, so faults found later, while decoding, still point at the list. Faults
 * leave through app_fatal, and the file and decoder handles are held by smart pointers that
 * release them on that way out. Decoding trusts the order of the entries, because the parser has
 * already required them to follow each other without gap or overlap.
 */
#include "apps/segment_list.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <sstream>

#include "apps/file64.h"
#include "vuro/segments.h"

namespace vuro {

const char segment_list_magic[] = "vuro-segments";

namespace {

struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// The close call takes the address of the pointer, which here is the deleter's own copy.
struct segment_decoder_closer {
  void operator()(vuro_segment_decoder* d) const { vuro_segment_decoder_close(&d); }
};

[[noreturn]] void list_fault(int line, const std::string& text) {
  app_fatal("Segment list, line " + std::to_string(line) + ": " + text);
}

// Accepts plain decimal digits only, so a parsed value is never negative. The empty string is
// refused first because strtoll would give 0 with nothing left over, and errno is cleared because
// strtoll sets it on overflow but does not reset it. "12x" fails on the character left at end. *v
// is written only on success.
bool parse_count(const std::string& s, int64_t* v) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(s.c_str(), &end, 10);
  if (*end != '\0' || errno) return false;
  *v = n;
  return true;
}

}  // namespace

// Compares just the 13 letters of the name, so a list with an unknown version still counts as a
// list here and gets its proper message from parse_segment_list. A file that cannot be opened or
// is shorter gives false.
bool is_segment_list_file(const char* path) {
  file_ptr f(fopen(path, "rb"));
  if (!f) return false;
  char head[sizeof segment_list_magic] = {};
  const size_t n = fread(head, 1, sizeof head - 1, f.get());
  return n == sizeof head - 1 && std::memcmp(head, segment_list_magic, n) == 0;
}

segment_list parse_segment_list(const std::string& text, const std::string& folder) {
  segment_list list;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  bool have_version = false, have_rate = false;
  int64_t next_first = 0;
  while (std::getline(in, raw)) {
    line++;
    // Lists with CR LF line ends parse the same as those with LF.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::istringstream fields(raw);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // This comes before the skipping of blank lines and comments, so neither may stand ahead of
    // the version line.
    if (!have_version) {
      if (f.size() != 2 || f[0] != segment_list_magic)
        list_fault(line, std::string("the first line must be \"") + segment_list_magic + " 1\".");
      if (f[1] != "1") list_fault(line, "version " + f[1] + " is not supported (only 1).");
      have_version = true;
      continue;
    }
    if (f.empty() || f[0][0] == '#') continue;
    if (!have_rate) {
      int64_t n = 0, d = 0;
      // f[1] is touched only when there are two fields; otherwise colon stays npos and the line is
      // refused. "30000:1001" splits at 5 into 30000 and 1001, both limited to INT_MAX for the
      // casts below.
      const size_t colon = f.size() == 2 ? f[1].find(':') : std::string::npos;
      if (f[0] != "frame-rate" || colon == std::string::npos || !parse_count(f[1].substr(0, colon), &n) ||
          !parse_count(f[1].substr(colon + 1), &d) || n <= 0 || d <= 0 || n > INT_MAX || d > INT_MAX)
        list_fault(line, "expected \"frame-rate N:D\" with two positive integers.");
      list.fps_num = (int)n;
      list.fps_den = (int)d;
      have_rate = true;
      continue;
    }
    // The rate line must come first: a segment line ahead of it has already failed the frame-rate
    // check.
    if (f.size() != 3 && f.size() != 5)
      list_fault(line, "a segment is \"file first count\" or \"file first count offset length\".");
    segment_entry e;
    e.line = line;
    e.path = f[0][0] == '/' || folder.empty() ? f[0] : folder + "/" + f[0];
    if (!parse_count(f[1], &e.first) || !parse_count(f[2], &e.count) || e.count <= 0)
      list_fault(line, "first frame and frame count must be integers, the count positive.");
    // Counts 9 and 9 require first frames 0 and 9, and leave 18 for a third segment. A repeated or
    // missing line therefore shows up at the next segment.
    if (e.first != next_first)
      list_fault(line, "the segment starts at frame " + f[1] + ", the segments before it end at frame " +
                           std::to_string(next_first) + ".");
    // With three fields, offset stays 0 and length stays -1, which decode_segment_list takes as
    // the rest of the file.
    if (f.size() == 5 && (!parse_count(f[3], &e.offset) || !parse_count(f[4], &e.length) || e.length <= 0))
      list_fault(line, "offset and length must be integers, the length positive.");
    next_first += e.count;
    list.segments.push_back(e);
  }
  if (!have_version) list_fault(1, "the list is empty.");
  // A list without a frame rate ends here too, since no segment is accepted before one.
  if (list.segments.empty()) list_fault(line, "the list has no segments.");
  return list;
}

segment_list read_segment_list(const std::string& path) {
  file_ptr f(fopen(path.c_str(), "rb"));
  if (!f) app_fatal("Could not open the segment list " + path + ".");
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f.get())) > 0;) text.append(buf, n);
  // For "lists/a.txt" the folder is "lists", and the entry "seg0000.bit" becomes
  // "lists/seg0000.bit".
  const size_t slash = path.rfind('/');
  return parse_segment_list(text, slash == std::string::npos ? "" : path.substr(0, slash));
}

int64_t decode_segment_list(const segment_list& list, frame_writer_t* out, FILE* report, unsigned cpu_mask,
                            int threads) {
  vuro_decoder_settings settings;
  vuro_decoder_default_settings(&settings);
  settings.cpu_mask = cpu_mask;
  settings.threads = threads;
  vuro_segment_decoder* raw = nullptr;
  if (vuro_segment_decoder_open(&raw, &settings) != VURO_OK) app_fatal("Memory allocation failed");
  std::unique_ptr<vuro_segment_decoder, segment_decoder_closer> dec(raw);
  auto fail = [&](const segment_entry& e) {
    app_fatal("Segment list, line " + std::to_string(e.line) + " (" + e.path +
              "): " + vuro_segment_decoder_last_error(dec.get()));
  };
  bool output_begun = false;
  int64_t frames = 0;
  size_t delivering = 0;  // the segment whose pictures come out now
  // Segment by segment: memory holds one segment's stream at a time.
  auto drain = [&] {
    vuro_picture pic;
    int rc;
    while ((rc = vuro_segment_decoder_receive_picture(dec.get(), &pic)) == VURO_OK) {
      if (!output_begun) {
        begin_output(out, pic.width, pic.height);
        output_begun = true;
      }
      write_output_frame(out, pic);
      frames++;
    }
    if (rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF) fail(list.segments[delivering]);
  };
  std::vector<uint8_t> chunk(1 << 20);
  for (size_t i = 0; i < list.segments.size(); i++) {
    const segment_entry& e = list.segments[i];
    delivering = i;
    file_ptr f(fopen(e.path.c_str(), "rb"));
    if (!f) list_fault(e.line, "could not open the stream file " + e.path + ".");
    const int64_t size = (int64_t)file_size64(f.get());
    // A length left out is worked out from the file size: offset 4711 in a file of 6737 bytes
    // gives 2026. An empty file gives 0 and is refused below.
    const int64_t length = e.length < 0 ? size - e.offset : e.length;
    if (e.offset > size || length <= 0 || e.offset + length > size)
      list_fault(e.line, "bytes " + std::to_string(e.offset) + " to " + std::to_string(e.offset + length) +
                             " lie beyond the end of " + e.path + " (" + std::to_string(size) + " bytes).");
    if (seek64(f.get(), (uint64_t)e.offset) != 0) list_fault(e.line, "could not seek in " + e.path + ".");
    // Reads at most 1 MiB at a time and never past the segment's own bytes, as another segment may
    // follow in the same file. A short read just makes another round; a read of nothing while
    // bytes are still due is a fault.
    for (int64_t left = length; left > 0;) {
      const size_t n = fread(chunk.data(), 1, (size_t)std::min<int64_t>(left, (int64_t)chunk.size()), f.get());
      if (n == 0) list_fault(e.line, "could not read " + e.path + ".");
      if (vuro_segment_decoder_send_data(dec.get(), chunk.data(), n) != VURO_OK) fail(e);
      left -= (int64_t)n;
    }
    if (vuro_segment_decoder_end_segment(dec.get(), e.count) != VURO_OK) fail(e);
    drain();
    // The range is inclusive and comes from the list: first 9 with count 9 prints 9..17.
    fprintf(report, "segment %4zu: frames %6lld..%6lld bytes %12lld %s\n", i, (long long)e.first,
            (long long)(e.first + e.count - 1), (long long)length, e.path.c_str());
  }
  vuro_segment_decoder_send_end(dec.get());
  // delivering still holds the last index, so an error at this point is blamed on the last
  // segment.
  drain();
  fprintf(report, "decoded %lld frames from %zu segments\n", (long long)frames, list.segments.size());
  return frames;
}

}  // namespace vuro
