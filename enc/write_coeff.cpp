#include "enc/write_coeff.h"

namespace vuro {

int find_code(int run, int level, int maxrun, int type, int eob) {
  if (eob) return type ? 0 : 2;
  if (maxrun < 4) maxrun = 4;
  int index = run + (level > 1 ? maxrun + 1 : 0);
  // Luma and chroma differ only in where index 0, 1 and end of block go.
  if (index <= 1) return type ? index + 1 : index;
  if (index <= 4) return index + 1;
  if (index <= maxrun) return index + 3;
  if (index == maxrun + 1) return 6;
  if (index == maxrun + 2) return 7;
  return index + 1;
}

}  // namespace vuro
