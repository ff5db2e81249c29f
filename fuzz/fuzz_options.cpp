// The encoder's option parser and configuration files: the input is split
// at the first zero byte into a command line (tokens separated by line
// ends) and the text of a configuration file that every "-cf" names. Files
// are never taken from the input: "-cf" always reads that configuration
// file, "-if" a fixed small YUV4MPEG2 file, and inside the configuration
// file both names are neutralised. Then the program's checks run, and
// every option value is set once more through the library's text setter.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/app_common.h"
#include "apps/enc_options.h"
#include "vuro/encoder.h"

namespace {

std::string scratch(const char* name) {
  return "/tmp/vuro_fuzz_options_" + std::to_string((long)getpid()) + "_" + name;
}

void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The two scratch files of this process, removed at exit.
struct scratch_files_t {
  std::string cfg = scratch("cfg"), y4m = scratch("in.y4m");
  scratch_files_t() { write_file(y4m, "YUV4MPEG2 W16 H8 F25:1\nFRAME\n" + std::string(192, 'x')); }
  ~scratch_files_t() {
    std::remove(cfg.c_str());
    std::remove(y4m.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const scratch_files_t files;
  const std::string& cfg = files.cfg;
  const std::string& y4m = files.y4m;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string line = input.substr(0, split);
  std::string config = split == std::string::npos ? "" : input.substr(split + 1);
  for (const char* name : {"-cf", "-if"})
    for (size_t p = config.find(name); p != std::string::npos; p = config.find(name, p)) config[p + 1] = 'x';
  write_file(cfg, config);

  std::vector<std::string> args = {"encoder"};
  size_t start = 0;
  while (start <= line.size() && args.size() < 64) {
    size_t end = line.find('\n', start);
    if (end == std::string::npos) end = line.size();
    args.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 1; i + 1 < args.size(); i++) {
    if (args[i] == "-cf") args[i + 1] = cfg;
    if (args[i] == "-if") args[i + 1] = y4m;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::unique_ptr<vuro::app_params> params = vuro::parse_config_params((int)argv.size(), argv.data());
  if (params) {
    try {
      vuro::check_parameters(params.get());
    } catch (const vuro::app_error&) {
    }
    char message[256];
    if (vuro_encoder_check_settings(params.get(), VURO_CHECK_COMBINATIONS | VURO_CHECK_RANGES, message,
                                    sizeof message) == VURO_OK) {
      // Settings that pass the checks must open (the picture size is
      // bounded by them).
      vuro_encoder_settings s = *params;
      if ((uint64_t)s.width * s.height <= 64 * 64) {
        vuro_encoder* enc = nullptr;
        if (vuro_encoder_open(&enc, &s, message, sizeof message) != VURO_OK) {
          std::fprintf(stderr, "checked settings fail to open: %s\n", message);
          std::abort();
        }
        vuro_encoder_close(&enc);
      }
    }
  }
  // The library's setter on name/value pairs of the command line.
  vuro_encoder_settings s;
  vuro_encoder_default_settings(&s);
  for (size_t i = 1; i + 1 < args.size(); i += 2) vuro_encoder_settings_set(&s, args[i].c_str(), args[i + 1].c_str());
  char message[256];
  vuro_encoder_check_settings(&s, VURO_CHECK_COMBINATIONS | VURO_CHECK_RANGES, message, sizeof message);
  return 0;
}
