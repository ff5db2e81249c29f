#include "dec/getbits.h"

#include <cstring>

#include "common/common_block.h"

namespace vuro {

size_t memory_source::read(uint8_t* dst, size_t n) {
  size_t left = size - pos;
  if (n > left) n = left;
  if (n) std::memcpy(dst, data + pos, n);
  pos += n;
  return n;
}

int initbits_dec(byte_source* source, stream_dec_t* stream) {
  stream->infile = source;
  stream->incnt = 0;
  stream->inbfr = 0;
  stream->rdptr = stream->rdbfr + READ_BLOCK;
  stream->bitcnt = 0;
  stream->length = source->remaining();
  return 0;
}

namespace {
inline uint32_t msk(int n) { return (uint32_t)((1ull << n) - 1); }

void move_bytes(stream_dec_t* s) {
  const uint8_t* end = s->rdbfr + READ_BLOCK;
  while (s->incnt <= 24 && s->rdptr < end) {
    s->inbfr = (s->inbfr << 8) | *s->rdptr++;
    s->incnt += 8;
  }
}

// Leaves 25 to 32 bits in the look-ahead and rdptr inside the block.
void fillbfr(stream_dec_t* s) {
  move_bytes(s);
  if (s->rdptr >= s->rdbfr + READ_BLOCK) {
    size_t got = s->infile ? s->infile->read(s->rdbfr, READ_BLOCK) : 0;
    // Past the end the stream is zeros, never the previous block again.
    if (got < (size_t)READ_BLOCK) std::memset(s->rdbfr + got, 0, READ_BLOCK - got);
    s->rdptr = s->rdbfr;
    move_bytes(s);
  }
}

// The next n bits, with the look-ahead refilled when it is short; when
// it cannot hold n bits the rest comes from the byte at rdptr.
inline uint32_t peek(stream_dec_t* s, int n) {
  if (s->incnt < n) {
    fillbfr(s);
    if (s->incnt < n) {
      int sh = n - s->incnt;
      return ((s->inbfr << sh) | (*s->rdptr >> (8 - sh))) & msk(n);
    }
  }
  return (uint32_t)(((uint64_t)s->inbfr >> (s->incnt - n)) & msk(n));
}
}  // namespace

uint32_t getbits_refill(stream_dec_t* s, int n) {
  if ((unsigned)n > 32) fatalerror("Bit count out of range in getbits.");
  uint32_t v = peek(s, n);
  if (s->incnt >= n) {
    s->incnt -= n;
  } else {
    s->inbfr = (s->inbfr << 8) | *s->rdptr++;
    s->incnt = s->incnt - n + 8;
  }
  s->bitcnt += n;
  return v;
}

uint32_t getbits1_refill(stream_dec_t* s) {
  fillbfr(s);
  s->incnt--;
  s->bitcnt++;
  return (s->inbfr >> s->incnt) & 1;
}

uint32_t showbits(stream_dec_t* s, int n) {
  if ((unsigned)n > 32) fatalerror("Bit count out of range in showbits.");
  return peek(s, n);
}

}  // namespace vuro
