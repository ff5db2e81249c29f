// The encoder program: "encoder <parameters>".
#include <new>

#include "apps/enc_app.h"
#include "apps/interrupt.h"

// Turns exceptions from the run into a message and exit status 1. Handlers are installed first, so
// they cover the whole run. Only parameter errors add the help hint.
int main(int argc, char** argv) {
  vuro::install_interrupt_handlers();
  try {
    return vuro::run_encoder(argc, argv);
  } catch (const vuro::param_error& e) {
    vuro::print_fatal(e.what());
    std::fprintf(stderr, "%s\n", vuro::help_hint(argc > 0 ? argv[0] : "encoder").c_str());
    return 1;
  } catch (const vuro::app_error& e) {
    vuro::print_fatal(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    vuro::print_fatal("Memory allocation failed");
    return 1;
  }
}
