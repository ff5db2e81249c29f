// The public API as an embedding program sees it: encode through the
// encoder context, decode the packets through the decoder context in
// chunks of any size, and get back exactly the encoder's reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/helper_seed.h"
#include "tools/clip_synth.h"
#include "vuro/decoder.h"
#include "vuro/encoder.h"
#include "vuro/segments.h"

using vuro::synth_clip;
using vuro::synth_clip_frame;

namespace {

// What encode() gathers from one encoder context, and what the tests hold the decoders to: stream
// goes into decode() or the segment decoder, and the pictures that come out must equal recon byte
// for byte. coding_display and bit_end run in parallel, one entry per coded frame, while recon is
// indexed by display number.
struct encoded_t {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // by display number
  std::vector<int> coding_display;          // display number of each frame in coding order
  std::vector<int64_t> bit_end;             // stream position after each frame, coding order
  // Taken from the encoder's stats after the end: pictures that were sent but got no frame in the
  // stream.
  int not_coded = 0;
};

// Copies row by row, so that padding between width and stride is left out and two pictures compare
// equal whatever their strides. The copy is also what lets a picture outlive the next call on its
// context.
std::vector<uint8_t> plane_bytes(const vuro_picture& p) {
  std::vector<uint8_t> out;
  for (int c = 0; c < 3; c++) {
    const int w = c ? p.width / 2 : p.width, h = c ? p.height / 2 : p.height;
    for (int y = 0; y < h; y++) out.insert(out.end(), p.planes[c] + y * p.strides[c], p.planes[c] + y * p.strides[c] + w);
  }
  return out;
}

// Points into clip without copying, so clip must outlive the picture. Frames are packed Y, U, V:
// at 16x16 a frame is 384 bytes, with U at offset 256 and V at 320. library_owned stays zero,
// which marks the planes as the caller's.
vuro_picture frame_picture(const std::vector<uint8_t>& clip, int w, int h, int k) {
  const size_t fs = (size_t)w * h * 3 / 2;
  const uint8_t* base = clip.data() + fs * (size_t)k;
  vuro_picture p{};
  p.planes[0] = base;
  p.planes[1] = base + (size_t)w * h;
  p.planes[2] = base + (size_t)w * h * 5 / 4;
  p.strides[0] = w;
  p.strides[1] = p.strides[2] = w / 2;
  p.width = w;
  p.height = h;
  return p;
}

// Options are applied over the defaults, after the size. A refused option is reported as a test
// failure, but the settings are still returned with the others applied.
vuro_encoder_settings settings_for(int w, int h, const std::vector<std::pair<const char*, const char*>>& opts) {
  vuro_encoder_settings s;
  vuro_encoder_default_settings(&s);
  s.width = (unsigned)w;
  s.height = (unsigned)h;
  for (const auto& o : opts) EXPECT_EQ(vuro_encoder_settings_set(&s, o.first, o.second), VURO_OK) << o.first;
  return s;
}

// Sends the pictures one at a time and drains all ready packets after each send, then ends the
// input and drains what was held back. When the context does not open, the result is empty, which
// is why callers first assert that recon is not.
encoded_t encode(const vuro_encoder_settings& s, const std::vector<uint8_t>& clip, int frames) {
  encoded_t r;
  vuro_encoder* enc = nullptr;
  char msg[256];
  EXPECT_EQ(vuro_encoder_open(&enc, &s, msg, sizeof msg), VURO_OK) << msg;
  if (!enc) return r;
  // Frames arrive in coding order (0 4 2 1 3 in groups of 4), so every slot has to exist before
  // the first packet is stored by its display number.
  r.recon.resize((size_t)frames);
  auto drain = [&] {
    vuro_packet pk;
    int rc;
    while ((rc = vuro_encoder_receive_packet(enc, &pk)) == VURO_OK) {
      r.stream.insert(r.stream.end(), pk.data, pk.data + pk.size);
      // The bytes of such a packet belong to the stream, but it has no display number or
      // reconstruction to record.
      if (pk.frame_type == VURO_FRAME_NONE) continue;
      r.coding_display.push_back((int)pk.display_num);
      // pk.bits counts the frame alone, so the first one is added to the 46 bits of the sequence
      // header: frames of 1000 and 200 bits end at 1046 and 1246.
      r.bit_end.push_back((r.bit_end.empty() ? 46 : r.bit_end.back()) + pk.bits);
      r.recon[(size_t)pk.display_num] = plane_bytes(pk.recon);
    }
    EXPECT_TRUE(rc == VURO_ERROR_AGAIN || rc == VURO_ERROR_EOF) << vuro_encoder_last_error(enc);
  };
  for (int k = 0; k < frames; k++) {
    vuro_picture p = frame_picture(clip, (int)s.width, (int)s.height, k);
    EXPECT_EQ(vuro_encoder_send_picture(enc, &p), VURO_OK);
    drain();
  }
  // A null picture ends the input. Without it the encoder would keep waiting for more pictures and
  // the final bytes would never come.
  EXPECT_EQ(vuro_encoder_send_picture(enc, nullptr), VURO_OK);
  drain();
  vuro_encoder_stats st;
  vuro_encoder_get_stats(enc, &st);
  r.not_coded = st.frames_not_coded;
  // Drops the slots of pictures that were not coded. These are the last in display order, so
  // cutting the tail is enough: of 11 pictures in groups of 4, 9 are coded and slots 0 to 8 stay.
  r.recon.resize(r.coding_display.size());
  vuro_encoder_close(&enc);
  EXPECT_EQ(enc, nullptr);
  return r;
}

struct decoded_t {
  int rc = 0;  // the code that ended the decode
  std::string error;
  std::vector<std::vector<uint8_t>> pictures;
  // Plain integer vectors rather than the records themselves, so that whole decodes can be
  // compared with ==.
  std::vector<std::vector<int64_t>> infos;  // the frame records' fields, coding order
};

// Decodes stream sent in chunks whose sizes come from next_chunk (0: the rest).
template <typename Chunks>
decoded_t decode(const std::vector<uint8_t>& stream, Chunks next_chunk, unsigned cpu_mask = VURO_CPU_ALL,
                 uint64_t memory_limit = 0, int threads = 1) {
  // The decode goes on only while the decoder asks for more input. The first other code, end or
  // error, stops the sending and becomes the result, so bytes after a reported fault may never be
  // sent.
  decoded_t r;
  vuro_decoder_settings s;
  vuro_decoder_default_settings(&s);
  s.cpu_mask = cpu_mask;
  s.memory_limit = memory_limit;
  s.threads = threads;
  vuro_decoder* dec = nullptr;
  EXPECT_EQ(vuro_decoder_open(&dec, &s), VURO_OK);
  // Takes the pictures first and then the frame records, and returns the code that ended the
  // pictures. The code that ends the records is dropped, since it does not decide whether to go
  // on.
  auto drain = [&] {
    vuro_picture pic;
    int rc;
    while ((rc = vuro_decoder_receive_picture(dec, &pic)) == VURO_OK) {
      // The number must equal the count so far, which rules out gaps, repeats and pictures out of
      // display order.
      EXPECT_EQ(pic.display_num, (int64_t)r.pictures.size());
      r.pictures.push_back(plane_bytes(pic));
    }
    vuro_frame_info fi;
    while (vuro_decoder_receive_frame_info(dec, &fi) == VURO_OK)
      r.infos.push_back({fi.coding_num, fi.display_num, fi.frame_type, fi.qp, fi.bit_end, fi.bits});
    return rc;
  };
  size_t pos = 0;
  int rc = VURO_ERROR_AGAIN;
  while (pos < stream.size() && rc == VURO_ERROR_AGAIN) {
    size_t n = next_chunk();
    // Zero stands for the whole remainder, and a chunk larger than what is left is cut to it, so
    // next_chunk needs no knowledge of the stream's size.
    if (n == 0 || n > stream.size() - pos) n = stream.size() - pos;
    EXPECT_EQ(vuro_decoder_send_data(dec, stream.data() + pos, n), VURO_OK);
    pos += n;
    rc = drain();
  }
  // Only a decoder still asking for input is told that the stream is over. The drain after it
  // brings out the pictures held back for reordering and the closing code.
  if (rc == VURO_ERROR_AGAIN) {
    vuro_decoder_send_end(dec);
    rc = drain();
  }
  r.rc = rc;
  // The text is copied while the context is still open. After a clean end it stays empty, so error
  // texts can be compared between runs too.
  if (rc != VURO_ERROR_EOF) r.error = vuro_decoder_last_error(dec);
  vuro_decoder_close(&dec);
  EXPECT_EQ(dec, nullptr);
  return r;
}

decoded_t decode_whole(const std::vector<uint8_t>& stream, unsigned cpu_mask = VURO_CPU_ALL) {
  return decode(stream, [] { return (size_t)0; }, cpu_mask);
}

}  // namespace

// The encoder's reconstruction is the reference for each way of decoding: in one piece, byte by
// byte, in random chunks, and with the plain kernels. In the groups of 4, the last two of the 11
// pictures are not coded, so both sides hold 9.
TEST(Api, ChunkedDecodeEqualsTheReconstruction) {
  const int W = 72, H = 40, N = 11;
  const std::vector<uint8_t> clip = synth_clip(W, H, N, 5);
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> opts;
  } cases[] = {
      {"defaults", {{"qp", "30"}}},
      {"groups of 4, tools",
       {{"-num_reorder_pics", "3"}, {"-max_num_ref", "2"}, {"-enable_bipred", "1"}, {"-enable_pb_split", "1"},
        {"-enable_tb_split", "1"}, {"-use_block_contexts", "1"}, {"-max_delta_qp", "1"}}},
  };
  const uint32_t seed = test_seed("Api.ChunkedDecodeEqualsTheReconstruction");
  for (const auto& c : cases) {
    encoded_t e = encode(settings_for(W, H, c.opts), clip, N);
    ASSERT_FALSE(e.recon.empty()) << c.name;
    decoded_t whole = decode_whole(e.stream);
    ASSERT_EQ(whole.rc, VURO_ERROR_EOF) << c.name << ": " << whole.error;
    EXPECT_EQ(whole.pictures, e.recon) << c.name;

    decoded_t bytes = decode(e.stream, [] { return (size_t)1; });
    EXPECT_EQ(bytes.rc, VURO_ERROR_EOF) << c.name << ": " << bytes.error;
    EXPECT_EQ(bytes.pictures, e.recon) << c.name << ": one-byte chunks";

    // Seeded anew for each case, so that the chunk sizes of a case do not depend on the cases run
    // before it.
    std::mt19937 rng(seed);
    // Sizes run from 1 to 700. The 1 added matters, as a zero would send all the rest at once.
    decoded_t random = decode(e.stream, [&] { return (size_t)(1 + rng() % 700); });
    EXPECT_EQ(random.rc, VURO_ERROR_EOF) << c.name << ": " << random.error;
    EXPECT_EQ(random.pictures, e.recon) << c.name << ": random chunks, seed " << seed;

    EXPECT_EQ(decode_whole(e.stream, VURO_CPU_NONE).pictures, e.recon) << c.name << ": plain kernels";
  }
}

// The frame threads give what one thread gives, picture for picture and
// record for record: for each kind of stream, intact and damaged (a cut, a
// run of bad bytes), whole and (at 3 threads) in random chunks.
TEST(Api, ThreadsGiveTheSameOutput) {
  const struct {
    const char* name;
    int w, h, frames;
    std::vector<std::pair<const char*, const char*>> opts;
    int pan = 0;  // picture moving up this many lines a frame, about (0: the synthetic clip)
  } cases[] = {
      {"tools off", 136, 136, 5, {{"-deblocking", "0"}, {"-clpf", "0"}}},
      {"every tool", 136, 136, 7,
       {{"-num_reorder_pics", "3"}, {"-max_num_ref", "4"}, {"-enable_bipred", "1"}, {"-enable_pb_split", "1"},
        {"-enable_tb_split", "1"}, {"-use_block_contexts", "1"}, {"-max_delta_qp", "1"}, {"-qp", "26"},
        {"-encoder_speed", "4"}}},
      {"groups of 8", 72, 200, 9, {{"-num_reorder_pics", "7"}, {"-max_num_ref", "2"}}},
      {"intra only", 136, 136, 3, {{"-intra_period", "1"}, {"-qp", "22"}}},
      {"odd size", 200, 72, 6, {{"-max_num_ref", "3"}, {"-qp", "20"}}},
      {"below a superblock", 40, 24, 6, {{"-num_reorder_pics", "1"}, {"-max_num_ref", "2"}}},
      // Vectors reaching just below the lines of the next superblock row
      // that a reference gives before the row is finished.
      {"vertical pan", 136, 200, 8, {{"-me_predict", "1"}, {"-clpf", "0"}}, 58},
      {"vertical pan, low-pass filter", 136, 200, 9, {{"-me_predict", "1"}}, 60},
      // More rows than workers at 2, 3 and 8 threads, fewer at 16, and
      // frames enough for the bands' edges to go there and back.
      {"tall pan", 72, 584, 16, {{"-me_predict", "1"}, {"-max_num_ref", "2"}}, 30},
  };
  const uint32_t seed = test_seed("Api.ThreadsGiveTheSameOutput");
  for (const auto& c : cases) {
    std::vector<uint8_t> clip = synth_clip(c.w, c.h, c.frames, 4);
    if (c.pan) {
      // Frame t is rows from t x pan on (give or take a line) of one tall picture.
      std::vector<uint8_t> tall;
      const int th = c.h + (c.pan + 2) * c.frames;
      synth_clip_frame(tall, c.w, th, 0, 4);
      clip.clear();
      for (int t = 0, top = 0; t < c.frames; t++, top += c.pan + (t % 3) - 1) {
        // Rounded down to an even line, so that the chroma rows at half of it belong to the same
        // place. Tops of 0, 58 and 117 give luma starts of 0, 58 and 116 and chroma starts of 0,
        // 29 and 58.
        const int r0 = top & ~1;
        for (int r = 0; r < c.h; r++) clip.insert(clip.end(), &tall[(size_t)(r0 + r) * c.w], &tall[(size_t)(r0 + r) * c.w] + c.w);
        for (int p = 0; p < 2; p++) {
          // The chroma planes lie behind all th luma rows of the tall picture, not behind the c.h
          // rows of one frame.
          const uint8_t* plane = tall.data() + (size_t)c.w * th + (size_t)p * (c.w / 2) * (th / 2);
          for (int r = 0; r < c.h / 2; r++)
            clip.insert(clip.end(), plane + (size_t)(r0 / 2 + r) * (c.w / 2), plane + (size_t)(r0 / 2 + r) * (c.w / 2) + c.w / 2);
        }
      }
    }
    encoded_t e = encode(settings_for(c.w, c.h, c.opts), clip, c.frames);
    ASSERT_FALSE(e.recon.empty()) << c.name;
    std::vector<uint8_t> cut(e.stream.begin(), e.stream.begin() + (ptrdiff_t)(e.stream.size() * 3 / 4));
    std::vector<uint8_t> bad = e.stream;
    // XOR with a nonzero value is sure to change each of the six bytes, where storing a fixed
    // value could leave some as they were.
    for (size_t i = bad.size() / 2; i < bad.size() / 2 + 6; i++) bad[i] ^= 0x5a;
    const struct {
      const char* name;
      const std::vector<uint8_t>& stream;
    } streams[] = {{"intact", e.stream}, {"cut", cut}, {"damaged", bad}};
    for (const auto& st : streams) {
      // One thread sets the standard. For the cut and the damaged stream it is the only one, since
      // the number of pictures and the error text are not known beforehand.
      const decoded_t one = decode_whole(st.stream);
      // The streams are held by reference, so comparing addresses picks out the intact one. Only
      // that one must decode to the end and match the encoder.
      if (&st.stream == &e.stream) {
        ASSERT_EQ(one.rc, VURO_ERROR_EOF) << c.name << ": " << one.error;
        EXPECT_EQ(one.pictures, e.recon) << c.name;
      }
      std::mt19937 rng(seed);
      const decoded_t chunked = decode(st.stream, [&] { return (size_t)(1 + rng() % 300); }, VURO_CPU_ALL, 0, 3);
      for (int threads : {2, 3, 8, 16}) {
        const decoded_t whole = decode(st.stream, [] { return (size_t)0; }, VURO_CPU_ALL, 0, threads);
        for (const decoded_t* d : {&whole, &chunked}) {
          // The chunked decode was made once, with 3 threads, so it is compared in that round
          // alone.
          if (d == &chunked && threads != 3) continue;
          const char* how = d == &whole ? "whole" : "chunks";
          EXPECT_EQ(d->rc, one.rc) << c.name << ", " << st.name << ", " << threads << " threads, " << how;
          EXPECT_EQ(d->error, one.error) << c.name << ", " << st.name << ", " << threads << " threads, " << how;
          EXPECT_EQ(d->pictures, one.pictures) << c.name << ", " << st.name << ", " << threads << " threads, " << how;
          EXPECT_EQ(d->infos, one.infos) << c.name << ", " << st.name << ", " << threads << " threads, " << how
                                         << ", seed " << seed;
        }
      }
    }
  }
}

TEST(Api, StreamLayout) {
  const int W = 16, H = 16;
  const std::vector<uint8_t> clip = synth_clip(W, H, 9, 2);
  vuro_encoder_settings s = settings_for(W, H, {{"num_reorder_pics", "3"}, {"max_num_ref", "2"}});
  vuro_encoder* enc = nullptr;
  ASSERT_EQ(vuro_encoder_open(&enc, &s, nullptr, 0), VURO_OK);
  const uint8_t* data;
  size_t size;
  int bits;
  ASSERT_EQ(vuro_encoder_sequence_header(enc, &data, &size, &bits), VURO_OK);
  EXPECT_EQ(bits, 46);
  // 46 bits fill five bytes and six bits of a sixth.
  ASSERT_EQ(size, 6u);
  const std::vector<uint8_t> header(data, data + size);
  EXPECT_EQ(header[0], 0);  // width 16 in 16 bits
  EXPECT_EQ(header[1], 16);
  vuro_encoder_close(&enc);

  // 9 pictures in groups of 4: all coded, in coding order 0 4 2 1 3 8 6 5 7.
  encoded_t e = encode(s, clip, 9);
  EXPECT_EQ(e.coding_display, (std::vector<int>{0, 4, 2, 1, 3, 8, 6, 5, 7}));
  EXPECT_EQ(e.not_coded, 0);
  // The sixth byte is left out: its last two bits are not part of the header and in the stream
  // already hold what follows it.
  EXPECT_EQ(std::vector<uint8_t>(e.stream.begin(), e.stream.begin() + 5),
            std::vector<uint8_t>(header.begin(), header.begin() + 5));
  // 11 pictures: the two after the last anchor cannot be coded.
  EXPECT_EQ(encode(s, synth_clip(W, H, 11, 2), 11).not_coded, 2);
}

TEST(Api, SettingsByName) {
  vuro_encoder_settings s;
  vuro_encoder_default_settings(&s);
  EXPECT_EQ(s.qp, 32u);
  EXPECT_EQ(s.deblocking, 1);
  EXPECT_EQ(vuro_encoder_settings_set(&s, "qp", "27"), VURO_OK);
  EXPECT_EQ(vuro_encoder_settings_set(&s, "-mqpB", "1.25"), VURO_OK);
  EXPECT_EQ(s.qp, 27u);
  // 1.25 has an exact binary form, so comparing the float for equality is sound.
  EXPECT_EQ(s.mqpB, 1.25f);
  EXPECT_EQ(vuro_encoder_settings_set(&s, "no_such_option", "1"), VURO_ERROR_INVALID_ARG);
  EXPECT_EQ(vuro_encoder_settings_set(&s, "-if", "a.yuv"), VURO_ERROR_INVALID_ARG);  // a program option
  EXPECT_EQ(vuro_encoder_settings_set(nullptr, "qp", "1"), VURO_ERROR_INVALID_ARG);

  // The table lists every option with its default.
  const char *name, *def, *meaning;
  int n = 0;
  bool saw_qp = false;
  // The table gives no count. It is walked by index until a call returns something other than
  // VURO_OK.
  while (vuro_encoder_option(n, &name, &def, &meaning) == VURO_OK) {
    saw_qp |= std::strcmp(name, "-qp") == 0 && std::strcmp(def, "32") == 0;
    n++;
  }
  EXPECT_TRUE(saw_qp);
  // A lower bound, so options can be added without touching the test.
  EXPECT_GE(n, 28);
  EXPECT_STRNE(vuro_strerror(VURO_ERROR_NOMEM), vuro_strerror(VURO_ERROR_INVALID_DATA));
  EXPECT_STREQ(vuro_version(), VURO_VERSION_STRING);
}

TEST(Api, ErrorsComeBackAsCodes) {
  // Bad settings: no context, a message.
  struct bad_t {
    const char* name;
    const char* value;
    const char* message_part;
  } bad[] = {
      {"-width", "20", "multiple of 8"},
      {"-num_reorder_pics", "3", "More than one reference frame"},
      {"-qp", "60", "qp"},
      {"-width", "65528", "decoder would refuse"},
  };
  for (const bad_t& b : bad) {
    vuro_encoder_settings s = settings_for(64, 64, {});
    // Applies to both -width cases. A width of 20 still fails as no multiple of 8, while 65528 is
    // 8 x 8191 and passes that rule, so the sheer size of the picture is what gets refused.
    if (!std::strcmp(b.name, "-width")) s.height = 65528;
    ASSERT_EQ(vuro_encoder_settings_set(&s, b.name, b.value), VURO_OK);
    // Starts as a non-null pointer that is never followed, so the null check below proves that a
    // failed open clears it.
    vuro_encoder* enc = reinterpret_cast<vuro_encoder*>(&s);
    char msg[256] = "";
    EXPECT_EQ(vuro_encoder_open(&enc, &s, msg, sizeof msg), VURO_ERROR_INVALID_ARG) << b.name;
    EXPECT_EQ(enc, nullptr);
    EXPECT_NE(std::string(msg).find(b.message_part), std::string::npos) << msg;
  }

  // Calls out of order and pictures of the wrong size.
  vuro_encoder_settings s = settings_for(16, 16, {});
  vuro_encoder* enc = nullptr;
  ASSERT_EQ(vuro_encoder_open(&enc, &s, nullptr, 0), VURO_OK);
  const std::vector<uint8_t> small = synth_clip(8, 8, 1, 1);
  vuro_picture p = frame_picture(small, 8, 8, 0);
  // The refused picture leaves nothing behind: no packet is ready after it, and once the input
  // ends only the final bytes come out.
  EXPECT_EQ(vuro_encoder_send_picture(enc, &p), VURO_ERROR_INVALID_ARG);
  EXPECT_NE(std::string(vuro_encoder_last_error(enc)), "");
  vuro_packet pk;
  EXPECT_EQ(vuro_encoder_receive_packet(enc, &pk), VURO_ERROR_AGAIN);
  EXPECT_EQ(vuro_encoder_send_picture(enc, nullptr), VURO_OK);
  EXPECT_EQ(vuro_encoder_send_picture(enc, nullptr), VURO_ERROR_STATE);
  EXPECT_EQ(vuro_encoder_receive_packet(enc, &pk), VURO_OK);  // the final bytes
  EXPECT_EQ(pk.frame_type, VURO_FRAME_NONE);
  EXPECT_EQ(vuro_encoder_receive_packet(enc, &pk), VURO_ERROR_EOF);
  vuro_encoder_close(&enc);
  vuro_encoder_close(&enc);  // a closed (null) context is fine

  // Damaged streams: the pictures wholly before the fault, then the error
  // code (in coding order = display order here).
  const std::vector<uint8_t> clip = synth_clip(64, 64, 6, 3);
  encoded_t e = encode(settings_for(64, 64, {}), clip, 6);
  std::vector<uint8_t> damaged = e.stream;
  const size_t from = damaged.size() / 2;
  for (size_t i = from; i < damaged.size(); i++) damaged[i] = 0xff;
  // Counts the frames that end at or before the first damaged bit. With damage from byte 100,
  // which is bit 800, and frames ending at 300, 790 and 1100, two are intact.
  size_t intact = 0;
  while (intact < e.bit_end.size() && e.bit_end[intact] <= (int64_t)from * 8) intact++;
  decoded_t d = decode_whole(damaged);
  EXPECT_EQ(d.rc, VURO_ERROR_INVALID_DATA);
  EXPECT_FALSE(d.error.empty());
  ASSERT_LT(d.pictures.size(), e.recon.size());
  // More than the intact pictures may come out, because damage inside a frame need not be noticed
  // at once. Only the intact ones are compared.
  ASSERT_GE(d.pictures.size(), intact);
  for (size_t i = 0; i < intact; i++) EXPECT_EQ(d.pictures[i], e.recon[i]) << i;
  std::vector<uint8_t> garbage(40, 0xa5);
  EXPECT_EQ(decode_whole(garbage).rc, VURO_ERROR_INVALID_DATA);

  // Bad decoder settings fail at open, for the plain and the segment decoder.
  const struct {
    int threads, block_info;
  } bad_dec[] = {{-1, 0}, {0, -1}, {0, 2}};
  for (const auto& b : bad_dec) {
    vuro_decoder_settings ds;
    vuro_decoder_default_settings(&ds);
    ds.threads = b.threads;
    ds.block_info = b.block_info;
    vuro_decoder* dec = nullptr;
    EXPECT_EQ(vuro_decoder_open(&dec, &ds), VURO_ERROR_INVALID_ARG);
    EXPECT_EQ(dec, nullptr);
    vuro_segment_decoder* seg = nullptr;
    EXPECT_EQ(vuro_segment_decoder_open(&seg, &ds), VURO_ERROR_INVALID_ARG);
    EXPECT_EQ(seg, nullptr);
  }

  // Out of memory, simulated by the context's limit.
  decoded_t limited = decode(e.stream, [] { return (size_t)0; }, VURO_CPU_ALL, 100000);
  // decode() expects the open and each send to succeed, so the limit has to show as the code that
  // ends the receiving.
  EXPECT_EQ(limited.rc, VURO_ERROR_NOMEM);
  EXPECT_TRUE(limited.pictures.empty());
}

TEST(Api, ContextsOnThreadsDoNotMeet) {
  // Two encoders and two decoders at once, with other settings and CPU
  // masks, give what each gives alone.
  const int W = 64, H = 48, N = 7;
  const std::vector<uint8_t> clip = synth_clip(W, H, N, 9);
  vuro_encoder_settings a = settings_for(W, H, {{"qp", "24"}});
  vuro_encoder_settings b = settings_for(W, H, {{"num_reorder_pics", "1"}, {"max_num_ref", "2"}, {"rdoq", "1"}});
  b.cpu_mask = VURO_CPU_NONE;
  const encoded_t alone_a = encode(a, clip, N), alone_b = encode(b, clip, N);
  // Made one after the other, before any thread starts, as the reference for both rounds.
  const decoded_t dec_a = decode_whole(alone_a.stream), dec_b = decode_whole(alone_b.stream, VURO_CPU_NONE);
  for (int round = 0; round < 2; round++) {
    // Each thread writes one of these and shares only data that nobody changes, so joining before
    // the comparison is all the synchronisation needed.
    encoded_t ea, eb;
    decoded_t da, db;
    std::thread t1([&] { ea = encode(a, clip, N); });
    std::thread t2([&] { eb = encode(b, clip, N); });
    // The CPU masks are the reverse of those in the reference decodes, so the results agree only
    // if the plain and the vector kernels do as well.
    std::thread t3([&] { da = decode_whole(alone_a.stream, VURO_CPU_NONE); });
    std::thread t4([&] { db = decode_whole(alone_b.stream); });
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    EXPECT_EQ(ea.stream, alone_a.stream);
    EXPECT_EQ(eb.stream, alone_b.stream);
    EXPECT_EQ(da.pictures, dec_a.pictures);
    EXPECT_EQ(db.pictures, dec_b.pictures);
  }
  EXPECT_EQ(dec_a.pictures, alone_a.recon);
  EXPECT_EQ(dec_b.pictures, alone_b.recon);
}

// Segments (independent streams) decode as one video: the pictures of all
// segments in display order, numbered on, whether each segment is drained
// before the next is sent or all are sent first, in chunks of any size;
// a segment that decodes to another count than said, or to nothing, fails
// with a message naming it.
TEST(Api, SegmentsDecodeAsOneVideo) {
  const int W = 72, H = 40;
  const std::vector<uint8_t> clip = synth_clip(W, H, 11, 7);
  const size_t fs = (size_t)W * H * 3 / 2;
  auto slice = [&](int first, int count) {
    return std::vector<uint8_t>(clip.begin() + (ptrdiff_t)(fs * first), clip.begin() + (ptrdiff_t)(fs * (first + count)));
  };
  // Groups of four, then a low-delay tail: what a segmented encode makes.
  const encoded_t segs[] = {
      encode(settings_for(W, H, {{"-num_reorder_pics", "3"}, {"-max_num_ref", "2"}}), slice(0, 5), 5),
      encode(settings_for(W, H, {{"qp", "36"}}), slice(5, 6), 6)};
  std::vector<std::vector<uint8_t>> want = segs[0].recon;
  want.insert(want.end(), segs[1].recon.begin(), segs[1].recon.end());
  // Five pictures make one full group after the first (0 4 2 1 3) and the low-delay tail codes all
  // six, so none may be missing.
  ASSERT_EQ(want.size(), 11u);

  const uint32_t seed = test_seed("Api.SegmentsDecodeAsOneVideo");
  // Shared by both passes, which therefore cut the streams differently. Repeating a failure of the
  // second pass needs the first one run as well.
  std::mt19937 rng(seed);
  for (bool drain_each : {true, false}) {
    vuro_segment_decoder* d = nullptr;
    ASSERT_EQ(vuro_segment_decoder_open(&d, nullptr), VURO_OK);
    std::vector<std::vector<uint8_t>> got;
    std::vector<int> from;
    auto drain = [&] {
      vuro_picture pic;
      int rc;
      while ((rc = vuro_segment_decoder_receive_picture(d, &pic)) == VURO_OK) {
        EXPECT_EQ(pic.display_num, (int64_t)got.size());
        got.push_back(plane_bytes(pic));
        // Asked right after the picture is received, because the answer is for the last picture
        // only.
        from.push_back(vuro_segment_decoder_segment(d));
      }
      return rc;
    };
    for (const encoded_t& s : segs) {
      for (size_t pos = 0; pos < s.stream.size();) {
        const size_t n = std::min(s.stream.size() - pos, (size_t)(1 + rng() % 500));
        ASSERT_EQ(vuro_segment_decoder_send_data(d, s.stream.data() + pos, n), VURO_OK);
        pos += n;
      }
      ASSERT_EQ(vuro_segment_decoder_end_segment(d, (int64_t)s.recon.size()), VURO_OK);
      if (drain_each) {
        // Even with a segment complete and drained the decoder asks for more, since another may
        // follow. Only send_end turns this into VURO_ERROR_EOF.
        EXPECT_EQ(drain(), VURO_ERROR_AGAIN);
      }
    }
    ASSERT_EQ(vuro_segment_decoder_send_end(d), VURO_OK);
    EXPECT_EQ(drain(), VURO_ERROR_EOF) << vuro_segment_decoder_last_error(d);
    EXPECT_EQ(got, want) << "drain each " << drain_each << ", seed " << seed;
    EXPECT_EQ(from, std::vector<int>({0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(vuro_segment_decoder_send_data(d, segs[0].stream.data(), 1), VURO_ERROR_STATE);
    vuro_segment_decoder_close(&d);
    EXPECT_EQ(d, nullptr);
  }

  const struct {
    const char* name;
    int64_t second_count;  // what the second segment is said to hold
    bool second_empty;
    const char* message;
  } faults[] = {
      {"one too many", 5, false, "segment 1: more pictures than the 5 expected"},
      {"one too few", 7, false, "segment 1: decoded to 6 pictures, expected 7"},
      {"no bytes", -1, true, "segment 1: "},
  };
  for (const auto& f : faults) {
    vuro_segment_decoder* d = nullptr;
    ASSERT_EQ(vuro_segment_decoder_open(&d, nullptr), VURO_OK);
    vuro_segment_decoder_send_data(d, segs[0].stream.data(), segs[0].stream.size());
    vuro_segment_decoder_end_segment(d, 5);
    if (!f.second_empty) vuro_segment_decoder_send_data(d, segs[1].stream.data(), segs[1].stream.size());
    // The second stream holds 6 pictures, so counts of 5 and 7 miss it by one each way. A count of
    // -1 takes any number but zero, which is how the segment without data fails.
    vuro_segment_decoder_end_segment(d, f.second_count);
    vuro_segment_decoder_send_end(d);
    vuro_picture pic;
    int rc, n = 0;
    while ((rc = vuro_segment_decoder_receive_picture(d, &pic)) == VURO_OK) n++;
    EXPECT_EQ(rc, VURO_ERROR_INVALID_DATA) << f.name;
    // The first segment's 5 pictures must all arrive. How many of the second come out before its
    // fault is left open.
    EXPECT_GE(n, 5) << f.name << ": the pictures before the fault come out";
    EXPECT_NE(std::string(vuro_segment_decoder_last_error(d)).find(f.message), std::string::npos)
        << f.name << ": " << vuro_segment_decoder_last_error(d);
    // The error stays: asking again gives the same code, not the end of the stream or a request
    // for more data.
    EXPECT_EQ(vuro_segment_decoder_receive_picture(d, &pic), VURO_ERROR_INVALID_DATA) << f.name;
    vuro_segment_decoder_close(&d);
  }
  vuro_segment_decoder* d = nullptr;
  ASSERT_EQ(vuro_segment_decoder_open(&d, nullptr), VURO_OK);
  // A count must be at least one, or -1 for any number, so zero is refused at the call itself
  // rather than when pictures are received.
  EXPECT_EQ(vuro_segment_decoder_end_segment(d, 0), VURO_ERROR_INVALID_ARG);
  vuro_segment_decoder_close(&d);
}
