#include "dec/getbits.h"

#include <cstring>
#include <string>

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
  stream->cache = 0;
  stream->rdptr = stream->rdbfr + READ_BLOCK;
  stream->bitcnt = 0;
  stream->length = source->remaining();
  return 0;
}

void bit_count_error(const char* what) { fatalerror(std::string("Bit count out of range in ") + what + "."); }

void refill_bits(stream_dec_t* s, int need) {
  const uint8_t* end = s->rdbfr + READ_BLOCK;
  for (;;) {
    if (end - s->rdptr >= 8) {
      // Eight bytes at once; the bits past the whole bytes taken are those
      // that follow, so they may stay.
      uint64_t w;
      std::memcpy(&w, s->rdptr, 8);
      w = __builtin_bswap64(w);
      s->cache |= w >> s->incnt;
      s->rdptr += (63 - s->incnt) >> 3;
      s->incnt |= CACHE_MIN;
      return;
    }
    while (s->incnt <= 56 && s->rdptr < end) {
      s->cache |= (uint64_t)*s->rdptr++ << (56 - s->incnt);
      s->incnt += 8;
    }
    if (s->incnt >= need) return;
    size_t got = s->infile ? s->infile->read(s->rdbfr, READ_BLOCK) : 0;
    // Past the end the stream is zeros, never the previous block again.
    if (got < (size_t)READ_BLOCK) std::memset(s->rdbfr + got, 0, READ_BLOCK - got);
    s->rdptr = s->rdbfr;
  }
}

}  // namespace vuro
