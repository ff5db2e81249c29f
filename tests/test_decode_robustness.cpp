// Damaged streams: whatever the bytes, decoding ends in success or in one
// fatal_error, and the frames completed before the damage come out intact.
// Crashes, hangs and out-of-bounds accesses show up as the sanitizers'
// reports or as a test that does not finish.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "common/common_block.h"
#include "common/sequence_header.h"
#include "enc/enc_state.h"
#include "enc/putbits.h"
#include "enc/write_bits.h"
#include "enc/write_sequence_header.h"
#include "tests/helper_stream_gen.h"

using namespace vuro;
using namespace vuro_test;

namespace {

struct base_stream {
  gen_params params;
  gen_stream gen;
  size_t frame_bytes;
};

std::vector<base_stream> make_bases() {
  const struct {
    int width, height, frames;
  } sizes[] = {{64, 64, 5}, {72, 40, 5}, {128, 72, 3}, {64, 136, 3}};
  std::vector<base_stream> bases;
  uint32_t seed = 500;
  for (const auto& s : sizes)
    for (unsigned flags : {0u, 7u, 56u, (unsigned)GEN_ALL_FLAGS}) {
      base_stream b;
      b.params.seed = ++seed;
      b.params.seq = gen_sequence(s.width, s.height, flags, seed);
      // Display order equals coding order, so the intact frames are a prefix.
      if (seed % 3) b.params.seq.num_reorder_pics = 0;
      b.params.num_frames = s.frames;
      b.gen = generate_stream(b.params);
      b.frame_bytes = (size_t)s.width * s.height * 3 / 2;
      bases.push_back(std::move(b));
    }
  return bases;
}

const std::vector<base_stream>& bases() {
  static const std::vector<base_stream> b = make_bases();
  return b;
}

// Frames that end at or before bit position intact_bits decode as
// generated; everything else may be anything the decoder makes of it.
// With exact set, no frame beyond those may come out.
void check(const base_stream& b, const std::vector<uint8_t>& damaged, int64_t intact_bits,
           bool exact, const std::string& what) {
  SCOPED_TRACE(what);
  decode_result d = decode_in_memory(damaged);
  EXPECT_TRUE(d.ok || !d.error.empty());
  if (b.params.seq.num_reorder_pics != 0) return;
  size_t intact = 0;
  while (intact < b.gen.frame_end_bits.size() && b.gen.frame_end_bits[intact] <= intact_bits)
    intact++;
  size_t n = intact * b.frame_bytes;
  ASSERT_GE(d.yuv.size(), n) << d.error;
  EXPECT_TRUE(std::equal(b.gen.yuv.begin(), b.gen.yuv.begin() + n, d.yuv.begin()));
  if (exact) {
    EXPECT_EQ(d.yuv.size(), n) << d.error;
  }
}

std::string name(const char* kind, size_t base, int i) {
  return std::string(kind) + " base " + std::to_string(base) + " case " + std::to_string(i);
}

}  // namespace

TEST(DecodeRobustness, BitFlips) {
  std::mt19937 rng(1);
  for (size_t k = 0; k < bases().size(); k++) {
    const base_stream& b = bases()[k];
    for (int i = 0; i < 50; i++) {
      std::vector<uint8_t> s = b.gen.bytes;
      int flips = 1 + (int)(rng() % 3);
      int64_t first = INT64_MAX;
      for (int f = 0; f < flips; f++) {
        // Mostly past the sequence header, sometimes inside it.
        int64_t bit = rng() % 16 ? 46 + (int64_t)(rng() % (s.size() * 8 - 46)) : rng() % 46;
        s[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
        first = std::min(first, bit);
      }
      check(b, s, first < 46 ? -1 : first, false, name("flip", k, i));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(DecodeRobustness, Truncations) {
  std::mt19937 rng(2);
  for (size_t k = 0; k < bases().size(); k++) {
    const base_stream& b = bases()[k];
    for (int i = 0; i < 30; i++) {
      size_t len = rng() % b.gen.bytes.size();
      std::vector<uint8_t> s(b.gen.bytes.begin(), b.gen.bytes.begin() + len);
      check(b, s, 8 * (int64_t)len, len >= 6, name("truncation", k, i));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(DecodeRobustness, Splices) {
  std::mt19937 rng(3);
  const auto& all = bases();
  for (size_t k = 0; k < all.size(); k++) {
    const base_stream& a = all[k];
    for (int i = 0; i < 30; i++) {
      const base_stream& b = all[rng() % all.size()];
      size_t cut_a = 6 + rng() % (a.gen.bytes.size() - 6);
      size_t cut_b = rng() % b.gen.bytes.size();
      std::vector<uint8_t> s(a.gen.bytes.begin(), a.gen.bytes.begin() + cut_a);
      s.insert(s.end(), b.gen.bytes.begin() + cut_b, b.gen.bytes.end());
      check(a, s, 8 * (int64_t)cut_a, false, name("splice", k, i));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(DecodeRobustness, RandomBytes) {
  std::mt19937 rng(4);
  for (size_t k = 0; k < bases().size(); k++) {
    const base_stream& b = bases()[k];
    for (int i = 0; i < 40; i++) {
      // A real sequence header, then noise: from a random point on, or a
      // burst over the frames.
      std::vector<uint8_t> s = b.gen.bytes;
      size_t from = 6 + rng() % (s.size() - 6);
      size_t to = i % 2 ? s.size() : std::min(s.size(), from + 1 + rng() % 16);
      for (size_t j = from; j < to; j++) s[j] = (uint8_t)rng();
      check(b, s, 8 * (int64_t)from, false, name("noise", k, i));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Noise from the first byte on, sometimes with a small picture size so
  // that frames get decoded.
  for (int i = 0; i < 400; i++) {
    std::vector<uint8_t> s(1 + rng() % 600);
    for (auto& x : s) x = (uint8_t)rng();
    if (i % 2 && s.size() > 4) {
      s[0] = 0;
      s[1] = (uint8_t)(8 * (1 + rng() % 20));
      s[2] = 0;
      s[3] = (uint8_t)(8 * (1 + rng() % 20));
    }
    decode_result d = decode_in_memory(s);
    EXPECT_TRUE(d.ok || !d.error.empty()) << "noise " << i;
  }
}

// Crafted faults that the random damage reaches only by chance.
TEST(DecodeRobustness, CraftedFaultsStopWithTheirMessage) {
  // Frame 0 an I frame of one intra 64x64 block without residual; frame 1
  // a P frame of one skip block whose reference list names frame_1_ref.
  auto two_frames = [](int frame_1_type, int frame_1_ref) {
    stream_t w;
    sequence_header_t sh;
    sh.width = sh.height = 64;
    write_sequence_header(&w, sh);
    for (int f = 0; f < 2; f++) {
      frame_info_t fi;
      std::memset(&fi, 0, sizeof(fi));
      fi.frame_type = f ? (frame_type_t)frame_1_type : I_FRAME;
      fi.qp = 30;
      fi.num_intra_modes = 4;
      fi.num_ref = f;
      fi.ref_array[0] = frame_1_ref;
      write_frame_header(&w, &fi);
      cbp_t cbp{0, 0, 0};
      write_data_t wd;
      std::memset(&wd, 0, sizeof(wd));
      wd.mode = fi.frame_type == I_FRAME ? MODE_INTRA : MODE_SKIP;
      wd.size = 64;
      wd.frame_type = fi.frame_type;
      wd.num_ref = fi.num_ref;
      wd.num_intra_modes = 4;
      wd.num_skip_vec = 1;
      wd.max_num_pb_part = wd.max_num_tb_part = 1;
      wd.cbp = &cbp;
      write_block(&w, &wd);
    }
    return stream_bytes(&w);
  };
  auto big_header = [](int width, int height, size_t total_bytes) {
    stream_t w;
    sequence_header_t sh;
    sh.width = width;
    sh.height = height;
    write_sequence_header(&w, sh);
    std::vector<uint8_t> s = stream_bytes(&w);
    s.resize(total_bytes, 0x55);
    return s;
  };
  // One 64x64 I frame with the filter flag of its superblock: 65 bits.
  auto clpf_frame_bytes = [](size_t keep) {
    stream_t w;
    sequence_header_t sh;
    sh.width = sh.height = 64;
    sh.clpf = 1;
    write_sequence_header(&w, sh);
    frame_info_t fi;
    std::memset(&fi, 0, sizeof(fi));
    fi.qp = 30;
    fi.num_intra_modes = 4;
    write_frame_header(&w, &fi);
    cbp_t cbp{0, 0, 0};
    write_data_t wd;
    std::memset(&wd, 0, sizeof(wd));
    wd.mode = MODE_INTRA;
    wd.size = 64;
    wd.num_intra_modes = 4;
    wd.max_num_pb_part = wd.max_num_tb_part = 1;
    wd.cbp = &cbp;
    write_block(&w, &wd);
    putbits(1, 1, &w);
    std::vector<uint8_t> s = stream_bytes(&w);
    s.resize(keep);
    return s;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;  // null: decodes
    int frames_out;
  } cases[] = {
      {"reference entry 0 after one frame", two_frames(P_FRAME, 0), nullptr, 2},
      {"reference entry 1 after one frame", two_frames(P_FRAME, 1),
       "Reference list entry names a frame not yet decoded.", 1},
      {"reference entry 15 after one frame", two_frames(P_FRAME, 15),
       "Reference list entry names a frame not yet decoded.", 1},
      {"an I frame's reference list is never used", two_frames(I_FRAME, 15), nullptr, 2},
      {"filter flag in the stream", clpf_frame_bytes(9), nullptr, 1},
      {"filter flag cut off", clpf_frame_bytes(8), "Stream ends inside a frame.", 0},
      // 64 superblocks need at least 64 + 13 bits after the header.
      {"too short for one frame", big_header(512, 512, 14), "Stream ends inside a frame.", 0},
      {"large picture, few bytes", big_header(3840, 2160, 100), "Stream ends inside a frame.", 0},
      {"buffers beyond what 8K needs", big_header(8192, 8192, 100),
       "Invalid sequence header: picture too large.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    decode_result d = decode_in_memory(c.bytes);
    if (c.error)
      EXPECT_EQ(d.error, c.error);
    else
      EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.yuv.size(), (size_t)c.frames_out * 64 * 64 * 3 / 2);
  }
}
