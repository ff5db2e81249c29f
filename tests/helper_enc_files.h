// Scratch files for the encoder front-end tests.
#ifndef VURO_TESTS_HELPER_ENC_FILES_H
#define VURO_TESTS_HELPER_ENC_FILES_H

#include <string>

namespace vuro_test {

// A fresh directory for this process; paths inside it are unique per name.
std::string scratch_path(const std::string& name);
void write_text(const std::string& path, const std::string& content);
std::string read_all(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace vuro_test

#endif
