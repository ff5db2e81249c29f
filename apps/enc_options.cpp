/*
 * Turns argument lists into a filled app_params. One option table maps each name to a field of the
 * record or to the library's own parser, and command line, configuration files and built-in
 * defaults all run through the same loop over it. parse_config_params sets the library defaults,
 * feeds in the table's defaults, then the caller's arguments, so a later value replaces an earlier
 * one; combinations are checked once everything is known. check_parameters and
 * print_range_warnings work afterwards on the finished record.
 */
#include "apps/enc_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "apps/app_common.h"
#include "apps/y4m.h"

namespace vuro {

// The rows hold pointers into *p, so a table may be used only while that record lives and stays in
// place. Defaults are kept as text so that they pass through the same parser as typed values.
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
      {"-progress", nullptr, OPTION_INT, &p->progress,
       "1: a progress line on standard error, 0: none; default: when standard error is a terminal"},
      {"-ssim", "0", OPTION_INT, &p->ssim, "1: add SSIM (Y, and all planes) to the summary"},
      {"-pass", "0", OPTION_INT, &p->pass, "1: write first-pass statistics to -stats; 2: code with them (needs -bitrate)"},
      {"-stats", nullptr, OPTION_STRING, &p->passfilestr, "first-pass statistics file of -pass"},
  };
  const char *name, *def, *meaning;
  // Library options are fetched by index until the call stops returning VURO_OK. Their value
  // pointer is null because they are set by name through vuro_encoder_settings_parse.
  for (int i = 0; vuro_encoder_option(i, &name, &def, &meaning) == VURO_OK; i++)
    t.push_back({name, def, OPTION_LIBRARY, nullptr, meaning});
  return t;
}

namespace {

// A whole decimal integer within 32 bits, or -1.
int parse_program_int(const char* text, int32_t* out) {
  // Steps over one sign at most: "+-5" leaves "-5", which fails the digit test, and a lone "-"
  // leaves nothing. Leading blanks, which strtoll would accept, fail too.
  const char* digits = text + (*text == '+' || *text == '-');
  if (!*digits || std::strspn(digits, "0123456789") != std::strlen(digits)) return -1;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  // ERANGE catches what overflows long long; the comparisons catch the rest, such as 2147483648.
  if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return -1;
  *out = (int32_t)v;
  return 0;
}

// Declared ahead because the parser and apply_config_file call each other.
int parse_params_nested(int argc, const char* const* argv, app_params* params, int depth);

int apply_config_file(const char* name, app_params* params, int depth) {
  // The command line has depth 0 and each file adds one, so files at depths 0 to 15 are opened and
  // a "-cf" inside the sixteenth is refused. This ends the recursion of a file that includes
  // itself.
  if (depth >= MAX_CONFIG_NESTING) {
    std::fprintf(stderr, "Config files nested more than %d deep (a file includes itself?): %s\n",
                 MAX_CONFIG_NESTING, name);
    return -1;
  }
  FILE* f = std::fopen(name, "r");
  if (!f) {
    // Copied at once, before another library call can change errno.
    const int reason = errno;
    std::fprintf(stderr, "Cannot open config file: %s\n%s: %s\n", name, name, std::strerror(reason));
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
  // These pointers borrow the text of tokens, which must stay unchanged until the nested parse
  // returns.
  std::vector<const char*> args;
  args.reserve(tokens.size());
  for (const std::string& t : tokens) args.push_back(t.c_str());
  // Writes into the same record, so the file's options take effect where "-cf" stands and
  // arguments after it can still override them.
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
    // Every option takes exactly one value, and the next argument is taken as it is, even with a
    // leading dash: "-skip -5" reads -5.
    const bool has_value = i + 1 < argc;
    const char* value = has_value ? argv[i + 1] : nullptr;
    if (!has_value) {
      std::fprintf(stderr, row->kind == OPTION_STRING ? "No filename found for parameter: %s\n"
                                                      : "No value found for parameter: %s\n",
                   row->name);
      return -1;
    }
    if (row->kind == OPTION_STRING) {
      // The "-cf" row has no target field, so it must be caught before the cast below dereferences
      // a null pointer.
      if (std::strcmp(row->name, "-cf") == 0) {
        if (apply_config_file(value, params, depth) < 0) return -1;
      } else {
        *static_cast<std::string*>(row->value) = value;
      }
    } else if (row->kind == OPTION_INT) {
      // Unsigned fields receive the bit pattern of the signed value, so
      // that a negative "-n" reaches the checks.
      int32_t v = 0;
      if (parse_program_int(value, &v) != 0) {
        std::fprintf(stderr, "Invalid value for parameter %s: \"%s\" is not a whole number within 32 bits.\n",
                     row->name, value);
        return -1;
      }
      // Works for int and unsigned fields alike: "-n -1" stores 4294967295. An unsigned field
      // still cannot be given more than 2147483647.
      std::memcpy(row->value, &v, sizeof v);
    } else {
      char message[512];
      if (vuro_encoder_settings_parse(params, row->name, value, message, sizeof message) != VURO_OK) {
        std::fprintf(stderr, "%s\n", message);
        return -1;
      }
      // Reached only after the library accepted the value. Built-in defaults of library options do
      // not pass here, so the flags stand for values from the command line or a configuration
      // file.
      if (std::strcmp(row->name, "-width") == 0) params->width_given = true;
      if (std::strcmp(row->name, "-height") == 0) params->height_given = true;
      if (std::strcmp(row->name, "-frame_overlap") == 0) params->frame_overlap_given = true;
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
  // Starts with the placeholder, so "-n 10 ; note" yields "", "-n", "10" and a count of 3.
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
      // Blanks stay inside a quoted value, so a file name with spaces is one token.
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
      // The word holds at least one character here, as the loop began on a non-blank. Only a
      // semicolon at the start of a word opens a comment; "a;b" remains a token.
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
  // Must come before any parsing, since options replace single values on top of these defaults.
  vuro_encoder_default_settings(params.get());
  std::vector<const char*> default_argv{""};
  for (const app_option& row : app_option_table(params.get())) {
    // Library rows already have their defaults, and passing them on would set the "given" flags. A
    // row without a default keeps the field's initial value, such as -1 for progress.
    if (row.kind == OPTION_LIBRARY || !row.default_string) continue;
    default_argv.push_back(row.name);
    default_argv.push_back(row.default_string);
  }
  if (parse_params((int)default_argv.size(), default_argv.data(), params.get()) < 0) return nullptr;
  if (parse_params(argc, argv, params.get()) < 0) return nullptr;
  char message[256];
  // Checked only after the whole list is read, because options may come in any order and be
  // overridden.
  if (vuro_encoder_check_settings(params.get(), VURO_CHECK_COMBINATIONS, message, sizeof message)) {
    std::fprintf(stderr, "%s\n", message);
    const std::string fix = combination_fix(params.get(), message);
    if (!fix.empty()) std::fprintf(stderr, "%s\n", fix.c_str());
    return nullptr;
  }
  // Comes last, when the input file name is final.
  if (probe_y4m(params.get()) < 0) return nullptr;
  return params;
}

void check_parameters(const app_params* p) {
  if (p->num_frames == 0) param_fatal("Number of frames must be positive");
  char message[256];
  if (vuro_encoder_check_settings(p, VURO_CHECK_RANGES, message, sizeof message)) param_fatal(message);
  if (p->skip < 0) param_fatal("skip must not be negative\n");
  if (p->infilestr.empty()) param_fatal("No input file given (-if)\n");
  if (p->outfilestr.empty()) param_fatal("No output file given (-of)\n");
  // With the range settled here, the next test may take any nonzero pass as 1 or 2.
  if (p->pass < 0 || p->pass > 2) param_fatal("-pass must be 0, 1 or 2");
  if (p->pass && p->passfilestr.empty()) param_fatal("-pass needs a statistics file: add -stats FILE");
  if (p->pass == 2 && !(p->bitrate > 0)) param_fatal("-pass 2 distributes a bit rate: add -bitrate KBPS");
}

// Only reports; the record keeps the values as given.
void print_range_warnings(const app_params* p, FILE* f) {
  const struct {
    const char* name;
    int value;
  } switches[] = {{"-enable_pb_split", p->enable_pb_split}, {"-deblocking", p->deblocking},
                  {"-clpf", p->clpf},
                  {"-snrcalc", p->snrcalc},
                  {"-use_block_contexts", p->use_block_contexts},
                  {"-enable_bipred", p->enable_bipred},
                  {"-rdoq", p->rdoq},
                  {"-intra_rdo", p->intra_rdo}};
  for (const auto& s : switches)
    if (s.value != 0 && s.value != 1)
      std::fprintf(f, "Warning: %s %d is neither 0 (off) nor 1 (on); it acts as 1.\n", s.name, s.value);
  // Kept out of the list above because another value here acts as 0 instead of 1.
  if (p->enable_tb_split != 0 && p->enable_tb_split != 1)
    std::fprintf(f, "Warning: -enable_tb_split %d is neither 0 (off) nor 1 (on); it acts as 0.\n",
                 p->enable_tb_split);
  // Reported as clamped to the nearer end: -2 acts as 0, 9 as 3.
  if (p->encoder_speed < 0 || p->encoder_speed > 3)
    std::fprintf(f, "Warning: -encoder_speed %d lies outside 0 to 3; it acts as %d.\n", p->encoder_speed,
                 p->encoder_speed < 0 ? 0 : 3);
  // -1 draws no warning, being the default that leaves the choice to the terminal test.
  if (p->progress != -1 && p->progress != 0 && p->progress != 1)
    std::fprintf(f, "Warning: -progress %d is neither 0 (off) nor 1 (on); it acts as 1.\n", p->progress);
  if (p->ssim != 0 && p->ssim != 1)
    std::fprintf(f, "Warning: -ssim %d is neither 0 (off) nor 1 (on); it acts as 1.\n", p->ssim);
}

// Recognises a problem by the first 28 characters of the library's message, so these prefixes must
// change together with that wording. A shorter or unknown message matches nothing and gives "".
std::string combination_fix(const app_params* p, const std::string& problem) {
  if (problem.compare(0, 28, "More than one reference fram") == 0)
    return "B frames refer to a frame on each side: add -max_num_ref 2 (up to 4).";
  if (problem.compare(0, 28, "Reordered pictures only supp") == 0)
    return "Leave -HQperiod at 1 when -num_reorder_pics is above 0.";
  if (problem.compare(0, 28, "num_reorder_pics must be 0, ") == 0)
    return "Groups hold num_reorder_pics+1 frames: 1, 2, 4, 8 or 16.";
  if (problem.compare(0, 28, "Intra period must be a multi") == 0) {
    const int g = p->num_reorder_pics + 1;
    // Rounds up to the next multiple of the group size: with 3 reordered pictures and a period of
    // 10, g is 4 and (10 / 4 + 1) * 4 gives 12.
    const int up = (p->intra_period / g + 1) * g;
    return "Use -intra_period " + std::to_string(up) + " (or another multiple of " + std::to_string(g) + ").";
  }
  return "";
}

}  // namespace vuro
