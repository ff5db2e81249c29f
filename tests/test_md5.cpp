/*
 * Hashes known texts through the streaming MD5 calls in pieces of several sizes, so a digest must
 * depend on the bytes alone and not on how the updates divide them.
 */
#include <gtest/gtest.h>

#include <string>

#include "apps/md5.h"

using namespace vuro;

namespace {

// A piece of 0 would never advance the loop; an empty string makes no update call, so its digest
// comes from the fresh state.
std::string md5_of(const std::string& s, size_t piece) {
  md5_t md5;
  for (size_t i = 0; i < s.size(); i += piece) {
    size_t n = s.size() - i < piece ? s.size() - i : piece;
    md5_update(&md5, reinterpret_cast<const uint8_t*>(s.data()) + i, n);
  }
  return md5_hex(&md5);
}

}  // namespace

TEST(Md5, Rfc1321VectorsInAnyPieces) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Pieces of 1, 63 and 64 bytes cross the 64-byte blocks at every offset.
  for (const auto& c : cases) {
    // At 63 the 80-byte text splits into 63 + 17, the second piece straddling byte 64; 1000 passes
    // each nonempty text whole.
    for (size_t piece : {(size_t)1, (size_t)63, (size_t)64, (size_t)1000}) {
      EXPECT_EQ(md5_of(c.text, piece), c.digest) << '"' << c.text << "\" in pieces of " << piece;
    }
  }
}

TEST(Md5, PaddingAroundTheLengthField) {
  // 55 bytes leave room for the length in the last block, 56 do not.
  EXPECT_EQ(md5_of(std::string(55, 'a'), 7), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(md5_of(std::string(56, 'a'), 7), "3b0c8ac703f828b04c6c197006d17218");
  // The data fills its block exactly, so the padding and length take a second one.
  EXPECT_EQ(md5_of(std::string(64, 'a'), 7), "014842d480b571495a4a0363793f7367");
}
