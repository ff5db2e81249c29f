/*
 * Computes an MD5 digest over bytes fed in pieces of any size. md5_update gathers incomplete
 * blocks in the record and runs transform on each full 64 bytes; md5_hex sends the padding and bit
 * length through md5_update too, then prints the state. It therefore has to be the last call on a
 * record.
 */
#include "apps/md5.h"

#include <cstring>

namespace vuro {

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int SHIFT[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// s must lie in 1 to 31, as a shift by 32 is undefined; SHIFT holds 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  // Assembles words low byte first, whatever the machine's byte order or the block's alignment.
  for (int i = 0; i < 16; i++)
    m[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 |
           (uint32_t)block[4 * i + 2] << 16 | (uint32_t)block[4 * i + 3] << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + m[g], SHIFT[i / 16][i % 4]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5_update(md5_t* md5, const uint8_t* data, size_t n) {
  // The fill of the block follows from the length, so it must be taken before n is added.
  size_t used = (size_t)(md5->length % 64);
  md5->length += n;
  if (used) {
    // With 60 bytes held and 10 fed, 4 complete the block and 6 start the next.
    size_t take = n < 64 - used ? n : 64 - used;
    std::memcpy(md5->block + used, data, take);
    data += take;
    n -= take;
    if (used + take < 64) return;
    transform(md5->state, md5->block);
  }
  for (; n >= 64; data += 64, n -= 64) transform(md5->state, data);
  if (n) std::memcpy(md5->block, data, n);
}

std::string md5_hex(md5_t* md5) {
  // Taken before padding, which md5_update also counts into length.
  const uint64_t bits = md5->length * 8;
  uint8_t pad[72] = {0x80};
  size_t used = (size_t)(md5->length % 64);
  // Pads to 56 bytes modulo 64, leaving 8 for the length: 3 used bytes need 53, 60 need 60. The
  // longest case, 56 used, needs 64 and fills pad exactly.
  size_t pad_len = (used < 56 ? 56 : 120) - used;
  for (int i = 0; i < 8; i++) pad[pad_len + (size_t)i] = (uint8_t)(bits >> (8 * i));
  md5_update(md5, pad, pad_len + 8);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (uint32_t w : md5->state) {
    for (int i = 0; i < 4; i++) {
      uint8_t byte = (uint8_t)(w >> (8 * i));
      s += hex[byte >> 4];
      s += hex[byte & 15];
    }
  }
  return s;
}

}  // namespace vuro
