// Test support for the syntax layers: a writer whose bits can be turned
// into a reader or a string of 0s and 1s, readers over crafted bits, and
// random side information.
#ifndef VURO_TESTS_HELPER_SYNTAX_H
#define VURO_TESTS_HELPER_SYNTAX_H

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/common_block.h"
#include "dec/getbits.h"
#include "enc/putbits.h"

namespace vuro_test {

// A writer with its own buffer.
struct test_writer {
  test_writer();
  ~test_writer();
  vuro::stream_t* get() { return stream.get(); }
  int bits();                        // bits written so far
  std::vector<uint8_t> bytes();      // bytes, pending bits zero-padded
  std::string bit_string();          // every written bit as '0'/'1'
  std::unique_ptr<vuro::stream_t> stream;
};

// A reader over a byte copy; bits past the end read as zero.
struct test_reader {
  explicit test_reader(const std::vector<uint8_t>& bytes);
  // From a string of '0'/'1' (other characters are ignored).
  static std::unique_ptr<test_reader> from_bits(const std::string& bits);
  ~test_reader();
  vuro::stream_dec_t* get() { return stream.get(); }
  int64_t bits_read() const;
  std::vector<uint8_t> data;
  std::unique_ptr<vuro::byte_source> source;
  std::unique_ptr<vuro::stream_dec_t> stream;
};

// Side information of a width x height frame with random, plausible records.
std::vector<vuro::deblock_data_t> random_deblock_data(int width, int height, std::mt19937& rng);

}  // namespace vuro_test

#endif
