// The block records of the decoder API: they tile each picture, their bits
// add up to the frame's, their counts agree with the decoder's statistics,
// and asking for them changes no output.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "tests/helper_stream_gen.h"
#include "vuro/decoder.h"

using namespace vuro_test;

namespace {

// A copy of one frame's record that may be kept. The pointers inside header still refer to the
// decoder's arrays and go stale with the next call, so use the two vectors instead.
struct owned_frame {
  vuro_frame_blocks header;
  std::vector<vuro_block_record> blocks;
  std::vector<int8_t> clpf;
};

struct decoded_t {
  // The code that ended the receive loop, which is VURO_ERROR_EOF after a complete decode.
  int rc = 0;
  std::vector<uint8_t> yuv;
  std::vector<vuro_frame_info> infos;
  std::vector<owned_frame> frames;
  vuro_decoder_stats stats{};
  vuro_sequence_info seq{};
};

// Takes every record on hand, copying the arrays (they last one call).
void take_blocks(vuro_decoder* d, decoded_t& r) {
  vuro_frame_blocks fb;
  while (vuro_decoder_receive_block_info(d, &fb) == VURO_OK) {
    // The braces copy both ranges at once, before the loop asks for the next record. clpf gets one
    // entry per superblock, sb_cols * sb_rows in total.
    owned_frame f{fb, {fb.blocks, fb.blocks + fb.num_blocks},
                  {fb.clpf_flags, fb.clpf_flags + fb.sb_cols * fb.sb_rows}};
    r.frames.push_back(f);
  }
}

// Decodes a whole stream in pieces of chunk bytes and gathers everything the API hands out. It
// asks for a picture first and feeds data when the decoder answers AGAIN; the end is signalled
// right after the last piece. AGAIN with no data left counts as a final result and is kept in rc.
decoded_t decode(const std::vector<uint8_t>& bytes, int block_info, size_t chunk, int threads = 1) {
  vuro_decoder_settings s;
  vuro_decoder_default_settings(&s);
  s.block_info = block_info;
  s.threads = threads;
  vuro_decoder* d = nullptr;
  decoded_t r;
  EXPECT_EQ(vuro_decoder_open(&d, &s), VURO_OK);
  size_t pos = 0;
  for (;;) {
    vuro_picture pic;
    int rc = vuro_decoder_receive_picture(d, &pic);
    if (rc == VURO_OK) {
      for (int p = 0; p < 3; p++) {
        // Both chroma planes have half the width and height of luma. Rows are copied one by one
        // because the stride may be larger than the width.
        int w = p ? pic.width / 2 : pic.width, h = p ? pic.height / 2 : pic.height;
        for (int y = 0; y < h; y++)
          r.yuv.insert(r.yuv.end(), pic.planes[p] + y * pic.strides[p], pic.planes[p] + y * pic.strides[p] + w);
      }
    } else if (rc == VURO_ERROR_AGAIN && pos < bytes.size()) {
      size_t n = std::min(chunk, bytes.size() - pos);
      vuro_decoder_send_data(d, bytes.data() + pos, n);
      pos += n;
      if (pos == bytes.size()) vuro_decoder_send_end(d);
    } else {
      r.rc = rc;
      break;
    }
    if (block_info) take_blocks(d, r);
  }
  // The break above skips the call inside the loop, so records that became ready with the last
  // answer are collected here.
  if (block_info) take_blocks(d, r);
  vuro_frame_info fi;
  while (vuro_decoder_receive_frame_info(d, &fi) == VURO_OK) r.infos.push_back(fi);
  vuro_decoder_get_stats(d, &r.stats);
  vuro_decoder_sequence_info(d, &r.seq);
  vuro_frame_blocks fb;
  // Once drained, the queue reports the end of the stream. Without the setting the call itself is
  // refused, which gives a different code.
  EXPECT_EQ(vuro_decoder_receive_block_info(d, &fb), block_info ? VURO_ERROR_EOF : VURO_ERROR_STATE);
  vuro_decoder_close(&d);
  return r;
}

// Compares the block records with the frame infos, frame by frame, while summing up units that are
// checked against the decoder's statistics at the end. Index 0 of the sums is for intra frames and
// 1 for P frames.
void check_records(const decoded_t& r) {
  ASSERT_EQ(r.frames.size(), r.infos.size());
  std::set<int64_t> decoded_before;
  uint32_t mode_units[2][4] = {}, size_units[2][4] = {}, clpf_bits[2] = {};
  for (size_t i = 0; i < r.frames.size(); i++) {
    const owned_frame& f = r.frames[i];
    const vuro_frame_info& fi = r.infos[i];
    SCOPED_TRACE(testing::Message() << "coding number " << i);
    EXPECT_EQ(f.header.coding_num, fi.coding_num);
    EXPECT_EQ(f.header.display_num, fi.display_num);
    EXPECT_EQ(f.header.frame_type, fi.frame_type);
    EXPECT_EQ(f.header.qp, fi.qp);
    EXPECT_EQ(f.header.bits, fi.bits);
    for (int k = 0; k < f.header.num_ref; k++) EXPECT_TRUE(decoded_before.count(f.header.ref_display[k]));
    const int t = fi.frame_type == VURO_FRAME_P;
    int64_t sum = f.header.header_bits + f.header.clpf_bits;
    // One counter per 8x8 area of the picture. Blocks add 1 to what they cover, so a gap shows as
    // 0 and an overlap as 2.
    std::vector<int> cover((size_t)r.seq.width * r.seq.height / 64, 0);
    for (const vuro_block_record& b : f.blocks) {
      sum += b.side_bits + b.coeff_bits;
      ASSERT_TRUE(b.size == 8 || b.size == 16 || b.size == 32 || b.size == 64);
      ASSERT_LE(b.x + b.width, r.seq.width);
      ASSERT_LE(b.y + b.height, r.seq.height);
      EXPECT_EQ(b.x % b.size, 0);
      EXPECT_EQ(b.y % b.size, 0);
      // width and height are used rather than size, because a block at the right or bottom edge
      // may cover less than its nominal square.
      for (int y = b.y / 8; y < (b.y + b.height) / 8; y++)
        for (int x = b.x / 8; x < (b.x + b.width) / 8; x++) cover[(size_t)y * (r.seq.width / 8) + x]++;
      if (b.mode == VURO_BLOCK_SKIP || b.cbp == 0) {
        EXPECT_EQ(b.coeff_bits, 0u);
      }
      EXPECT_EQ(b.mode == VURO_BLOCK_INTRA, b.intra_mode >= 0);
      EXPECT_EQ(b.mode == VURO_BLOCK_INTRA, b.num_vectors == 0);
      for (int v = 0; v < b.num_vectors; v++) EXPECT_TRUE(decoded_before.count(b.ref[v])) << b.ref[v];
      if (r.seq.max_delta_qp == 0) {
        EXPECT_EQ(b.qp, fi.qp);
      }
      uint32_t units = (uint32_t)(b.width / 8) * (b.height / 8);
      int cls = b.size == 8 ? 0 : b.size == 16 ? 1 : b.size == 32 ? 2 : 3;
      size_units[t][cls] += units;
      // The mode statistics have four slots and none for merge, so merge blocks count towards the
      // sizes alone.
      if (b.mode != VURO_BLOCK_MERGE) mode_units[t][b.mode] += units;
    }
    for (int c : cover) ASSERT_EQ(c, 1);
    EXPECT_EQ(sum, fi.bits);
    // One bit per coded flag.
    int flags = 0;
    // A negative entry means that no flag was coded for that superblock.
    for (int8_t c : f.clpf) flags += c >= 0;
    EXPECT_EQ(flags, f.header.clpf_bits);
    clpf_bits[t] += (uint32_t)f.header.clpf_bits;
    // Inserted after the frame's own checks, so a frame that named itself as a reference would
    // fail.
    decoded_before.insert(fi.display_num);
  }
  for (int t = 0; t < 2; t++) {
    EXPECT_EQ(clpf_bits[t], r.stats.clpf[t]);
    for (int m = 0; m < 4; m++) EXPECT_EQ(mode_units[t][m], r.stats.mode[t][m]) << t << " " << m;
    for (int c = 0; c < 4; c++) EXPECT_EQ(size_units[t][c], r.stats.size[t][c]) << t << " " << c;
  }
}

TEST(BlockInfo, RecordsAgreeWithTheStreamAndChangeNoOutput) {
  const struct {
    int w, h;
    unsigned flags;
    uint32_t seed;
  } cases[] = {{64, 64, 0, 1}, {200, 104, GEN_ALL_FLAGS, 2}, {176, 144, GEN_ALL_FLAGS, 3},
               {128, 72, GEN_PB_SPLIT | GEN_TB_SPLIT | GEN_CLPF, 4}, {72, 40, GEN_BIPRED | GEN_CONTEXTS, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags " << c.flags);
    gen_params p;
    p.seed = c.seed;
    p.seq = gen_sequence(c.w, c.h, c.flags, c.seed);
    p.num_frames = 9;
    gen_stream g = generate_stream(p);
    decoded_t plain = decode(g.bytes, 0, g.bytes.size());
    // Small chunks make the decoder retry frames that ran out of data.
    decoded_t with = decode(g.bytes, 1, 97);
    EXPECT_EQ(plain.rc, VURO_ERROR_EOF);
    EXPECT_EQ(with.rc, VURO_ERROR_EOF);
    EXPECT_EQ(plain.yuv, g.yuv);
    EXPECT_EQ(with.yuv, g.yuv);
    EXPECT_EQ(with.infos.size(), (size_t)p.num_frames);
    check_records(with);
    EXPECT_EQ(std::memcmp(&plain.stats, &with.stats, sizeof plain.stats), 0);
    // Threads give the same records, the references' display numbers
    // included.
    decoded_t threaded = decode(g.bytes, 1, 97, 3);
    EXPECT_EQ(threaded.yuv, g.yuv);
    ASSERT_EQ(threaded.frames.size(), with.frames.size());
    for (size_t i = 0; i < with.frames.size(); i++) {
      const owned_frame &a = with.frames[i], &b = threaded.frames[i];
      // Compares the whole array, including the entries past num_ref, so those must also be the
      // same with and without threads.
      EXPECT_EQ(std::memcmp(a.header.ref_display, b.header.ref_display, sizeof a.header.ref_display), 0) << i;
      ASSERT_EQ(a.blocks.size(), b.blocks.size()) << i;
      EXPECT_EQ(std::memcmp(a.blocks.data(), b.blocks.data(), a.blocks.size() * sizeof a.blocks[0]), 0) << i;
      EXPECT_EQ(a.clpf, b.clpf) << i;
    }
  }
}

TEST(BlockInfo, SettingOutOfRangeIsRefused) {
  vuro_decoder_settings s;
  vuro_decoder_default_settings(&s);
  EXPECT_EQ(s.block_info, 0);
  vuro_decoder* d = nullptr;
  s.block_info = 2;
  EXPECT_EQ(vuro_decoder_open(&d, &s), VURO_ERROR_INVALID_ARG);
  // A refused open must not hand out a decoder, so there is nothing to close here.
  EXPECT_EQ(d, nullptr);
}

}  // namespace
