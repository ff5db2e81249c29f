// A short busy wait for the threads of a context, before they sleep.
#ifndef VURO_COMMON_SPIN_WAIT_H
#define VURO_COMMON_SPIN_WAIT_H

#include <chrono>
#include <thread>

namespace vuro {

// One step of a busy wait: tells the core that this thread only waits.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until done() holds (true) or for about micros microseconds
// (false), yielding now and then to the other threads of a busy machine.
template <typename F>
bool spin_until(const F& done, int micros) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  for (int spin = 1;; spin++) {
    if (done()) return true;
    if (spin % 64 == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    } else {
      cpu_pause();
    }
  }
}

}  // namespace vuro

#endif
