/*
 * Lets tests write syntax elements, read them back and start from random side information.
 * test_writer owns an encoder stream and shows its content as bytes or as text of 0 and 1.
 * test_reader sets up a decoder stream over such bytes, or over bits given as text.
 */
#include "tests/helper_syntax.h"

#include <cstring>

namespace vuro_test {

using namespace vuro;

test_writer::test_writer() : stream(new stream_t) {}
test_writer::~test_writer() = default;

int test_writer::bits() { return (int)get_bit_pos(stream.get()); }

std::vector<uint8_t> test_writer::bytes() { return stream_bytes(stream.get()); }

std::string test_writer::bit_string() {
  std::vector<uint8_t> b = bytes();
  std::string s;
  int n = bits();
  // The first bit is the highest of its byte: bit 9 is read from byte 1, shifted right by 6.
  for (int i = 0; i < n; i++) s += (b[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

test_reader::test_reader(const std::vector<uint8_t>& bytes)
    : data(bytes), source(new memory_source(data.data(), data.size())), stream(new stream_dec_t) {
  // The source reads from the member data, not from the argument, so data must stay unchanged
  // while reading.
  initbits_dec(source.get(), stream.get());
}

test_reader::~test_reader() = default;

std::unique_ptr<test_reader> test_reader::from_bits(const std::string& bits) {
  std::vector<uint8_t> b;
  int n = 0;
  for (char c : bits) {
    // Other characters are skipped, so groups may be spaced: 1010 0001 1 gives the bytes a1 and
    // 80, the last one filled up with zeros.
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) b.push_back(0);
    if (c == '1') b.back() |= (uint8_t)(0x80 >> (n % 8));
    n++;
  }
  return std::unique_ptr<test_reader>(new test_reader(b));
}

int64_t test_reader::bits_read() const { return stream->bitcnt; }

std::vector<deblock_data_t> random_deblock_data(int width, int height, std::mt19937& rng) {
  std::vector<deblock_data_t> dd((size_t)(width / 4) * (height / 4));
  std::memset(dd.data(), 0, dd.size() * sizeof(deblock_data_t));
  // Each entry is drawn on its own, so neighbours need not agree as they would inside one coded
  // block.
  for (deblock_data_t& d : dd) {
    static const block_mode_t modes[5] = {MODE_SKIP, MODE_INTRA, MODE_INTER, MODE_BIPRED,
                                          MODE_MERGE};
    d.mode = modes[rng() % 5];
    // Gives 8, 16, 32 or 64.
    d.size = (uint8_t)(8 << (rng() % 4));
    d.cbp.y = rng() % 4 == 0;
    d.cbp.u = rng() % 4 == 0;
    d.cbp.v = rng() % 4 == 0;
    d.tb_split = rng() & 1;
    d.pb_part = (part_t)(rng() % 4);
    // Few distinct vectors, so that candidates sometimes coincide.
    d.mvb.x0 = (int16_t)((int)(rng() % 3) * 4 - 4);
    // Each component is -4, 0 or 4.
    d.mvb.y0 = (int16_t)((int)(rng() % 3) * 4 - 4);
    d.mvb.x1 = (int16_t)((int)(rng() % 3) * 4 - 4);
    d.mvb.y1 = (int16_t)((int)(rng() % 3) * 4 - 4);
    d.mvb.ref_idx0 = (int)(rng() % 2);
    d.mvb.ref_idx1 = (int)(rng() % 2);
    static const int dirs[3] = {-1, 0, 2};
    d.mvb.dir = dirs[rng() % 3];
  }
  return dd;
}

}  // namespace vuro_test
