#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/common_block.h"
#include "common/frame_order.h"
#include "common/sequence_header.h"
#include "dec/getbits.h"
#include "dec/getvlc.h"
#include "dec/read_sequence_header.h"
#include "enc/putbits.h"
#include "tools/stream_file.h"
#include "enc/putvlc.h"
#include "enc/write_sequence_header.h"

using namespace vuro;

namespace {

// The bits written so far as a string of 0 and 1.
std::string bit_string(const stream_t& s) {
  // stream_bytes gives whole bytes, so a stream that ends inside a byte comes back with padding.
  // All bits are expanded first, most significant first, and the string is then cut: after 3
  // written bits there are 8 characters, of which 3 stay.
  std::vector<uint8_t> bytes = stream_bytes(&s);
  std::string out;
  for (uint8_t b : bytes)
    for (int i = 7; i >= 0; i--) out += (char)('0' + ((b >> i) & 1));
  out.resize((size_t)get_bit_pos(&s));
  return out;
}

// Runs f and turns the outcome into a string, so one comparison covers both throwing and
// returning. Only fatal_error is caught; another exception type passes through and fails the test
// by itself.
template <typename F>
std::string fatal_message(F&& f) {
  try {
    f();
  } catch (const fatal_error& e) {
    return e.what();
  }
  return "(no error)";
}

// A reader over a private copy of bytes.
struct mem_reader {
  // Members are initialised in declaration order, so bytes must stay declared before src: src
  // takes its pointer and size from the vector after the move. The parameter b is empty by then
  // and must not be used.
  explicit mem_reader(std::vector<uint8_t> b) : bytes(std::move(b)), src(bytes.data(), bytes.size()) {
    initbits_dec(&src, &s);
  }
  std::vector<uint8_t> bytes;
  memory_source src;
  stream_dec_t s;
};

// Code numbers to try for one family. Families 8, 12 and 13 have finite alphabets of 3, 5 and 7
// values and are listed in full; the others get a dense low range plus samples around the powers
// of two, where code lengths are likely to change.
std::vector<uint32_t> code_numbers(int family) {
  switch (family) {
    case 8: return {0, 1, 2};
    case 12: return {0, 1, 2, 3, 4};
    case 13: return {0, 1, 2, 3, 4, 5, 6};
    default: break;
  }
  std::vector<uint32_t> v;
  for (uint32_t c = 0; c < 300; c++) v.push_back(c);
  // Families whose length grows linearly with the code number stay small.
  bool linear = family == 6 || family == 7 || family == 9 || family == 11;
  // The cap keeps the streams short. With 100000 the samples around 65536 stay in, up to 65633,
  // while those from 131071 on are dropped.
  uint32_t top = linear ? 100000u : 0xffffffffu;
  // Starts at 2^9 because 0 to 299 are already in the list. For b = 9 the samples are 511, 512,
  // 513 and 609.
  for (int b = 9; b < 32; b++) {
    uint32_t p = 1u << b;
    for (uint32_t c : {p - 1, p, p + 1, p + 97})
      if (c <= top) v.push_back(c);
  }
  // The loop ends at 2^31 + 97, so the two largest 32-bit numbers are added by hand. They are the
  // ones most apt to overflow where a code is built from the code number plus one.
  if (!linear) v.insert(v.end(), {0xfffffffeu, 0xffffffffu});
  return v;
}

}  // namespace

// All code numbers of a family go into one stream and are read back in one pass. A code that is
// read one bit too long or too short therefore also upsets the codes after it, and the final
// position check catches a slip in the last one.
TEST(Vlc, EveryFamilyRoundTripsAndQuotesItsLength) {
  for (int n = 0; n <= 13; n++) {
    std::vector<uint32_t> cns = code_numbers(n);
    stream_t w;
    for (uint32_t cn : cns) {
      int64_t before = get_bit_pos(&w);
      int len = put_vlc(n, cn, &w);
      ASSERT_EQ(len, get_bit_pos(&w) - before) << "family " << n << " cn " << cn;
      // quote_vlc takes no stream, so it has to work out the length on its own; this ties it to
      // what the writer really produced.
      ASSERT_EQ(len, quote_vlc(n, cn)) << "family " << n << " cn " << cn;
    }
    int64_t total = get_bit_pos(&w);
    mem_reader r(stream_bytes(&w));
    for (uint32_t cn : cns) ASSERT_EQ(get_vlc(n, &r.s), cn) << "family " << n;
    // total was taken from the writer before padding, so the reader has to stop exactly after the
    // last code and leave the padding of the last byte alone.
    EXPECT_EQ(r.s.bitcnt, total) << "family " << n;
  }
}

// The counter the trials take gives the writer's length for every code
// number of every family (escapes and the 64-bit codes included) and for
// the truncated unary code, and stops where the writer stops.
TEST(Vlc, CounterCountsWhatTheWriterWrites) {
  for (int n = 0; n <= 13; n++) {
    stream_t w;
    bit_counter_t count;
    for (uint32_t cn : code_numbers(n)) {
      const int64_t before = get_bit_pos(&w);
      const int written = put_vlc(n, cn, &w);
      // The same call with a bit_counter_t in place of the stream selects the counting form. Its
      // return value is compared per code and its running sum on the next line.
      ASSERT_EQ(put_vlc(n, cn, &count), written) << "family " << n << " cn " << cn;
      ASSERT_EQ(count.bits, get_bit_pos(&w)) << "family " << n << " cn " << cn;
      ASSERT_EQ(written, get_bit_pos(&w) - before);
    }
  }
  stream_t w;
  bit_counter_t count;
  // For maxbit -1 and 0 the inner loop runs once, with c = 0. For maxbit 3 it runs c = 0 to 3, the
  // whole alphabet.
  for (int maxbit = -1; maxbit <= 40; maxbit++)
    for (int c = 0; c <= (maxbit > 0 ? maxbit : 0); c++) {
      ASSERT_EQ(put_vlc0_limit(maxbit, c, &count), put_vlc0_limit(maxbit, c, &w)) << maxbit << " " << c;
      ASSERT_EQ(count.bits, get_bit_pos(&w)) << maxbit << " " << c;
    }
  // Widths run from 0 to 32 and then begin again at 0. The value has bits above most of these
  // widths, and they must not influence the count.
  for (int i = 0; i < 40; i++) {
    putbits((unsigned)i % 33, 0xdeadbeefu, &w);
    putbits((unsigned)i % 33, 0xdeadbeefu, &count);
  }
  EXPECT_EQ(count.bits, get_bit_pos(&w));
  // The counter has to refuse what the writer refuses, with the same text. These calls come after
  // the last comparison of count.bits, so whatever they leave in the counter does not matter.
  EXPECT_EQ(fatal_message([&] { put_vlc(14, 0, &count); }), "No such VLC table, only 0-13 allowed.");
  EXPECT_EQ(fatal_message([&] { put_vlc(-1, 0, &count); }), "No such VLC table, only 0-13 allowed.");
  EXPECT_EQ(fatal_message([&] { put_vlc(8, 3, &count); }), "Code number too large for VLC8.");
  EXPECT_EQ(fatal_message([&] { put_vlc(11, 0xfffffffau, &count); }), "Code number too large for VLC11.");
  // With maxbit 3 the valid numbers are 0 to 3, so 4 and -1 are the nearest values outside on
  // either side.
  EXPECT_EQ(fatal_message([&] { put_vlc0_limit(3, 4, &count); }), "Code number out of range for truncated unary code.");
  EXPECT_EQ(fatal_message([&] { put_vlc0_limit(3, -1, &count); }), "Code number out of range for truncated unary code.");
}

TEST(Vlc, BitPatterns) {
  // The rows sit where a code changes shape. Family 0 is unary up to 5 and then goes over to
  // longer escapes. Family 10 writes cn + 1 in binary behind one zero less than its digits: 3
  // becomes 100 and then 00100. Family 9 uses 11 plus three bits for 3 to 10, and 01 plus four
  // bits for 11 to 26.
  const struct {
    int n;
    uint32_t cn;
    const char* bits;
  } cases[] = {
      {0, 0, "1"},          {0, 5, "000001"},     {0, 6, "0000001"},     {0, 7, "000000010"},
      {2, 23, "00000111"},  {2, 24, "000000100"}, {9, 0, "100"},         {9, 1, "1010"},
      {9, 2, "1011"},       {9, 3, "11000"},      {9, 10, "11111"},      {9, 11, "010000"},
      {9, 26, "011111"},    {9, 27, "0010000"},   {10, 0, "1"},          {10, 1, "010"},
      {10, 2, "011"},       {10, 3, "00100"},     {8, 2, "00"},          {11, 1, "01"},
      {11, 2, "0010"},      {11, 3, "0011"},      {6, 5, "0101"},        {12, 4, "0000"},
      {13, 6, "000000"},    {13, 5, "000001"},
  };
  for (const auto& c : cases) {
    // A fresh writer per row makes each pattern start at bit 0, so bit_string holds that code and
    // nothing else.
    stream_t w;
    put_vlc(c.n, c.cn, &w);
    EXPECT_EQ(bit_string(w), c.bits) << "family " << c.n << " cn " << c.cn;
  }
}

TEST(Vlc, TruncatedUnary) {
  // The code is c zeros and a closing 1, and the 1 is dropped when c equals maxbit, since no
  // longer code exists. With maxbit 3, c = 2 gives 001 and c = 3 gives 000. With maxbit 0 there is
  // one possible value and no bit at all.
  const struct {
    int maxbit, c;
    const char* bits;
  } cases[] = {{3, 0, "1"}, {3, 2, "001"}, {3, 3, "000"}, {1, 1, "0"}, {0, 0, ""}};
  for (const auto& c : cases) {
    stream_t w;
    EXPECT_EQ(put_vlc0_limit(c.maxbit, c.c, &w), (int)strlen(c.bits));
    EXPECT_EQ(bit_string(w), c.bits);
    putbits(4, 0xA, &w);  // what follows must stay unread
    mem_reader r(stream_bytes(&w));
    EXPECT_EQ(get_vlc0_limit(c.maxbit, &r.s), c.c) << c.bits;
    // After 000 the next bits are 1010. A reader that still looked for a closing 1 would swallow
    // the first of them and return something other than 0xA here.
    EXPECT_EQ(getbits(&r.s, 4), 0xAu);
  }
  // A negative maxbit is handed back as the result and no bit is consumed.
  mem_reader r({0x00});
  EXPECT_EQ(get_vlc0_limit(-2, &r.s), -2);
  EXPECT_EQ(r.s.bitcnt, 0);
}

// The look-ahead form reads what the bit-at-a-time form reads, for every
// limit (up to and past the look-ahead's size), on written codes and on
// random bits across block boundaries and past the end.
TEST(Vlc, TruncatedUnaryReadsAsBitByBit) {
  std::mt19937 rng(13);
  const int limits[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 31, 32, 33, 40, 57, 70};
  stream_t w;
  std::vector<std::pair<int, int>> codes;
  for (int i = 0; i < 6000; i++) {
    const int maxbit = limits[rng() % 16];
    const int c = maxbit <= 0 ? maxbit : (int)(rng() % (unsigned)(maxbit + 1));
    put_vlc0_limit(maxbit, c, &w);
    codes.push_back({maxbit, c});
  }
  mem_reader r(stream_bytes(&w));
  ASSERT_GT(r.bytes.size(), 2u * 2048);
  for (size_t i = 0; i < codes.size(); i++) ASSERT_EQ(get_vlc0_limit(codes[i].first, &r.s), codes[i].second) << i;
  EXPECT_EQ(r.s.bitcnt, get_bit_pos(&w));

  for (int round = 0; round < 12; round++) {
    std::vector<uint8_t> bytes(2500 + rng() % 2000);
    const unsigned density = 1 + round % 4;  // of 16 bits set, on average
    for (uint8_t& b : bytes) {
      b = 0;
      for (int i = 0; i < 8; i++) b = (uint8_t)(b << 1 | (rng() % 16 < density));
    }
    mem_reader a(bytes), b(bytes);
    // Runs on past the end, where the stream reads as zeros.
    for (int i = 0; i < 12000; i++) {
      const int maxbit = limits[rng() % 16];
      ASSERT_EQ(get_vlc0_limit(maxbit, &a.s), get_vlc0_limit_bits(maxbit, &b.s)) << round << " " << i;
      ASSERT_EQ(a.s.bitcnt, b.s.bitcnt) << round << " " << i;
    }
  }
}

TEST(Vlc, Errors) {
  stream_t w;
  EXPECT_EQ(fatal_message([&] { put_vlc(14, 0, &w); }), "No such VLC table, only 0-13 allowed.");
  EXPECT_EQ(fatal_message([&] { quote_vlc(14, 0); }), "No such VLC table, only 0-10 allowed.");
  EXPECT_EQ(fatal_message([&] { put_vlc(8, 3, &w); }), "Code number too large for VLC8.");
  EXPECT_EQ(fatal_message([&] { quote_vlc(8, 3); }), "Code number too large for VLC8.");
  // The refused calls must not have left part of a code behind, so the position is still 0.
  EXPECT_EQ(get_bit_pos(&w), 0);

  mem_reader r({0xff});
  // The library prints nothing, even for a table that no caller names.
  testing::internal::CaptureStdout();
  // Unlike the writer, the reader does not throw for an unknown family: it returns 0 and leaves
  // its position alone.
  EXPECT_EQ(get_vlc(14, &r.s), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(r.s.bitcnt, 0);
}

// Damaged streams: a zero tail or a code for a number beyond 32 bits must
// stop with an error, not loop or shift out of range.
TEST(Vlc, InvalidCodesStop) {
  // An empty source reads as endless zeros, so the 1 that would end a prefix never comes and the
  // reader has to give up by itself.
  for (int n : {0, 2, 5, 10}) {
    mem_reader r({});
    EXPECT_NE(fatal_message([&] { get_vlc(n, &r.s); }).find("Invalid variable-length code"), std::string::npos)
        << "family " << n;
  }
  // Family 10 with 32 zeros then 33 value bits above 2^32.
  stream_t w;
  // This is a 65-bit code: 32 zeros, a 1 and the value bits 5. It stands for 2^32 + 5 - 1, which
  // is just beyond 32 bits. With value bits 0 the same length codes 0xffffffff, which is still
  // valid and part of the round trip.
  putbits(32, 0, &w);
  putbits(1, 1, &w);
  putbits(32, 5, &w);
  mem_reader r(stream_bytes(&w));
  EXPECT_EQ(fatal_message([&] { get_vlc(10, &r.s); }), "Invalid variable-length code: code number too large.");
}

// The inline forms of the coefficient and vector families read what
// get_vlc reads, stop where it stops, and leave the reader where it does:
// on every code number of the round trip, and on random bits (sparse
// enough for escapes, long zero runs and errors) across block boundaries.
TEST(Vlc, InlineFormsReadAsGetVlc) {
  // Family 10 has an inline function of its own; families 0 to 5 share get_vlc_k, which takes the
  // family as its argument.
  auto read_inline = [](int n, stream_dec_t* s) { return n == 10 ? get_vlc_10(s) : get_vlc_k(n, s); };
  for (int n : {0, 1, 2, 3, 4, 5, 10}) {
    std::vector<uint32_t> cns = code_numbers(n);
    stream_t w;
    for (uint32_t cn : cns) put_vlc(n, cn, &w);
    mem_reader r(stream_bytes(&w));
    for (uint32_t cn : cns) ASSERT_EQ(read_inline(n, &r.s), cn) << "family " << n;
    EXPECT_EQ(r.s.bitcnt, get_bit_pos(&w)) << "family " << n;
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 60; round++) {
    std::vector<uint8_t> bytes(3000 + rng() % 3000);
    const unsigned density = 1 + round % 6;  // of 8 bits set, per byte on average
    for (uint8_t& b : bytes) {
      b = 0;
      // Each bit is set with probability density / 16, from 1/16 to 6/16 over the rounds. Few ones
      // mean long zero prefixes, which lead to escapes and errors.
      for (int i = 0; i < 8; i++) b = (uint8_t)(b << 1 | (rng() % 16 < density));
    }
    // The run starts before byte 2000 and ends at byte 2100, so it is more than 100 bytes long and
    // lies across the 2048-byte block boundary.
    if (round % 4 == 0) std::fill(bytes.begin() + rng() % 2000, bytes.begin() + 2100, (uint8_t)0);
    const int families[] = {0, 1, 2, 3, 4, 5, 10};
    const int n = families[round % 7];
    mem_reader a(bytes), b(bytes);
    for (int i = 0; i < 20000; i++) {
      uint32_t va = 0, vb = 0;
      const std::string ea = fatal_message([&] { va = get_vlc(n, &a.s); });
      const std::string eb = fatal_message([&] { vb = read_inline(n, &b.s); });
      // The outcome is compared before the values, because va and vb mean nothing after an error.
      // The texts must agree too, not just the fact that both failed.
      ASSERT_EQ(ea, eb) << "family " << n << " round " << round << " code " << i;
      if (ea != "(no error)") break;
      ASSERT_EQ(va, vb) << "family " << n << " round " << round << " code " << i;
      ASSERT_EQ(a.s.bitcnt, b.s.bitcnt) << "family " << n << " round " << round << " code " << i;
      // Reading 3 plain bits now and then shifts the alignment of the codes that follow. It also
      // shows whether the inline form left the buffered bits usable, which an equal bitcnt alone
      // would not prove.
      if (i % 7 == 0) {
        ASSERT_EQ(getbits(&a.s, 3), getbits(&b.s, 3));
      }
    }
  }
}

TEST(Writer, FullWordThenFlush) {
  stream_t w;
  putbits(32, 0x12345678u, &w);
  EXPECT_EQ(w.bytepos, 0u);  // the full word waits in bitbuf
  EXPECT_EQ(w.bitrest, 0u);
  EXPECT_EQ(get_bit_pos(&w), 32);
  // The next write moves the waiting word out, so bytepos goes to 4 while the 3 new bits remain
  // pending: 32 + 3 = 35.
  putbits(3, 5, &w);
  EXPECT_EQ(w.bytepos, 4u);
  EXPECT_EQ(get_bit_pos(&w), 35);

  FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  testing::internal::CaptureStdout();
  flush_all_bits(&w, f);
  // The reported number covers the bytes made from the pending bits, not the 4 bytes already in
  // the buffer. Three bits 101 are padded with zeros to 0xA0, hence 1.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "final flush: bytes=   1\n");
  EXPECT_EQ(w.bytepos, 0u);
  std::rewind(f);
  uint8_t buf[8];
  // Eight bytes are requested and 5 arrive, which proves that nothing follows the padded byte.
  ASSERT_EQ(fread(buf, 1, 8, f), 5u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0xA0}));
  std::fclose(f);

  // The report line can go elsewhere, and no file is needed.
  stream_t e;
  FILE* rep = std::tmpfile();
  flush_all_bits(&e, nullptr, rep);
  std::rewind(rep);
  char line[64] = {};
  ASSERT_TRUE(fgets(line, sizeof line, rep));
  EXPECT_STREQ(line, "final flush: bytes=   0\n");
  std::fclose(rep);
}

TEST(Writer, FlushBytebufKeepsPendingBits) {
  stream_t w;
  putbits(20, 0xABCDE, &w);
  putbits(20, 0x12345, &w);
  FILE* f = std::tmpfile();
  // 40 bits have been written: AB CD E1 23 fills a word and 0x45 is pending. flush_bytebuf writes
  // the complete bytes of the buffer and leaves these 8 bits, so the next 24 bits must join them
  // without a gap or padding.
  flush_bytebuf(&w, f);
  EXPECT_EQ(get_bit_pos(&w), 8);
  putbits(24, 0x6789AB, &w);
  // The capture merely keeps the report line out of the test output; its text is checked in the
  // test above.
  testing::internal::CaptureStdout();
  flush_all_bits(&w, f);
  testing::internal::GetCapturedStdout();
  std::rewind(f);
  uint8_t buf[8];
  ASSERT_EQ(fread(buf, 1, 8, f), 8u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8),
            (std::vector<uint8_t>{0xAB, 0xCD, 0xE1, 0x23, 0x45, 0x67, 0x89, 0xAB}));
  std::fclose(f);
}

TEST(Writer, RestoredPositionAbandonsTrialBits) {
  // Trials of several lengths, some crossing a word boundary, must leave
  // exactly the bits of a writer that never tried them.
  stream_t direct, trial;
  std::mt19937 rng(7);
  for (int i = 0; i < 200; i++) {
    // n and v are drawn before the trial writes, so both writers later get the same pair however
    // many numbers the trials use up.
    unsigned n = rng() % 33;
    uint32_t v = rng();
    stream_pos_t pos;
    read_stream_pos(&pos, &trial);
    // The limit is drawn anew on each pass, so there are at most 4 trial writes. The order in
    // which the two rng calls of one putbits run is not fixed by the language, but it can affect
    // just the bits that are abandoned.
    for (int t = 0; t < (int)(rng() % 5); t++) putbits(rng() % 33, rng(), &trial);
    write_stream_pos(&trial, &pos);
    putbits(n, v, &trial);
    putbits(n, v, &direct);
  }
  EXPECT_EQ(stream_bytes(&trial), stream_bytes(&direct));
}

TEST(Writer, AppendedPiecesEqualOneWriter) {
  // Pieces of every length (empty, a few bits, whole words and more)
  // appended at every bit offset give the bits of one writer.
  std::mt19937 rng(11);
  for (int round = 0; round < 50; round++) {
    stream_t direct, joined;
    for (int piece = 0; piece < 6; piece++) {
      stream_t part;
      const int count = (int)(rng() % 40);
      for (int i = 0; i < count; i++) {
        // Width and value are stored first because the same pair has to go to both writers.
        const unsigned n = rng() % 33;
        const uint32_t v = rng();
        putbits(n, v, &part);
        putbits(n, v, &direct);
      }
      // joined usually ends inside a byte here, so the bits of part have to be shifted into place.
      // count can be 0, which appends an empty piece.
      append_bits(&joined, &part);
      ASSERT_EQ(get_bit_pos(&joined), get_bit_pos(&direct));
    }
    EXPECT_EQ(stream_bytes(&joined), stream_bytes(&direct));
  }
}

TEST(Writer, GrowsAndStopsAtItsLimit) {
  stream_t w;
  for (int i = 0; i < 100000; i++) putbits(32, (uint32_t)i, &w);
  // 100000 words were written and the last one still waits in bitbuf, so 99999 * 4 = 399996 bytes
  // are in the buffer. The final four hold 99998 = 0x0001869E, high byte first.
  EXPECT_EQ(w.bytepos, 399996u);
  EXPECT_EQ(w.bitstream[399992], 0x00);
  EXPECT_EQ(w.bitstream[399995], (uint8_t)99998);

  stream_t small;
  // Lowers the limit to two words. Each write moves out the word before it, so the third write
  // fills the 8 bytes and the fourth would need 12.
  small.bytesize = 8;
  putbits(32, 1, &small);
  putbits(32, 2, &small);
  putbits(32, 3, &small);  // flushes the second word: 8 bytes, still fits
  EXPECT_EQ(fatal_message([&] { putbits(32, 4, &small); }), "Run out of bits in stream buffer.");
}

TEST(Reader, MixedReadsAcrossBlocks) {
  std::mt19937 rng(11);
  struct field {
    int n;
    uint32_t v;
  };
  std::vector<field> fields;
  stream_t w;
  for (int i = 0; i < 4000; i++) {
    int n = (int)(rng() % 33);
    // The value is cut to its width, so what the reader returns can be compared with it directly.
    // A width of 0 gives the value 0.
    uint32_t v = (uint32_t)(rng() & low_mask((unsigned)n));
    fields.push_back({n, v});
    putbits((unsigned)n, v, &w);
  }
  mem_reader r(stream_bytes(&w));
  // Makes sure the data spans more than three 2048-byte blocks; otherwise the test could pass
  // without reloading often enough.
  ASSERT_GT(r.bytes.size(), 3u * 2048);
  int64_t bits = 0;
  for (size_t i = 0; i < fields.size(); i++) {
    const field& f = fields[i];
    // showbits must not consume anything. The bitcnt check at the end of the loop body would show
    // it, as bits grows by f.n once per field.
    ASSERT_EQ(showbits(&r.s, f.n), f.v) << i;
    uint32_t got;
    // Three ways of reading take turns: show and flush, single bits, and getbits. Fields wider
    // than 25 bits skip the first way and go to getbits.
    if (i % 3 == 0 && f.n <= 25) {
      got = showbits(&r.s, f.n);
      flushbits(&r.s, f.n);
    } else if (i % 3 == 1) {
      got = 0;
      for (int b = 0; b < f.n; b++) got = (got << 1) | getbits1(&r.s);
    } else {
      got = getbits(&r.s, f.n);
    }
    ASSERT_EQ(got, f.v) << i;
    bits += f.n;
    ASSERT_EQ(r.s.bitcnt, bits);
  }
  EXPECT_EQ(r.s.length, (int64_t)r.bytes.size());
}

namespace {
// An open file as the reader's source, from its current position.
struct file_source : byte_source {
  explicit file_source(FILE* f) : file(f) {}
  size_t read(uint8_t* dst, size_t n) override { return fread(dst, 1, n, file); }
  // Measures by seeking to the end and then restores the old position, so asking for the length
  // does not disturb the next read.
  int64_t remaining() override {
    long here = ftell(file);
    fseek(file, 0, SEEK_END);
    long end = ftell(file);
    fseek(file, here, SEEK_SET);
    return end - here;
  }
  FILE* file;
};
}  // namespace

TEST(Reader, PastTheEndReadsZeros) {
  // 2500 bytes: the second block is short, and must not show the rest of
  // the first block again.
  mem_reader r(std::vector<uint8_t>(2500, 0xff));
  // 625 * 32 bits are exactly the 2500 bytes, so the next read starts just past the data. The 2000
  // reads of 17 bits then cover 4250 more bytes, enough to force further block loads at the end.
  for (int i = 0; i < 625; i++) ASSERT_EQ(getbits(&r.s, 32), 0xffffffffu);
  for (int i = 0; i < 2000; i++) ASSERT_EQ(getbits(&r.s, 17), 0u) << i;
  EXPECT_EQ(getbits1(&r.s), 0u);

  // An empty file source behaves the same.
  FILE* f = std::tmpfile();
  file_source src(f);
  stream_dec_t s;
  initbits_dec(&src, &s);
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(getbits(&s, 32), 0u);
  std::fclose(f);
}

TEST(Reader, FileSourceStartsAtCurrentPosition) {
  FILE* f = std::tmpfile();
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  fwrite(bytes, 1, sizeof bytes, f);
  // Skips the first byte. C also requires a seek between writing to a file and reading from it.
  fseek(f, 1, SEEK_SET);
  file_source src(f);
  stream_dec_t s;
  initbits_dec(&src, &s);
  // The length counts from the current position, so it is 4 although the file has 5 bytes. The
  // last read gets 0x55 and eight zero bits from beyond the end.
  EXPECT_EQ(s.length, 4);
  EXPECT_EQ(getbits(&s, 24), 0x223344u);
  EXPECT_EQ(getbits(&s, 16), 0x5500u);
  std::fclose(f);
}

TEST(FrameOrder, DisplayNumbersPerGroupSize) {
  // k is the coding position and S the group size. With S = 4 the group of k = 4 to 7 is shown at
  // 4, 2, 1, 3: the far picture comes first, then the middle, then the rest. The first group would
  // fall before picture 0, so its numbers after k = 0 are negative.
  const struct {
    int S;
    std::vector<int> display;  // D(k) for k = 0, 1, ...
  } cases[] = {
      {1, {0, 1, 2, 3}},
      {2, {0, -1, 2, 1, 4, 3}},
      {4, {0, -2, -3, -1, 4, 2, 1, 3, 8, 6, 5, 7}},
      {8, {0, -4, -6, -2, -7, -5, -3, -1, 8, 4, 2, 6, 1, 3, 5, 7, 16}},
      {16, {0, -8, -12, -4, -14, -10, -6, -2, -15, -13, -11, -9, -7, -5, -3, -1, 16, 8, 4, 12, 2, 6, 10, 14, 1}},
  };
  for (const auto& c : cases) {
    for (size_t k = 0; k < c.display.size(); k++)
      EXPECT_EQ(dyadic_display_num((int)k, c.S), c.display[k]) << "S " << c.S << " k " << k;
    // Every display number of the first groups is coded exactly once, and
    // the inverse table finds its coding position.
    int L = (int)log2i((uint32_t)c.S);
    // Four groups are walked and negative numbers are left out of the count. The largest number
    // reached is 3 * S, from k = 3 * S, so seen has room and the check below ends there; later
    // numbers belong to the next group.
    std::vector<int> seen(4 * c.S, 0);
    for (int k = 0; k < 4 * c.S; k++) {
      int d = dyadic_display_num(k, c.S);
      if (d >= 0) seen[d]++;
      int i = k % c.S;
      // The inverse table is indexed one higher than the display entry, since its slot 0 is taken
      // by the value -S.
      EXPECT_EQ(dyadic_reorder_display_to_code[L][dyadic_reorder_code_to_display[L][i] + 1], i);
    }
    for (int d = 0; d <= 3 * c.S; d++) EXPECT_EQ(seen[d], 1) << "S " << c.S << " d " << d;
    EXPECT_EQ(dyadic_reorder_display_to_code[L][0], -c.S);
  }
  EXPECT_FALSE(valid_sub_gop(3));
  EXPECT_NE(fatal_message([] { dyadic_display_num(0, 3); }), "(no error)");
}

TEST(SequenceHeader, RoundTripInSixBytes) {
  // tb_split_enable, deblocking and use_block_contexts are not set here and are expected back as
  // 0, so the test relies on a new header starting with zeros in them.
  sequence_header_t sh;
  sh.width = 1920;
  sh.height = 1080;
  sh.pb_split_enable = 1;
  sh.max_num_ref = 4;
  sh.num_reorder_pics = 15;
  sh.max_delta_qp = 2;
  sh.clpf = 1;
  sh.enable_bipred = 1;
  stream_t w;
  write_sequence_header(&w, sh);
  // Two 16-bit sizes and 14 bits of settings make 46 bits, which fill six bytes with 2 bits left
  // over. max_num_ref is stored less one, so 4 appears as 11.
  EXPECT_EQ(get_bit_pos(&w), SEQUENCE_HEADER_BITS);
  std::vector<uint8_t> bytes = stream_bytes(&w);
  // 1920, 1080, then 1 0 11 1111 10 0 1 0 1 and two zero bits of padding:
  // the field order is fixed, not just self-consistent.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x07, 0x80, 0x04, 0x38, 0xbf, 0x94}));
  mem_reader r(bytes);
  sequence_header_t got;
  read_sequence_header(&r.s, &got);
  EXPECT_EQ(r.s.bitcnt, SEQUENCE_HEADER_BITS);
  EXPECT_EQ(got.width, 1920);
  EXPECT_EQ(got.height, 1080);
  EXPECT_EQ(got.pb_split_enable, 1);
  EXPECT_EQ(got.tb_split_enable, 0);
  EXPECT_EQ(got.max_num_ref, 4);
  EXPECT_EQ(got.num_reorder_pics, 15);
  EXPECT_EQ(got.max_delta_qp, 2);
  EXPECT_EQ(got.deblocking, 0);
  EXPECT_EQ(got.clpf, 1);
  EXPECT_EQ(got.use_block_contexts, 0);
  EXPECT_EQ(got.enable_bipred, 1);

  sequence_header_t bad = sh;
  // Less one, 5 would need three bits in a two-bit field. In the same way 65536 is the first width
  // that 16 bits cannot hold.
  bad.max_num_ref = 5;
  EXPECT_EQ(fatal_message([&] { write_sequence_header(&w, bad); }), "max_num_ref must be 1 to 4.");
  bad = sh;
  bad.width = 65536;
  EXPECT_EQ(fatal_message([&] { write_sequence_header(&w, bad); }), "Picture size does not fit the sequence header.");
}

TEST(SequenceHeader, ChecksWhatTheDecoderCannotSetUp) {
  // Each refused row is meant to break one rule alone. 65528 is a multiple of 8 that fits 16 bits,
  // so its size is the one thing wrong with it. The accepted reorder counts are a group size of 1,
  // 2, 4, 8 or 16 less one.
  const struct {
    int width, height, num_reorder_pics;
    const char* error;  // null: accepted
  } cases[] = {
      {64, 48, 3, nullptr},
      {0, 48, 0, "Invalid sequence header: picture width and height must not be 0."},
      {64, 0, 0, "Invalid sequence header: picture width and height must not be 0."},
      {12, 48, 0, "Invalid sequence header: picture width and height must be multiples of 8."},
      {65528, 65528, 0, "Invalid sequence header: picture too large."},
      // The decoder's buffers stay within what 8K pictures need.
      {3840, 2160, 0, nullptr},
      {7680, 4320, 0, nullptr},
      {8192, 8192, 0, "Invalid sequence header: picture too large."},
      {64, 48, 2, "Invalid sequence header: num_reorder_pics must be 0, 1, 3, 7 or 15."},
  };
  for (const auto& c : cases) {
    sequence_header_t sh;
    sh.width = c.width;
    sh.height = c.height;
    sh.num_reorder_pics = c.num_reorder_pics;
    EXPECT_EQ(fatal_message([&] { check_sequence_header(sh); }), c.error ? c.error : "(no error)");
  }
}
