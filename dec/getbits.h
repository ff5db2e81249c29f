// Bit reader of the decoder. It reads from any byte source in blocks of
// 2048 bytes and keeps a 64-bit look-ahead word, so that most codes are
// read from a register without a refill.
#ifndef VURO_GETBITS_H
#define VURO_GETBITS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vuro {

// Where the stream bytes come from.
struct byte_source {
  virtual ~byte_source() = default;
  // Reads up to n bytes into dst; returns the count read, 0 at the end.
  virtual size_t read(uint8_t* dst, size_t n) = 0;
  // Bytes from the current position to the end, -1 when unknown.
  virtual int64_t remaining() = 0;
};

// A byte range in memory, not owned.
struct memory_source : byte_source {
  memory_source(const uint8_t* d, size_t n) : data(d), size(n) {}
  size_t read(uint8_t* dst, size_t n) override;
  int64_t remaining() override { return (int64_t)(size - pos); }
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

constexpr int READ_BLOCK = 2048;
// Bits a refill always leaves in the look-ahead.
constexpr int CACHE_MIN = 56;

struct stream_dec_t {
  byte_source* infile = nullptr;
  uint8_t rdbfr[READ_BLOCK] = {};
  uint8_t* rdptr = nullptr;  // next byte to move into cache
  // The next incnt stream bits from the top down; the bits below them are
  // either zero or the stream bits that follow (never anything else).
  uint64_t cache = 0;
  int incnt = 0;
  int64_t bitcnt = 0;  // bits consumed since initbits_dec
  int64_t length = 0;  // bytes from the start position to the end
};

// Binds the reader to source, positioned at the stream start. Returns 0.
int initbits_dec(byte_source* source, stream_dec_t* stream);

// Fills the look-ahead from the current block, to at least CACHE_MIN bits
// where the block has them; the next block is read from the source only
// when the current one cannot give need (<= CACHE_MIN) bits.
void refill_bits(stream_dec_t* stream, int need);
[[noreturn]] void bit_count_error(const char* what);

// At least n (<= CACHE_MIN) bits in the look-ahead.
inline void need_bits(stream_dec_t* stream, int n) {
  if (stream->incnt < n) refill_bits(stream, n);
}

// The next n bits (1 <= n <= CACHE_MIN) of a look-ahead that has them.
inline uint32_t peek_bits(const stream_dec_t* stream, int n) { return (uint32_t)(stream->cache >> (64 - n)); }

// Consumes n bits (0 <= n <= incnt) of the look-ahead.
inline void skip_bits(stream_dec_t* stream, int n) {
  stream->cache <<= n;
  stream->incnt -= n;
  stream->bitcnt += n;
}

// Reads n bits (0 <= n <= 32), most significant first. Past the end of
// the source the stream reads as zeros.
inline uint32_t getbits(stream_dec_t* stream, int n) {
  if ((unsigned)n > 32) bit_count_error("getbits");
  need_bits(stream, n);
  // Two shifts: n may be 0.
  const uint32_t v = (uint32_t)((stream->cache >> 1) >> (63 - n));
  skip_bits(stream, n);
  return v;
}

inline uint32_t getbits1(stream_dec_t* stream) {
  need_bits(stream, 1);
  const uint32_t v = (uint32_t)(stream->cache >> 63);
  skip_bits(stream, 1);
  return v;
}

// The next n bits (0 <= n <= 32) without consuming them.
inline uint32_t showbits(stream_dec_t* stream, int n) {
  if ((unsigned)n > 32) bit_count_error("showbits");
  need_bits(stream, n);
  return (uint32_t)((stream->cache >> 1) >> (63 - n));
}

// Consumes n bits already in the look-ahead: only after showbits of >= n.
inline void flushbits(stream_dec_t* stream, int n) { skip_bits(stream, n); }

}  // namespace vuro

#endif
