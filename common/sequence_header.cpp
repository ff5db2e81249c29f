#include "common/sequence_header.h"

#include "common/common_block.h"

namespace vuro {

long long decoder_buffer_bytes(int width, int height) {
  long long w = width, h = height;
  long long frame = w * h + 2 * (w / 2) * (h / 2);
  long long ref = (w + 2 * 96) * (h + 2 * 96) + 2 * (w / 2 + 2 * 48) * (h / 2 + 2 * 48);
  // The side information counts at 48 bytes a unit, its former size, so
  // that the largest picture stays what it was.
  return 32 * frame + 17 * ref + (w / 4) * (h / 4) * 48LL;
}

bool picture_size_supported(int width, int height) {
  return width > 0 && height > 0 && decoder_buffer_bytes(width, height) <= MAX_DECODER_BUFFER_BYTES;
}

}  // namespace vuro
