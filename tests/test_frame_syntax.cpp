/*
 * Checks the frame-level bitstream syntax (header, quadtree split codes, superblock QP delta and
 * bit counters) by running decode_frame on prepared bits and comparing the state it leaves. The
 * bits are either a header joined to a hand-written string by frame_bits, or a seeded random
 * quadtree from frame_writer, which counts what it writes. Both end up in a frame_decoder, which
 * owns the reader, frames and block data that decoder_info_t points to. The number of references
 * is not in the stream, so each test has to give writer and decoder the same one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/common_frame.h"
#include "common/mvpred.h"
#include "dec/decode_frame.h"
#include "dec/read_bits.h"
#include "enc/putbits.h"
#include "enc/putvlc.h"
#include "enc/write_bits.h"
#include "tests/helper_syntax.h"

using namespace vuro;
using namespace vuro_test;

namespace {

struct seq_flags {
  int width, height;
  int max_delta_qp;
};

// Decoder state over a frame of the given size, with a reconstruction and
// padded references, reading from the given bytes.
struct frame_decoder {
  // di is filled with pointers into this same object (rec, refs, dd and the reader's stream), so
  // an instance has to stay where it was built. num_ref is passed in because the header parser
  // needs it to know how many 4-bit reference indices follow.
  frame_decoder(const seq_flags& f, const std::vector<uint8_t>& bytes, int num_ref)
      : reader(bytes), dd((size_t)(f.width / 4) * (f.height / 4)) {
    std::memset(dd.data(), 0, dd.size() * sizeof(deblock_data_t));
    std::memset(&di, 0, sizeof(di));
    create_yuv_frame(&rec, f.width, f.height, 0, 0, 0, 0);
    for (int i = 0; i < 17; i++) {
      create_yuv_frame(&refs[i], f.width, f.height, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
      di.ref[i] = &refs[i];
    }
    di.rec = &rec;
    di.stream = reader.get();
    di.deblock_data = dd.data();
    di.width = f.width;
    di.height = f.height;
    di.max_num_ref = 4;
    di.max_delta_qp = f.max_delta_qp;
    di.frame_info.num_ref = num_ref;
    di.frame_info.decode_order_frame_num = 16;
    di.frame_info.display_frame_num = 8;
    rec.frame_num = 8;
  }
  ~frame_decoder() {
    close_yuv_frame(&rec);
    for (auto& r : refs) close_yuv_frame(&r);
  }
  test_reader reader;
  std::vector<deblock_data_t> dd;
  yuv_frame_t rec, refs[17];
  decoder_info_t di;
};

// Writes a random legal quadtree for every superblock, using the writer
// pieces the encoder uses. Block contexts are off and the leaves are skip
// blocks (first candidate) or intra blocks without residual; the side
// information is recorded as block decoding records it, since the skip
// candidates of later blocks depend on it.
struct frame_writer {
  frame_writer(const seq_flags& f, int frame_type, int frame_qp, int refs, unsigned seed)
      : flags(f), ft(frame_type), qp(frame_qp), num_ref(refs), rng(seed),
        dd((size_t)(f.width / 4) * (f.height / 4)) {
    std::memset(dd.data(), 0, dd.size() * sizeof(deblock_data_t));
  }

  // Superblocks go in raster order. The delta is drawn before the tree, even if the tree turns out
  // to be a 64x64 skip block that sends none. With m = 3, rng() % 7 - 3 gives -3 to 3.
  void frame() {
    frame_info_t fi;
    std::memset(&fi, 0, sizeof(fi));
    fi.frame_type = (frame_type_t)ft;
    fi.qp = (uint8_t)qp;
    fi.num_ref = num_ref;
    fi.num_intra_modes = 10;
    for (int r = 0; r < num_ref; r++) fi.ref_array[r] = r;
    header_bits = write_frame_header(w.get(), &fi);
    qpb = qp;
    for (int y = 0; y < flags.height; y += 64)
      for (int x = 0; x < flags.width; x += 64) {
        int m = flags.max_delta_qp;
        delta = m ? (int)(rng() % (2 * m + 1)) - m : 0;
        node(64, y, x);
      }
  }

  // Writes one quadtree node depth first. A node that starts outside the picture returns without
  // writing a bit. A leaf may cross the border only as a P skip block; otherwise the node is split
  // until its parts fit, which works out at 8x8 because the picture sizes used are multiples of 8.
  void node(int size, int ypos, int xpos) {
    if (ypos >= flags.height || xpos >= flags.width) return;
    int fits = ypos + size <= flags.height && xpos + size <= flags.width;
    block_context_t ctx;
    find_block_contexts(ypos, xpos, flags.height, flags.width, size, dd.data(), &ctx, 0);
    // 64x64 skip blocks have neighbour candidates except at the origin.
    const int skip_ok = size < 64 || (ypos == 0 && xpos == 0);
    // At 64x64, skip_ok holds only at the origin. Elsewhere a 64x64 node that fits is intra or
    // split, and one that crosses the border has to split.
    int split = size > 8 && (!fits ? (ft == I_FRAME || !skip_ok || rng() % 2) : rng() % 3 == 0);
    if (split) {
      int64_t start = get_bit_pos(w.get());
      write_split_code(w.get(), ft, fits, size, &ctx);
      // The delta follows the split code of the 64x64 node, once per superblock, and the nodes
      // below send none. It is relative to the frame QP, not to the previous superblock, hence qp
      // + delta and not qpb + delta.
      if (size == 64 && flags.max_delta_qp > 0) {
        write_delta_qp(w.get(), delta);
        qpb = qp + delta;
      }
      super_mode_bits += (int)(get_bit_pos(w.get()) - start);
      int h = size / 2;
      // The left column goes first: top left, bottom left, top right, bottom right. Contexts and
      // skip candidates are looked up in dd as earlier nodes left it, so another order would
      // change more than the order of the bits.
      node(h, ypos, xpos);
      node(h, ypos + h, xpos);
      node(h, ypos, xpos + h);
      node(h, ypos + h, xpos + h);
      return;
    }
    cbp_t cbp{0, 0, 0};
    write_data_t wd;
    std::memset(&wd, 0, sizeof(wd));
    wd.size = (uint8_t)size;
    wd.frame_type = ft;
    wd.num_ref = num_ref;
    wd.num_intra_modes = 10;
    wd.max_num_pb_part = 1;
    wd.max_num_tb_part = 1;
    wd.max_delta_qp = flags.max_delta_qp;
    wd.delta_qp = delta;
    wd.block_context = &ctx;
    wd.cbp = &cbp;
    wd.encode_rectangular_size = !fits;
    wd.mode = ft == I_FRAME ? MODE_INTRA
                            : (!fits || (skip_ok && rng() % 2) ? MODE_SKIP : MODE_INTRA);
    wd.intra_mode = MODE_DC;
    mvb_t cand[2];
    wd.num_skip_vec = get_mv_skip(ypos, xpos, flags.width, flags.height, size, dd.data(), cand);
    // Count the bits of the super-mode code and delta, then rewind:
    // write_block writes them itself.
    stream_pos_t pos;
    read_stream_pos(&pos, w.get());
    int64_t start = get_bit_pos(w.get());
    write_super_mode(w.get(), &wd);
    if (size == 64 && flags.max_delta_qp > 0 && wd.mode != MODE_SKIP) {
      write_delta_qp(w.get(), delta);
      qpb = qp + delta;
    }
    super_mode_bits += (int)(get_bit_pos(w.get()) - start);
    // Without this step back the stream would hold the mode code and the delta twice. qpb keeps
    // its new value; a 64x64 skip block does not touch it, so it stays at what the last superblock
    // with a delta set.
    write_stream_pos(w.get(), &pos);
    write_block(w.get(), &wd);
    record(size, ypos, xpos, wd.mode, wd.mode == MODE_SKIP ? cand[0] : mvb_t{0, 0, 0, 0, 0, 0, -1});
  }

  // Only the visible part is filled: a 64x64 block at x = 64 of a 72x40 picture covers 2 columns
  // by 10 rows of 4x4 entries. Unclipped writes would run into the next row of dd or past its end.
  // The recorded size is still 64.
  void record(int size, int ypos, int xpos, block_mode_t mode, const mvb_t& mvb) {
    int bw = std::min(size, flags.width - xpos), bh = std::min(size, flags.height - ypos);
    for (int m = 0; m < bh / 4; m++)
      for (int n = 0; n < bw / 4; n++) {
        deblock_data_t& d = dd[(ypos / 4 + m) * (flags.width / 4) + xpos / 4 + n];
        std::memset(&d, 0, sizeof(d));
        d.mode = mode;
        d.size = (uint8_t)size;
        d.mvb = mvb;
      }
  }

  seq_flags flags;
  int ft, qp, num_ref;
  std::mt19937 rng;
  std::vector<deblock_data_t> dd;
  test_writer w;
  int delta = 0, qpb = 0;
  int header_bits = 0, super_mode_bits = 0;
};

uint32_t block_bits(const bit_count_t& bc, int t) {
  return bc.skip_idx[t] + bc.mv[t] + bc.intra_mode[t] + bc.cbp[t] + bc.coeff_y[t] + bc.coeff_u[t] +
         bc.coeff_v[t];
}

// A frame header with 10 intra modes and num_ref zero entries, then more bits.
std::vector<uint8_t> frame_bits(int frame_type, int qp, const std::string& rest, int num_ref = 0) {
  test_writer w;
  putbits(1, frame_type, w.get());
  putbits(8, qp, w.get());
  putbits(4, 10, w.get());
  for (int r = 0; r < num_ref; r++) putbits(4, 0, w.get());
  // The header has 13 bits plus 4 per reference and so never ends on a byte boundary. The rest is
  // therefore joined as text, one character per bit, and packed into bytes only afterwards.
  std::string bits = w.bit_string() + rest;
  return test_reader::from_bits(bits)->data;
}

}  // namespace

TEST(FrameSyntax, HeaderFields) {
  frame_info_t fi;
  std::memset(&fi, 0, sizeof(fi));
  test_writer w;
  fi.frame_type = I_FRAME;
  fi.qp = 51;
  fi.num_intra_modes = 4;
  EXPECT_EQ(write_frame_header(w.get(), &fi), 13);  // first frame: no reference list
  fi.frame_type = B_FRAME;  // sent like a P frame
  fi.qp = 0;
  fi.num_intra_modes = 10;
  fi.num_ref = 1;
  fi.ref_array[0] = 15;
  EXPECT_EQ(write_frame_header(w.get(), &fi), 17);
  EXPECT_EQ(w.bit_string(), "0" "00110011" "0100" "1" "00000000" "1010" "1111");

  seq_flags f{64, 64, 0};
  frame_decoder d(f, w.bytes(), 0);
  read_frame_header(&d.di);
  EXPECT_EQ(d.di.frame_info.frame_type, 0);
  EXPECT_EQ(d.di.frame_info.qp, 51);
  EXPECT_EQ(d.di.frame_info.qpb, 51);
  EXPECT_EQ(d.di.frame_info.num_intra_modes, 4);
  // The second header starts at bit 13 of the same stream. num_ref has to be set before it is
  // parsed; left at 0, the index 1111 would stay unread and the count would be 13 instead of 17.
  d.di.frame_info.num_ref = 1;
  read_frame_header(&d.di);
  EXPECT_EQ(d.di.frame_info.frame_type, 1);
  EXPECT_EQ(d.di.frame_info.qp, 0);
  EXPECT_EQ(d.di.frame_info.num_intra_modes, 10);
  EXPECT_EQ(d.di.frame_info.ref_array[0], 15);
  EXPECT_EQ(d.di.bit_count.frame_header[0], 13u);
  EXPECT_EQ(d.di.bit_count.frame_header[1], 17u);
  EXPECT_EQ(d.di.bit_count.frame_type[0], 1u);
  EXPECT_EQ(d.di.bit_count.frame_type[1], 1u);
}

// Where the superblock QP delta sits, bit for bit; split codes, super-mode
// codes and deltas all go to the super_mode counter.
TEST(FrameSyntax, DeltaPlacement) {
  // In the second case the split code 01, the delta 011 and four 1-bit skip codes make 2 + 3 + 4 =
  // 9 super-mode bits. In the last, 1 split bit, 3 delta bits and four 0 flags make 8; of each
  // leaf's 1001 the first two bits are the intra mode, and the other two are in neither counter.
  struct {
    const char* what;
    int frame_type;
    const char* bits;  // after the header
    int qpb;
    uint32_t super_mode_bits, intra_mode_bits;
  } cases[] = {
      {"P: 64x64 skip block, no delta", 1, "1", 30, 1, 0},
      {"P: split node with delta -1, children without", 1, "01" "011" "1111", 29, 9, 0},
      {"I: unsplit superblock, delta 0, DC, nothing coded", 0, "0" "1" "10" "01", 30, 2, 2},
      {"I: split superblock, delta +1", 0, "1" "010" "0" "1001" "0" "1001" "0" "1001" "0" "1001",
       31, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seq_flags f{64, 64, 1};
    frame_decoder dec(f, frame_bits(c.frame_type, 30, c.bits, c.frame_type), c.frame_type);
    decode_frame(&dec.di);
    int header = c.frame_type ? 17 : 13;
    EXPECT_EQ(dec.reader.bits_read(), header + (int64_t)std::strlen(c.bits));
    EXPECT_EQ(dec.di.frame_info.qpb, c.qpb);
    EXPECT_EQ(dec.di.frame_info.qp, 30);
    EXPECT_EQ(dec.di.bit_count.super_mode[c.frame_type], c.super_mode_bits);
    EXPECT_EQ(dec.di.bit_count.intra_mode[c.frame_type], c.intra_mode_bits);
  }
}

// Random quadtrees over pictures with and without border superblocks.
TEST(FrameSyntax, RandomQuadtreesRoundTrip) {
  struct {
    int width, height, frame_type, max_delta_qp;
  } cases[] = {
      {64, 64, 0, 0},  {64, 64, 1, 2},   {72, 40, 0, 0},   {72, 40, 1, 0},
      {72, 40, 1, 3},  {200, 104, 0, 3}, {200, 104, 1, 1}, {176, 144, 1, 0},
  };
  for (const auto& c : cases) {
    for (unsigned seed = 1; seed <= 6; seed++) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " type " +
                   std::to_string(c.frame_type) + " seed " + std::to_string(seed));
      seq_flags f{c.width, c.height, c.max_delta_qp};
      int num_ref = c.frame_type ? 1 + seed % 4 : seed % 2;
      frame_writer fw(f, c.frame_type, 20 + seed, num_ref, seed);
      fw.frame();
      frame_decoder d(f, fw.w.bytes(), num_ref);
      decode_frame(&d.di);
      const bit_count_t& bc = d.di.bit_count;
      int t = c.frame_type;
      EXPECT_EQ(d.reader.bits_read(), fw.w.bits());
      EXPECT_EQ(bc.frame_header[t], (uint32_t)fw.header_bits);
      EXPECT_EQ(bc.super_mode[t], (uint32_t)fw.super_mode_bits);
      EXPECT_EQ(bc.frame_header[t] + bc.super_mode[t] + block_bits(bc, t), (uint32_t)fw.w.bits());
      // Every visible 8x8 unit belongs to exactly one block.
      EXPECT_EQ(bc.size[t][0] + bc.size[t][1] + bc.size[t][2] + bc.size[t][3],
                (uint32_t)(c.width / 8 * (c.height / 8)));
      EXPECT_EQ(d.di.frame_info.qpb, fw.qpb);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Damaged frames stop with one message naming the fault.
TEST(FrameSyntax, DamagedFramesStop) {
  struct {
    const char* what;
    int width, height, max_delta_qp, qp;
    const char* bits;
    const char* error;
  } cases[] = {
      {"frame QP 52", 64, 64, 0, 52, "0", "Frame QP above 51 in frame header."},
      {"I frame keeps a border node whole", 72, 40, 0, 30, "0",
       "Split flag 0 on a block crossing the picture border."},
      {"I frame splits an 8x8 node", 64, 64, 0, 30, "1111", "Split flag 1 on an 8x8 block."},
      {"superblock QP 52", 64, 64, 3, 50, "0" "001" "0", "Superblock QP outside 0 to 51."},
      {"superblock QP -1", 64, 64, 3, 1, "0" "001" "1", "Superblock QP outside 0 to 51."},
      {"delta of 60", 64, 64, 3, 30, "0" "000000" "00000110111" "0",
       "Superblock QP outside 0 to 51."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seq_flags f{c.width, c.height, c.max_delta_qp};
    frame_decoder d(f, frame_bits(0, c.qp, c.bits), 0);
    try {
      decode_frame(&d.di);
      ADD_FAILURE() << "no error";
    } catch (const fatal_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // The limits themselves are valid.
  for (int qp : {49, 2}) {
    seq_flags f{64, 64, 3};
    frame_decoder d(f, frame_bits(0, qp, qp == 49 ? "0" "001" "0" "10" "01" : "0" "001" "1" "10" "01"), 0);
    decode_frame(&d.di);
    EXPECT_EQ(d.di.frame_info.qpb, qp == 49 ? 51 : 0);
  }
}

// 72x40: both superblocks cross the bottom border, the right one also the
// right border; border nodes are skip blocks over their visible part or
// split, nodes outside the picture have no bits, and the 8x8 node at
// (32, 64) fits exactly.
TEST(FrameSyntax, BorderNodes72x40) {
  // size_units counts visible 8x8 units for block sizes 8, 16, 32 and 64. The left superblock
  // shows 8 * 5 = 40 units and the right one 1 * 5 = 5. In the second case the right one splits
  // (0), its 32x32 node at (0, 64) is a skip block with 4 visible units (1), the 32x32 and 16x16
  // nodes at (32, 64) split (0, 0), and the 8x8 node there is the last unit (1).
  struct {
    const char* what;
    const char* bits;
    uint32_t size_units[4];
  } cases[] = {
      {"both superblocks as border skip blocks", "1" "1", {0, 0, 0, 45}},
      {"right superblock split down to the 8x8 node", "1" "0" "1" "0" "0" "1", {1, 0, 4, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seq_flags f{72, 40, 0};
    frame_decoder d(f, frame_bits(1, 30, c.bits, 1), 1);
    decode_frame(&d.di);
    EXPECT_EQ(d.reader.bits_read(), 17 + (int64_t)std::strlen(c.bits));
    for (int s = 0; s < 4; s++) EXPECT_EQ(d.di.bit_count.size[1][s], c.size_units[s]) << s;
    EXPECT_EQ(d.di.bit_count.mode[1][MODE_SKIP], 45u);
  }
}
