/*
 * Runs a shell command through std::system and collects its output from two fixed scratch files,
 * which the next call overwrites.
 */
#include "tests/helper_process.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/helper_enc_files.h"

namespace vuro_test {

process_t run_shell(const std::string& command) {
  const std::string out = scratch_path("process_out"), err = scratch_path("process_err");
  // The parentheses make the redirections cover every part of a compound command.
  const std::string cmd = "(" + command + ") >" + out + " 2>" + err;
  const int status = std::system(cmd.c_str());
  process_t p;
  p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  p.out = read_all(out);
  p.err = read_all(err);
  return p;
}

}  // namespace vuro_test
