// Writes a stream of random decisions and the video a correct decoder makes
// of it, for trying the decoder and seeding fuzz corpora:
// make_gen_stream stream_out yuv_out seed width height frames [flags]
// flags (0..63) sets the switches: 1 pb_split, 2 tb_split, 4 deblocking,
// 8 clpf, 16 block contexts, 32 bi-prediction; by default all on.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "apps/app_common.h"
#include "common/common_block.h"
#include "dec/read_sequence_header.h"
#include "tests/helper_stream_gen.h"

namespace {
void write_file(const char* name, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(name, "wb");
  if (!f) vuro::fatalerror("Could not open out-file for writing.");
  size_t n = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
  if (fclose(f) != 0 || n != bytes.size()) vuro::fatalerror("Problem writing to file.");
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    fprintf(stderr, "usage: %s stream_out yuv_out seed width height frames [flags]\n", argv[0]);
    return 1;
  }
  try {
    vuro_test::gen_params p;
    p.seed = (uint32_t)strtoul(argv[3], nullptr, 10);
    int width = atoi(argv[4]), height = atoi(argv[5]);
    p.num_frames = atoi(argv[6]);
    unsigned flags = argc > 7 ? (unsigned)atoi(argv[7]) : vuro_test::GEN_ALL_FLAGS;
    if (p.num_frames < 1 || p.num_frames > 1000) vuro::fatalerror("Frames must be 1 to 1000.");
    if (flags > vuro_test::GEN_ALL_FLAGS) vuro::fatalerror("Flags must be 0 to 63.");
    p.seq = vuro_test::gen_sequence(width, height, flags, p.seed);
    // Only pictures the decoder takes.
    vuro::check_sequence_header(p.seq);
    vuro_test::gen_stream g = vuro_test::generate_stream(p);
    write_file(argv[1], g.bytes);
    write_file(argv[2], g.yuv);
    printf("%zu stream bytes, %d frames\n", g.bytes.size(), g.frames_out);
  } catch (const vuro::fatal_error& e) {
    vuro::print_fatal(e.what());
    return 1;
  }
  return 0;
}
