// The decoder program: "decoder infile [outfile]".
#include "apps/dec_app.h"

int main(int argc, char** argv) {
  return vuro::run_program(argc, argv, [](int c, char** v) { return vuro::run_decoder(c, v); });
}
