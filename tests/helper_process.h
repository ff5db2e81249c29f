// Child processes for the tests of the built programs.
#ifndef VURO_TESTS_HELPER_PROCESS_H
#define VURO_TESTS_HELPER_PROCESS_H

#include <string>

namespace vuro_test {

struct process_t {
  int status = -1;  // exit status; -1 when the command did not exit normally
  std::string out, err;
};

// Runs a /bin/sh command line with its standard output and error captured
// in this process's scratch directory.
process_t run_shell(const std::string& command);

}  // namespace vuro_test

#endif
