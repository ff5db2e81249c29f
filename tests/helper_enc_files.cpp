/*
 * Gives a test process one temporary directory, made on the first scratch_path call and removed at
 * normal exit, plus whole-file helpers of which the writer throws when it cannot open its file and
 * the reader returns an empty string.
 */
#include "tests/helper_enc_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vuro_test {

namespace {
void remove_scratch_dir();

const std::string& scratch_dir() {
  // Never destroyed, so that the exit handler can still use it.
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vuro_enc_XXXXXX";
    // mkdtemp replaces the six X characters in place, so templ holds the real path only after this
    // call.
    if (!mkdtemp(&templ[0])) throw std::runtime_error("mkdtemp failed");
    auto* path = new std::string(templ);
    std::atexit(remove_scratch_dir);
    return path;
  }();
  return *dir;
}
void remove_scratch_dir() {
  // The error_code overload keeps a failed removal from throwing inside the exit handler.
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir(), ec);
}
}  // namespace

std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

void write_text(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

std::string read_all(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace vuro_test
