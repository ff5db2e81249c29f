// The encoder program: "encoder <parameters>".
#include <new>

#include "apps/enc_app.h"

int main(int argc, char** argv) {
  try {
    return vuro::run_encoder(argc, argv);
  } catch (const vuro::app_error& e) {
    vuro::print_fatal(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    vuro::print_fatal("Memory allocation failed");
    return 1;
  }
}
