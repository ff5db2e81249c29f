#include "apps/enc_options.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "apps/app_common.h"
#include "apps/y4m.h"

namespace vuro {

std::vector<app_option> app_option_table(app_params* p) {
  std::vector<app_option> t = {
      {"-cf", nullptr, OPTION_STRING, nullptr, "read a configuration file at this point of the argument list"},
      {"-if", nullptr, OPTION_STRING, &p->infilestr, "input video file (raw planar 8-bit 4:2:0, or YUV4MPEG2)"},
      {"-ph", "0", OPTION_INT, &p->file_headerlen, "bytes skipped once at the start of the input file"},
      {"-fh", "0", OPTION_INT, &p->frame_headerlen, "bytes skipped before every input frame"},
      {"-of", nullptr, OPTION_STRING, &p->outfilestr, "output bit stream file"},
      {"-rf", nullptr, OPTION_STRING, &p->reconfilestr, "reconstructed video file (written only when given)"},
      {"-stat", nullptr, OPTION_STRING, &p->statfilestr, "statistics file to which one summary line is appended"},
      {"-n", "600", OPTION_INT, &p->num_frames, "number of input frames to encode"},
      {"-skip", "0", OPTION_INT, &p->skip, "number of input frames skipped before the first coded one"},
  };
  const char *name, *def, *meaning;
  for (int i = 0; vuro_encoder_option(i, &name, &def, &meaning) == VURO_OK; i++)
    t.push_back({name, def, OPTION_LIBRARY, nullptr, meaning});
  return t;
}

namespace {

// atoi without its undefined overflow: out-of-range values saturate.
int32_t to_int(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

int parse_params_nested(int argc, const char* const* argv, app_params* params, int depth);

int apply_config_file(const char* name, app_params* params, int depth) {
  if (depth >= MAX_CONFIG_NESTING) {
    std::fprintf(stderr, "Config files nested more than %d deep (a file includes itself?): %s\n",
                 MAX_CONFIG_NESTING, name);
    return -1;
  }
  FILE* f = std::fopen(name, "r");
  if (!f) {
    std::fprintf(stderr, "Cannot open config file: %s\n", name);
    return -1;
  }
  int count = 0;
  std::vector<std::string> tokens = read_config_file(f, &count);
  // A directory opens but cannot be read: not an empty file.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "Cannot read config file: %s\n", name);
    return -1;
  }
  std::vector<const char*> args;
  args.reserve(tokens.size());
  for (const std::string& t : tokens) args.push_back(t.c_str());
  return parse_params_nested(count, args.data(), params, depth + 1);
}

int parse_params_nested(int argc, const char* const* argv, app_params* params, int depth) {
  const std::vector<app_option> table = app_option_table(params);
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    const app_option* row = nullptr;
    for (const app_option& r : table) {
      if (std::strcmp(arg, r.name) == 0) {
        row = &r;
        break;
      }
    }
    if (!row) {
      std::fprintf(stderr, "Unknown parameter: %s\n", arg);
      return -1;
    }
    const bool has_value = i + 1 < argc;
    const char* value = has_value ? argv[i + 1] : nullptr;
    if (!has_value) {
      std::fprintf(stderr, row->kind == OPTION_STRING ? "No filename found for parameter: %s\n"
                                                      : "No value found for parameter: %s\n",
                   row->name);
      return -1;
    }
    if (row->kind == OPTION_STRING) {
      if (std::strcmp(row->name, "-cf") == 0) {
        if (apply_config_file(value, params, depth) < 0) return -1;
      } else {
        *static_cast<std::string*>(row->value) = value;
      }
    } else if (row->kind == OPTION_INT) {
      // Unsigned fields receive the bit pattern of the signed value, as a
      // negative "-n" would through atoi; the checks catch them.
      int32_t v = to_int(value);
      std::memcpy(row->value, &v, sizeof v);
    } else if (vuro_encoder_settings_set(params, row->name, value) != VURO_OK) {
      std::fprintf(stderr, "Error reading value for parameter: %s\n", row->name);
      return -1;
    }
    i += 2;
  }
  return 0;
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

int parse_params(int argc, const char* const* argv, app_params* params) {
  return parse_params_nested(argc, argv, params, 0);
}

std::vector<std::string> read_config_file(FILE* f, int* num_of_params) {
  std::vector<std::string> tokens(1);
  int c = std::fgetc(f);
  for (;;) {
    while (c != EOF && is_space(c)) c = std::fgetc(f);
    if (c == EOF) break;
    std::string value;
    if (c == '"') {
      // A quoted value ends at a quote, a comma or a line end; a comma
      // stays and starts the next token.
      c = std::fgetc(f);
      while (c != EOF && c != '"' && c != ',' && c != '\n') {
        value.push_back((char)c);
        c = std::fgetc(f);
      }
      if (value.empty()) break;
      if (c == '"') c = std::fgetc(f);
    } else {
      while (c != EOF && !is_space(c)) {
        value.push_back((char)c);
        c = std::fgetc(f);
      }
      if (value[0] == ';') {
        while (c != EOF && c != '\n') c = std::fgetc(f);
        continue;
      }
    }
    tokens.push_back(std::move(value));
  }
  *num_of_params = (int)tokens.size();
  return tokens;
}

std::unique_ptr<app_params> parse_config_params(int argc, const char* const* argv) {
  auto params = std::make_unique<app_params>();
  vuro_encoder_default_settings(params.get());
  std::vector<const char*> default_argv{""};
  for (const app_option& row : app_option_table(params.get())) {
    if (row.kind == OPTION_LIBRARY || !row.default_string) continue;
    default_argv.push_back(row.name);
    default_argv.push_back(row.default_string);
  }
  if (parse_params((int)default_argv.size(), default_argv.data(), params.get()) < 0) return nullptr;
  if (parse_params(argc, argv, params.get()) < 0) return nullptr;
  char message[256];
  if (vuro_encoder_check_settings(params.get(), VURO_CHECK_COMBINATIONS, message, sizeof message)) {
    std::fprintf(stderr, "%s\n", message);
    return nullptr;
  }
  if (probe_y4m(params.get()) < 0) return nullptr;
  return params;
}

void check_parameters(const app_params* p) {
  if (p->num_frames == 0) app_fatal("Number of frames must be positive");
  char message[256];
  if (vuro_encoder_check_settings(p, VURO_CHECK_RANGES, message, sizeof message)) app_fatal(message);
  if (p->skip < 0) app_fatal("skip must not be negative\n");
  if (p->infilestr.empty()) app_fatal("No input file given (-if)\n");
  if (p->outfilestr.empty()) app_fatal("No output file given (-of)\n");
}

}  // namespace vuro
