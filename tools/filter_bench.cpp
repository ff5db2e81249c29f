// Speed of the in-loop filters, plain against vector kernels:
//   filter_bench [width height [frames]]
// Prints milliseconds per frame for deblocking, the CLPF pass and the
// CLPF decision sums.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "apps/app_common.h"
#include "common/clpf.h"
#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/deblock.h"
#include "common/simd.h"
#include "enc/enc_clpf.h"

using namespace vuro;

namespace {

// Turns the filter on for every region, so the timed CLPF pass never gets a skip answer from its
// callback.
int flag_on(void*, const clpf_region_t&) { return 1; }

// Returns the mean wall time of frames calls in milliseconds, first call included. The caller must
// pass frames of at least 1, since it is the divisor.
template <typename F>
double ms_per_frame(int frames, F f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; i++) f();
  std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
  return d.count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
  // The size is read only when width and height are both given; a lone argument leaves 1920x1080
  // in force.
  int width = argc > 2 ? std::atoi(argv[1]) : 1920;
  int height = argc > 2 ? std::atoi(argv[2]) : 1080;
  int frames = argc > 3 ? std::atoi(argv[3]) : 50;
  // Text that atoi cannot parse becomes 0 and is refused here. The minimum of 64 also guarantees
  // the decision loop at least one whole 64x64 region.
  if (width < 64 || height < 64 || width % 8 || height % 8 || frames < 1) {
    std::fprintf(stderr, "usage: filter_bench [width height [frames]], sizes multiples of 8, at least 64\n");
    return 1;
  }
  try {
    yuv_frame_t rec, org;
    create_yuv_frame(&rec, width, height, 0, 0, 0, 0);
    create_yuv_frame(&org, width, height, 0, 0, 0, 0);
    // The fixed seed gives the same samples, 100 to 115, on every run.
    std::mt19937 rng(1);
    size_t n = (size_t)rec.stride_y * height + 2 * (size_t)rec.stride_c * (height / 2);
    for (size_t i = 0; i < n; i++) {
      rec.mem[i] = (uint8_t)(100 + rng() % 16);
      org.mem[i] = (uint8_t)(100 + rng() % 16);
    }
    // Intra blocks of 8x8 with residual: every edge is a candidate.
    std::vector<deblock_data_t> dd((size_t)(height / 4) * (width / 4));
    deblock_data_t intra{};
    intra.mode = MODE_INTRA;
    intra.cbp = cbp_t{1, 1, 1};
    intra.size = 8;
    intra.mvb = mvb_t{0, 0, 0, 0, 0, 0, -1};
    // There is one record per 4x4 unit, so 1920x1080 fills 270 * 480 = 129600 of them.
    for (auto& u : dd) u = intra;
    const std::vector<uint8_t> start(rec.mem.get(), rec.mem.get() + n);
    for (int simd : {0, 1}) {
      // The filters work in place, so each round starts again from the saved samples; otherwise
      // the vector round would time a picture the plain round had already filtered.
      std::copy(start.begin(), start.end(), rec.mem.get());
      vuro_dsp_init(simd);
      double db = ms_per_frame(frames, [&] {
        deblock_frame_y(&rec, dd.data(), width, height, 37);
        deblock_frame_uv(&rec, dd.data(), width, height, chroma_qp[37]);
      });
      double cf = ms_per_frame(frames, [&] { clpf_frame_pass(&rec, dd.data(), width, height, flag_on, nullptr); });
      int taken = 0;
      // Only whole 64x64 regions count: 1920x1080 gives 30 * 16 = 480 calls a frame, leaving out
      // the bottom 56 rows. taken adds up over all frames, so 50 frames can reach 24000.
      double dc = ms_per_frame(frames, [&] {
        for (int y = 0; y + 64 <= height; y += 64)
          for (int x = 0; x + 64 <= width; x += 64) {
            clpf_region_t r = clpf_region_luma(width, height, y, x);
            taken += detect_clpf(org.y, rec.y, r.x0, r.x1, r.y0, r.y1, rec.stride_y);
          }
      });
      std::printf("%-6s %dx%d: deblock %.3f ms, clpf %.3f ms, clpf decision %.3f ms per frame (%d taken)\n",
                  simd ? "vector" : "plain", width, height, db, cf, dc, taken);
    }
  } catch (const fatal_error& e) {
    print_fatal(e.what());
    return 1;
  }
  return 0;
}
