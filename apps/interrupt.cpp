#include "apps/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace vuro {

namespace {

// A handler can only reach static storage; it only notes the signal.
volatile sig_atomic_t& pending_signal() {
  static volatile sig_atomic_t sig = 0;
  return sig;
}

extern "C" void on_stop_signal(int sig) {
  if (pending_signal() != 0) _exit(128 + sig);
  pending_signal() = sig;
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Reads from a pipe resume; the loop looks at the flag between frames.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int interrupt_signal() { return (int)pending_signal(); }

}  // namespace vuro
