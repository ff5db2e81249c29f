#include "enc/parameters.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/common_block.h"
#include "enc/y4m.h"

namespace vuro {

void add_param_to_list(param_list* list, const char* name, const char* default_string, int type,
                       void* value, int list_capacity, const char* meaning) {
  if (list->num >= (int)(sizeof(list->params) / sizeof(list->params[0])))
    fatalerror("Too many parameters in option table.");
  list->params[list->num++] = param_desc{name, default_string, type, value, list_capacity, meaning};
}

void build_param_list(param_list* list, enc_params* p) {
  list->num = 0;
  auto add = [](param_list* l, const char* name, const char* default_string, int type, void* value,
                const char* meaning) {
    add_param_to_list(l, name, default_string, type, value, 0, meaning);
  };
  add(list, "-cf", nullptr, PARAM_STRING, nullptr,
      "read a configuration file at this point of the argument list");
  add(list, "-if", nullptr, PARAM_STRING, &p->infilestr,
      "input video file (raw planar 8-bit 4:2:0, or YUV4MPEG2)");
  add(list, "-ph", "0", PARAM_INT, &p->file_headerlen,
      "bytes skipped once at the start of the input file");
  add(list, "-fh", "0", PARAM_INT, &p->frame_headerlen, "bytes skipped before every input frame");
  add(list, "-of", nullptr, PARAM_STRING, &p->outfilestr, "output bit stream file");
  add(list, "-rf", nullptr, PARAM_STRING, &p->reconfilestr,
      "reconstructed video file (written only when given)");
  add(list, "-stat", nullptr, PARAM_STRING, &p->statfilestr,
      "statistics file to which one summary line is appended");
  add(list, "-n", "600", PARAM_INT, &p->num_frames, "number of input frames to encode");
  add(list, "-skip", "0", PARAM_INT, &p->skip,
      "number of input frames skipped before the first coded one");
  add(list, "-width", "1920", PARAM_INT, &p->width, "luma width in pixels");
  add(list, "-height", "1080", PARAM_INT, &p->height, "luma height in pixels");
  add(list, "-qp", "32", PARAM_INT, &p->qp, "base quantiser parameter");
  add(list, "-f", "60", PARAM_FLOAT, &p->frame_rate, "frame rate in frames per second");
  add(list, "-lambda_coeffI", "1.0", PARAM_FLOAT, &p->lambda_coeffI,
      "factor on the Lagrange multiplier of I frames");
  add(list, "-lambda_coeffP", "1.0", PARAM_FLOAT, &p->lambda_coeffP,
      "factor on the Lagrange multiplier of P frames");
  add(list, "-lambda_coeffB", "1.0", PARAM_FLOAT, &p->lambda_coeffB,
      "factor on the Lagrange multiplier of B frames");
  add(list, "-early_skip_thr", "0.0", PARAM_FLOAT, &p->early_skip_thr,
      "threshold of the early skip test");
  add(list, "-enable_tb_split", "0", PARAM_INT, &p->enable_tb_split,
      "value 1 allows the split of a block's transform into four");
  add(list, "-enable_pb_split", "0", PARAM_INT, &p->enable_pb_split,
      "allow inter blocks to be split into prediction partitions");
  add(list, "-max_num_ref", "1", PARAM_INT, &p->max_num_ref,
      "maximum number of reference frames, 1 to 4");
  add(list, "-HQperiod", "1", PARAM_INT, &p->HQperiod,
      "period, in coded frames, of full-quality P frames, 1 to 16");
  add(list, "-num_reorder_pics", "0", PARAM_INT, &p->num_reorder_pics,
      "number of B frames between two anchor frames");
  add(list, "-dqpP", "0", PARAM_INT, &p->dqpP,
      "QP offset of P frames that are not full-quality frames");
  add(list, "-dqpB", "0", PARAM_INT, &p->dqpB, "QP offset of B frames");
  add(list, "-mqpP", "1.0", PARAM_FLOAT, &p->mqpP,
      "QP multiplier of P frames that are not full-quality frames");
  add(list, "-mqpB", "1.0", PARAM_FLOAT, &p->mqpB,
      "QP multiplier of B frames, graded by hierarchy level");
  add(list, "-dqpI", "0", PARAM_INT, &p->dqpI, "QP offset of I frames");
  add(list, "-intra_period", "0", PARAM_INT, &p->intra_period,
      "distance between I frames; 0 or less: only the first frame is an I frame");
  add(list, "-intra_rdo", "0", PARAM_INT, &p->intra_rdo,
      "choose intra modes by trial encodings and offer 10 of them in I frames (in all frames at "
      "-encoder_speed 0)");
  add(list, "-rdoq", "0", PARAM_INT, &p->rdoq, "rate-distortion optimised quantisation");
  add(list, "-max_delta_qp", "0", PARAM_INT, &p->max_delta_qp,
      "largest QP decrease tried per superblock, 0 to 3");
  add(list, "-encoder_speed", "0", PARAM_INT, &p->encoder_speed,
      "larger values trade compression for speed in the searches");
  add(list, "-deblocking", "1", PARAM_INT, &p->deblocking, "deblocking filter on or off");
  add(list, "-clpf", "1", PARAM_INT, &p->clpf, "constrained low-pass filter on or off");
  add(list, "-snrcalc", "1", PARAM_INT, &p->snrcalc, "compute and report PSNR");
  add(list, "-use_block_contexts", "0", PARAM_INT, &p->use_block_contexts,
      "code block modes with neighbour contexts");
  add(list, "-enable_bipred", "0", PARAM_INT, &p->enable_bipred,
      "allow the bi-predicted block mode");
  add_param_to_list(list, "-qp_cascade", nullptr, PARAM_INT_LIST, p->qp_cascade, 8,
                    "QP offsets \"I,P,B1,B2,...\" by frame type and B level (replace -dqp*, -mqp*)");
  add_param_to_list(list, "-lambda_cascade", nullptr, PARAM_INT_LIST, p->lambda_cascade, 8,
                    "Lagrange factors in percent \"I,P,B1,B2,...\" (times -lambda_coeff*)");
  add(list, "-me_predict", "0", PARAM_INT, &p->me_predict,
      "1: centre the motion search on a low-resolution analysis (finds large motion)");
  add(list, "-preset", nullptr, PARAM_STRING, nullptr,
      "apply a named set of options at this point of the argument list (see below)");
  add(list, "-sb_qp_tree", "0", PARAM_INT, &p->sb_qp_tree,
      "superblock QPs (within -max_delta_qp) from how much later frames inherit, strength in "
      "tenths; the frame QP rises by their mean (0 off)");
  add(list, "-scenecut", "0", PARAM_INT, &p->scenecut,
      "code an I frame where the references explain less of the picture (percent, 0 off)");
}

namespace {

// atoi without its undefined overflow: out-of-range values saturate.
int32_t to_int(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

// Unsigned fields receive the bit pattern of the signed value, as a
// negative "-width" would through atoi; check_parameters catches them.
void store_int(void* field, int32_t v) { std::memcpy(field, &v, sizeof v); }

int parse_int_list(const param_desc& row, const char* arg) {
  std::string text(arg);
  int32_t* out = static_cast<int32_t*>(row.value);
  int count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find_first_not_of(", ", pos);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(", ", start);
    if (end == std::string::npos) end = text.size();
    if (count >= row.list_capacity) {
      std::fprintf(stderr, "Too many integers in list for parameter: %s\n", row.name);
      return -1;
    }
    out[1 + count++] = to_int(text.substr(start, end - start).c_str());
    pos = end;
  }
  if (count == 0) {
    std::fprintf(stderr, "Error reading integer list for parameter: %s\n", row.name);
    return -1;
  }
  out[0] = count;
  return 0;
}

int parse_params_nested(int argc, const char* const* argv, enc_params* params, param_list* list,
                        int depth);

int apply_config_file(const char* name, enc_params* params, param_list* list, int depth) {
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
  std::fclose(f);
  std::vector<const char*> args;
  args.reserve(tokens.size());
  for (const std::string& t : tokens) args.push_back(t.c_str());
  return parse_params_nested(count, args.data(), params, list, depth + 1);
}

int parse_params_nested(int argc, const char* const* argv, enc_params* params, param_list* list,
                        int depth) {
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    const param_desc* row = nullptr;
    for (int r = 0; r < list->num; r++) {
      if (std::strcmp(arg, list->params[r].name) == 0) {
        row = &list->params[r];
        break;
      }
    }
    if (!row) {
      std::fprintf(stderr, "Unknown parameter: %s\n", arg);
      return -1;
    }
    bool has_value = i + 1 < argc;
    const char* value = has_value ? argv[i + 1] : nullptr;
    switch (row->type) {
      case PARAM_STRING:
        if (!has_value) {
          std::fprintf(stderr, "No filename found for parameter: %s\n", row->name);
          return -1;
        }
        if (std::strcmp(row->name, "-cf") == 0) {
          if (apply_config_file(value, params, list, depth) < 0) return -1;
        } else if (std::strcmp(row->name, "-preset") == 0) {
          if (apply_preset(value, params, list) < 0) return -1;
        } else {
          *static_cast<std::string*>(row->value) = value;
        }
        break;
      case PARAM_INT:
      case PARAM_FLOAT:
        if (!has_value) {
          std::fprintf(stderr, "No value found for parameter: %s\n", row->name);
          return -1;
        }
        if (row->type == PARAM_INT)
          store_int(row->value, to_int(value));
        else
          *static_cast<float*>(row->value) = (float)std::strtod(value, nullptr);
        break;
      case PARAM_INT_LIST:
        if (!has_value) {
          std::fprintf(stderr, "No integer list found for parameter: %s\n", row->name);
          return -1;
        }
        if (parse_int_list(*row, value) < 0) return -1;
        break;
      case PARAM_FLAG:
        store_int(row->value, 1);
        break;
      default:
        fatalerror("Bad option table type.");
    }
    i += row->type == PARAM_FLAG ? 1 : 2;
  }
  return 0;
}

// Presets from fastest to best compression, chosen by RD measurement
// against x264 medium; each is applied as if its options stood in place.
struct preset_t {
  const char* name;
  const char* options;
};
constexpr preset_t PRESETS[] = {
    {"ultrafast", "-encoder_speed 2 -max_num_ref 2 -HQperiod 4 -dqpI -3 -dqpP 2 -lambda_cascade 80,120 "
                  "-me_predict 1 -scenecut 70"},
    {"fast", "-encoder_speed 2 -max_num_ref 2 -enable_tb_split 1 -use_block_contexts 1 -HQperiod 4 -dqpI -3 "
             "-dqpP 2 -lambda_cascade 80,120 -me_predict 1 -scenecut 70"},
    {"medium", "-encoder_speed 2 -max_num_ref 2 -enable_tb_split 1 -use_block_contexts 1 -intra_rdo 1 "
               "-HQperiod 4 -dqpI -3 -dqpP 2 -lambda_cascade 80,120 -me_predict 1 -scenecut 70"},
    {"slow", "-encoder_speed 1 -max_num_ref 2 -enable_tb_split 1 -enable_pb_split 1 -use_block_contexts 1 "
             "-intra_rdo 1 -HQperiod 4 -dqpI -3 -dqpP 2 -lambda_cascade 80,120 -me_predict 1 -scenecut 70"},
    {"placebo", "-encoder_speed 0 -max_num_ref 4 -enable_tb_split 1 -enable_pb_split 1 -use_block_contexts 1 "
                "-intra_rdo 1 -rdoq 1 -HQperiod 4 -dqpI -3 -dqpP 2 -lambda_cascade 80,120 -me_predict 1 "
                "-scenecut 70"},
};

std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  std::string w;
  for (const char* c = text; *c; c++) {
    if (*c == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w.push_back(*c);
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const char* preset_options(const char* name) {
  for (const preset_t& p : PRESETS)
    if (std::strcmp(p.name, name) == 0) return p.options;
  return nullptr;
}

int num_presets() { return (int)(sizeof(PRESETS) / sizeof(PRESETS[0])); }

const char* preset_name(int i) { return i >= 0 && i < num_presets() ? PRESETS[i].name : nullptr; }

int apply_preset(const char* name, enc_params* params, param_list* list) {
  const char* options = preset_options(name);
  if (!options) {
    std::fprintf(stderr, "Unknown preset: %s\n", name);
    return -1;
  }
  std::vector<std::string> words = split_words(options);
  std::vector<const char*> args{""};
  for (const std::string& w : words) args.push_back(w.c_str());
  return parse_params_nested((int)args.size(), args.data(), params, list, MAX_CONFIG_NESTING - 1);
}

void print_presets(FILE* f) {
  std::fprintf(f, "\npresets (-preset NAME, later options override them):\n");
  for (const preset_t& p : PRESETS) std::fprintf(f, "  %-10s %s\n", p.name, p.options);
}

int parse_params(int argc, const char* const* argv, enc_params* params, param_list* list) {
  return parse_params_nested(argc, argv, params, list, 0);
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

std::unique_ptr<enc_params> parse_config_params(int argc, const char* const* argv) {
  auto params = std::make_unique<enc_params>();
  param_list list;
  build_param_list(&list, params.get());

  std::vector<const char*> default_argv{""};
  for (int r = 0; r < list.num; r++) {
    if (!list.params[r].default_string) continue;
    default_argv.push_back(list.params[r].name);
    default_argv.push_back(list.params[r].default_string);
  }
  if (parse_params((int)default_argv.size(), default_argv.data(), params.get(), &list) < 0)
    return nullptr;
  if (parse_params(argc, argv, params.get(), &list) < 0) return nullptr;

  const enc_params& p = *params;
  if (p.num_reorder_pics > 0 && p.HQperiod > 1) {
    std::fprintf(stderr, "Reordered pictures only supported with HQperiod=1.\n");
    return nullptr;
  }
  if (p.num_reorder_pics > 0 && p.max_num_ref < 2) {
    std::fprintf(stderr, "More than one reference frame required for reordered pictures.\n");
    return nullptr;
  }
  // Only groups of 1, 2, 4, 8 or 16 frames have a coding order; checked
  // here because the next check divides by the group size.
  int nrp = p.num_reorder_pics;
  if (nrp != 0 && nrp != 1 && nrp != 3 && nrp != 7 && nrp != 15) {
    std::fprintf(stderr, "num_reorder_pics must be 0, 1, 3, 7 or 15.\n");
    return nullptr;
  }
  if (p.intra_period % (nrp + 1) != 0) {
    std::fprintf(stderr,
                 "Intra period must be a multiple of the subgroup size (num_reorder_pics+1).\n");
    return nullptr;
  }
  if (probe_y4m(params.get()) < 0) return nullptr;
  return params;
}

void check_parameters(const enc_params* p) {
  if (p->num_frames == 0) fatalerror("Number of frames must be positive");
  if (p->width % 8 != 0 || p->height % 8 != 0)
    fatalerror("Width and height must be a multiple of 8\n");
  // The sequence header carries 16 bits for each; frame sizes are ints.
  if (p->width == 0 || p->height == 0 || p->width > 65528 || p->height > 65528)
    fatalerror("Width and height must lie in 8 to 65528\n");
  if (p->max_num_ref < 1 || p->max_num_ref > 4)
    fatalerror("This number of max reference frames is not supported \n");
  if (p->max_delta_qp > 3) fatalerror("max_delta_qp too large\n");
  if (p->max_delta_qp < 0) fatalerror("max_delta_qp must not be negative\n");
  if (p->HQperiod > 16) fatalerror("HQperiod too large");
  if (p->HQperiod < 1) fatalerror("HQperiod must be at least 1\n");
  if (p->qp > 51) fatalerror("qp must lie in 0 to 51\n");
  if (p->skip < 0) fatalerror("skip must not be negative\n");
  if (!(p->frame_rate > 0) || !std::isfinite(p->frame_rate))
    fatalerror("Frame rate must be positive and finite\n");
  if (p->infilestr.empty()) fatalerror("No input file given (-if)\n");
  if (p->outfilestr.empty()) fatalerror("No output file given (-of)\n");
}

}  // namespace vuro
