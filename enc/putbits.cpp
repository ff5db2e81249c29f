/*
 * Moves bits from a stream's 32-bit accumulator into its byte buffer, most significant byte first.
 * putbits calls flush_bitbuf when the next bits no longer fit, finish_bits writes the last partial
 * word, and take_bytes hands over the complete bytes. Valid data ends at bytepos, not at the
 * vector's size.
 */
#include "enc/putbits.h"

#include <new>

#include "common/common_block.h"

namespace vuro {

namespace {
// Makes room for count more bytes at bytepos, growing the buffer
// geometrically so that a frame costs few reallocations.
void reserve_bytes(stream_t* stream, uint32_t count) {
  uint64_t need = (uint64_t)stream->bytepos + count;
  if (need > stream->bytesize) fatalerror("Run out of bits in stream buffer.");
  if (need <= stream->bitstream.size()) return;
  uint64_t grow = (uint64_t)stream->bitstream.size() * 2;
  if (grow < 65536) grow = 65536;
  if (grow < need) grow = need;
  // Capping last still leaves enough room, because need was checked against bytesize above.
  if (grow > stream->bytesize) grow = stream->bytesize;
  try {
    stream->bitstream.resize((size_t)grow);
  } catch (const std::bad_alloc&) {
    fatalerror("Run out of bits in stream buffer.");
  }
}

void append_top_bytes(stream_t* stream, uint32_t word, unsigned count) {
  reserve_bytes(stream, count);
  // Taken after reserve_bytes, whose resize may move the buffer.
  uint8_t* p = stream->bitstream.data() + stream->bytepos;
  for (unsigned i = 0; i < count; i++) p[i] = (uint8_t)(word >> (24 - 8 * i));
  stream->bytepos += count;
}
}  // namespace

void flush_bitbuf(stream_t* stream) {
  append_top_bytes(stream, stream->bitbuf, 4);
  stream->bitbuf = 0;
  stream->bitrest = 32;
}

// dst must not be src, since growing dst would invalidate p.
void append_bits(stream_t* dst, const stream_t* src) {
  const uint8_t* p = src->bitstream.data();
  const uint32_t n = src->bytepos;
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4)
    putbits(32, (uint32_t)p[i] << 24 | (uint32_t)p[i + 1] << 16 | (uint32_t)p[i + 2] << 8 | p[i + 3], dst);
  for (; i < n; i++) putbits(8, p[i], dst);
  // With bitrest 29, three bits are pending and the shift by 29 brings them down. At bitrest 32
  // none are, and the undefined shift by 32 is skipped.
  const unsigned pending = 32 - src->bitrest;
  if (pending) putbits(pending, src->bitbuf >> src->bitrest, dst);
}

void take_bytes(stream_t* stream, std::vector<uint8_t>* out) {
  out->insert(out->end(), stream->bitstream.data(), stream->bitstream.data() + stream->bytepos);
  stream->bytepos = 0;
}

unsigned finish_bits(stream_t* stream) {
  // Rounds up to whole bytes: bitrest 29 gives 4 - 3 = 1, and 32 gives 0.
  unsigned bytes = 4 - stream->bitrest / 8;
  append_top_bytes(stream, stream->bitbuf, bytes);
  stream->bitbuf = 0;
  stream->bitrest = 32;
  return bytes;
}

std::vector<uint8_t> stream_bytes(const stream_t* stream) {
  std::vector<uint8_t> out(stream->bitstream.begin(), stream->bitstream.begin() + stream->bytepos);
  unsigned bytes = 4 - stream->bitrest / 8;
  for (unsigned i = 0; i < bytes; i++) out.push_back((uint8_t)(stream->bitbuf >> (24 - 8 * i)));
  return out;
}

}  // namespace vuro
