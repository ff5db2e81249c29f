// Bit reader of the decoder. It reads from any byte source in blocks of
// 2048 bytes and keeps a 32-bit look-ahead word.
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

struct stream_dec_t {
  byte_source* infile = nullptr;
  uint8_t rdbfr[READ_BLOCK + 3] = {};
  uint8_t* rdptr = nullptr;  // next byte to move into inbfr
  uint32_t inbfr = 0;        // low incnt bits are the next stream bits
  int incnt = 0;
  int64_t bitcnt = 0;  // bits consumed since initbits_dec
  int64_t length = 0;  // bytes from the start position to the end
};

// Binds the reader to source, positioned at the stream start. Returns 0.
int initbits_dec(byte_source* source, stream_dec_t* stream);

// Out-of-line parts of the reads below, taken when the look-ahead is short.
uint32_t getbits_refill(stream_dec_t* stream, int n);
uint32_t getbits1_refill(stream_dec_t* stream);

// Reads n bits (0 <= n <= 32), most significant first. Past the end of
// the source the stream reads as zeros.
inline uint32_t getbits(stream_dec_t* stream, int n) {
  if ((unsigned)n > (unsigned)stream->incnt) return getbits_refill(stream, n);
  stream->incnt -= n;
  stream->bitcnt += n;
  // 64-bit shifts: n and incnt may both be 32.
  return (uint32_t)(((uint64_t)stream->inbfr >> stream->incnt) & ((1ull << n) - 1));
}

inline uint32_t getbits1(stream_dec_t* stream) {
  if (stream->incnt <= 0) return getbits1_refill(stream);
  stream->incnt--;
  stream->bitcnt++;
  return (stream->inbfr >> stream->incnt) & 1;
}
// The next n bits (0 <= n <= 32) without consuming them.
uint32_t showbits(stream_dec_t* stream, int n);
// Consumes n bits already in the look-ahead: only after showbits of >= n.
inline void flushbits(stream_dec_t* stream, int n) {
  stream->incnt -= n;
  stream->bitcnt += n;
}

}  // namespace vuro

#endif
