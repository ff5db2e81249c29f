/*
 * Turns exceptions that end a program into a report on standard error with exit status 1, and
 * moves unpadded 4:2:0 pictures between memory and headerless files. The picture functions raise
 * app_fatal on a short read or write, which run_program catches and prints. Plane 0 is full size;
 * planes 1 and 2 have half its width and height.
 */
#include "apps/app_common.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace vuro {

std::string help_hint(const char* program) {
  return std::string("Run \"") + program + " --help\" for the options, their defaults and meanings.";
}

// Call it straight after the failing call: errno is read here, and another library call in between
// may overwrite it.
std::string open_failure(const char* message, const std::string& name) {
  return std::string(message) + "\n" + name + ": " + std::strerror(errno);
}

void flush_reports(FILE* report) {
  if (report) std::fflush(report);
  std::fflush(stdout);
}

void print_fatal(const char* text) {
  std::fflush(stdout);
  std::fprintf(stderr, "Run-time error...\n");
  std::fprintf(stderr, "%s\n", text);
  std::fprintf(stderr, "...now exiting to system...\n");
}

// param_error derives from app_error, so its handler must stand first, or the --help hint would
// never be printed.
int run_program(int argc, char** argv, int (*entry)(int argc, char** argv)) {
  try {
    return entry(argc, argv);
  } catch (const param_error& e) {
    std::fflush(stdout);
    print_fatal(e.what());
    std::fprintf(stderr, "%s\n", help_hint(argc > 0 ? argv[0] : "program").c_str());
    return 1;
  } catch (const app_error& e) {
    std::fflush(stdout);
    print_fatal(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    print_fatal("Memory allocation failed");
    return 1;
  }
}

// One block holds all planes: 16x8 takes 128 + 2 * 32 = 192 bytes, with U at 128 and V at 160.
// Pointers from an earlier plane() or view() may dangle afterwards.
void app_frame_t::create(int w, int h) {
  width = w;
  height = h;
  const size_t ysize = (size_t)w * (size_t)h;
  data.assign(ysize + 2 * (ysize / 4), 0);
}

uint8_t* app_frame_t::plane(int c) {
  const size_t ysize = (size_t)width * (size_t)height;
  return data.data() + (c == 0 ? 0 : c == 1 ? ysize : ysize + ysize / 4);
}

const uint8_t* app_frame_t::plane(int c) const { return const_cast<app_frame_t*>(this)->plane(c); }

vuro_picture app_frame_t::view() const {
  vuro_picture p{};
  for (int c = 0; c < 3; c++) {
    p.planes[c] = plane(c);
    p.strides[c] = plane_width(c);
  }
  p.width = width;
  p.height = height;
  return p;
}

// Copies row by row because the source stride may differ from the row width, while the destination
// is packed.
void app_frame_t::assign(const vuro_picture& pic) {
  if (pic.width != width || pic.height != height) create(pic.width, pic.height);
  for (int c = 0; c < 3; c++) {
    const int w = plane_width(c), h = plane_height(c);
    for (int y = 0; y < h; y++)
      std::memcpy(plane(c) + (size_t)y * (size_t)w, pic.planes[c] + (ptrdiff_t)y * pic.strides[c], (size_t)w);
  }
}

void write_picture(const vuro_picture& pic, FILE* f) {
  for (int c = 0; c < 3; c++) {
    const int w = c ? pic.width / 2 : pic.width, h = c ? pic.height / 2 : pic.height;
    for (int y = 0; y < h; y++)
      if (std::fwrite(pic.planes[c] + (ptrdiff_t)y * pic.strides[c], 1, (size_t)w, f) != (size_t)w)
        app_fatal(std::string("Error writing ") + "YUV"[c] + " to file");
  }
}

// The frame's size decides how many bytes are read, so create must have run before.
void read_picture(app_frame_t* frame, FILE* f) {
  for (int c = 0; c < 3; c++) {
    const size_t n = (size_t)frame->plane_width(c) * (size_t)frame->plane_height(c);
    if (std::fread(frame->plane(c), 1, n, f) != n)
      app_fatal(std::string("Error reading ") + "YUV"[c] + " from file");
  }
}

}  // namespace vuro
