// SIGINT and SIGTERM during an encode: the first asks the frame loop to
// stop at the next frame, the second ends the process at once.
#ifndef VURO_APPS_INTERRUPT_H
#define VURO_APPS_INTERRUPT_H

namespace vuro {

// Installs the handlers (the program entry does; in-process runs keep the
// process's own).
void install_interrupt_handlers();

// The signal that asked for the stop, or 0.
int interrupt_signal();

// The exit status of a run stopped by sig: 128 + sig (130, 143).
inline int interrupt_status(int sig) { return 128 + sig; }

}  // namespace vuro

#endif
