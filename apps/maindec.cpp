// The decoder program: "decoder infile [outfile]".
#include <cstdio>
#include <new>

#include "apps/dec_app.h"

int main(int argc, char** argv) {
  try {
    return vuro::run_decoder(argc, argv);
  } catch (const vuro::app_error& e) {
    fflush(stdout);
    vuro::print_fatal(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    vuro::print_fatal("Memory allocation failed");
    return 1;
  }
}
