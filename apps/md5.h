// MD5 message digest, for checksums of decoded video. The programs link
// against nothing else, so they carry their own.
#ifndef VURO_APPS_MD5_H
#define VURO_APPS_MD5_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vuro {

struct md5_t {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  uint64_t length = 0;  // bytes fed so far
  uint8_t block[64] = {};
};

void md5_update(md5_t* md5, const uint8_t* data, size_t n);
// The digest of everything fed, as 32 lower-case hex digits. The record is
// left finished: feed it no more.
std::string md5_hex(md5_t* md5);

}  // namespace vuro

#endif
