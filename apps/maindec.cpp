// The decoder program: "decoder infile [outfile]".
#include <cstdio>
#include <new>

#include "apps/dec_app.h"

int main(int argc, char** argv) {
  try {
    return vuro::run_decoder(argc, argv);
  } catch (const vuro::param_error& e) {
    vuro::print_fatal(e.what());
    std::fprintf(stderr, "%s\n", vuro::help_hint(argc > 0 ? argv[0] : "decoder").c_str());
    return 1;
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
