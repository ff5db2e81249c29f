#include "common/intra_prediction.h"

namespace vuro {

int get_left_available(int ypos, int xpos, int size, int width) { return xpos > 0; }

int get_up_available(int ypos, int xpos, int size, int width) { return ypos > 0; }

int get_upright_available(int ypos, int xpos, int size, int width) {
  int avail = ypos > 0 && xpos + size < width;
  // The upper right is a later quarter at these positions.
  if (size == 32) {
    if (ypos % 64 == 32) return 0;
  } else if (size == 16) {
    if (ypos % 32 == 16 || (ypos % 64 == 32 && xpos % 32 == 16)) return 0;
  } else if (size == 8) {
    if (ypos % 16 == 8 || (ypos % 32 == 16 && xpos % 16 == 8) ||
        (ypos % 64 == 32 && xpos % 32 == 24))
      return 0;
  }
  return avail;
}

int get_downleft_available(int ypos, int xpos, int size, int height) {
  int avail = xpos > 0 && ypos + size < height;
  // Below the left column lies the next superblock row or a later quarter.
  if (size == 64) return 0;
  if (size == 32) {
    if (ypos % 64 == 32) return 0;
  } else if (size == 16) {
    if (ypos % 64 == 48 || (ypos % 64 == 16 && xpos % 32 == 16)) return 0;
  } else if (size == 8) {
    if (ypos % 64 == 56 || (ypos % 16 == 8 && xpos % 16 == 8) ||
        (ypos % 64 == 24 && xpos % 32 == 16))
      return 0;
  }
  return avail;
}

}  // namespace vuro
