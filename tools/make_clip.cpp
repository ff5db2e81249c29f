// Writes a deterministic synthetic clip as headerless 4:2:0 or YUV4MPEG2.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/clip_synth.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s width height frames outfile[.y4m] [seed]\n", argv[0]);
    return 1;
  }
  int w = std::atoi(argv[1]), h = std::atoi(argv[2]), n = std::atoi(argv[3]);
  uint32_t seed = argc > 5 ? (uint32_t)std::strtoul(argv[5], nullptr, 10) : 1u;
  // atoi yields 0 for text that is not a number, so such arguments end here too.
  if (w <= 0 || h <= 0 || n <= 0 || w % 8 || h % 8) {
    std::fprintf(stderr, "width and height must be positive multiples of 8, frames positive\n");
    return 1;
  }
  std::string name = argv[4];
  // The name must be longer than the suffix: "a.y4m" selects YUV4MPEG2, while a bare ".y4m" is
  // written headerless.
  bool y4m = name.size() > 4 && name.compare(name.size() - 4, 4, ".y4m") == 0;
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", name.c_str());
    return 1;
  }
  if (y4m) std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", w, h);
  for (int t = 0; t < n; t++) {
    std::vector<uint8_t> frame;
    vuro::synth_clip_frame(frame, w, h, t, seed);
    // In YUV4MPEG2 each picture needs its own FRAME line before the samples.
    if (y4m) std::fputs("FRAME\n", f);
    if (std::fwrite(frame.data(), 1, frame.size(), f) != frame.size()) {
      std::fprintf(stderr, "write failed\n");
      return 1;
    }
  }
  // Buffered bytes may reach the disk only at fclose, so its result decides the exit status.
  return std::fclose(f) == 0 ? 0 : 1;
}
