// Bit writer of the encoder: bits go most significant first into a 32-bit
// accumulator, full words into a byte buffer that the program empties
// into the stream file after each frame.
#ifndef VURO_PUTBITS_H
#define VURO_PUTBITS_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace vuro {

struct stream_t {
  // Most bytes the buffer may hold between two flush_bytebuf calls. The
  // buffer grows on demand up to this limit.
  uint32_t bytesize = 0xffffffffu;
  uint32_t bytepos = 0;  // complete bytes in bitstream not yet written out
  std::vector<uint8_t> bitstream;
  uint32_t bitbuf = 0;    // pending bits sit at the top
  uint32_t bitrest = 32;  // free bits left in bitbuf
};

// Counts the bits a writer would append without writing them: a trial
// coding needs only its length. The writers take either.
struct bit_counter_t {
  int64_t bits = 0;
};

// A writer position, saved before a trial coding and restored after it.
struct stream_pos_t {
  uint32_t bytepos;
  uint32_t bitbuf;
  uint32_t bitrest;
};

// Appends the full bitbuf word to the byte buffer and empties bitbuf.
void flush_bitbuf(stream_t* stream);

// 2^n - 1 for 0 <= n <= 32.
inline uint32_t low_mask(unsigned n) { return (uint32_t)((1ull << n) - 1); }

// Appends the low n bits of val, 0 <= n <= 32.
inline void putbits(unsigned n, uint32_t val, stream_t* stream) {
  if (n <= stream->bitrest) {
    stream->bitrest -= n;
    // Shifting by 32 is undefined; it happens only for n = 0, which adds nothing.
    if (n) stream->bitbuf |= (val & low_mask(n)) << stream->bitrest;
    return;
  }
  unsigned rest = n - stream->bitrest;
  if (stream->bitrest) stream->bitbuf |= (val >> rest) & low_mask(stream->bitrest);
  flush_bitbuf(stream);
  stream->bitbuf = (val & low_mask(rest)) << (32 - rest);
  stream->bitrest = 32 - rest;
}

inline void putbits(unsigned n, uint32_t, bit_counter_t* count) { count->bits += n; }

// Appends everything src holds (its complete bytes and pending bits) to
// dst bit by bit, as if it had been written to dst directly.
void append_bits(stream_t* dst, const stream_t* src);

// Moves the complete bytes of the buffer to the end of out and empties
// the byte buffer; the pending bits stay.
void take_bytes(stream_t* stream, std::vector<uint8_t>* out);

// End of the stream: pads the pending bits with zeros to whole bytes and
// appends them to the byte buffer; returns how many bytes that added.
unsigned finish_bits(stream_t* stream);

// Bits written since the last take_bytes.
inline int64_t get_bit_pos(const stream_t* stream) {
  return (int64_t)stream->bytepos * 8 + 32 - stream->bitrest;
}

inline int64_t get_bit_pos(const bit_counter_t* count) { return count->bits; }

inline void read_stream_pos(stream_pos_t* stream_pos, const stream_t* stream) {
  stream_pos->bytepos = stream->bytepos;
  stream_pos->bitbuf = stream->bitbuf;
  stream_pos->bitrest = stream->bitrest;
}

// Everything written after the save is abandoned. Only valid within the
// frame of the save (no flush_bytebuf in between).
inline void write_stream_pos(stream_t* stream, const stream_pos_t* stream_pos) {
  stream->bytepos = stream_pos->bytepos;
  stream->bitbuf = stream_pos->bitbuf;
  stream->bitrest = stream_pos->bitrest;
}

// The bytes written so far in the buffer plus the pending bits padded with
// zeros to a whole byte, without changing the writer (for tests and tools).
std::vector<uint8_t> stream_bytes(const stream_t* stream);

}  // namespace vuro

#endif
