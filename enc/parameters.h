// Encoder parameters: the option table, the parser of argument vectors and
// configuration files, and the consistency checks.
#ifndef VURO_ENC_PARAMETERS_H
#define VURO_ENC_PARAMETERS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vuro {

// One record per run; nothing changes it after parsing. An empty string
// means the option was not given.
struct enc_params {
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int qp = 0;
  std::string infilestr;
  std::string outfilestr;
  std::string reconfilestr;
  std::string statfilestr;
  unsigned int file_headerlen = 0;
  unsigned int frame_headerlen = 0;
  unsigned int num_frames = 0;
  int skip = 0;
  float frame_rate = 0;
  float lambda_coeffI = 0;
  float lambda_coeffP = 0;
  float lambda_coeffB = 0;
  float early_skip_thr = 0;
  int enable_tb_split = 0;
  int enable_pb_split = 0;
  int max_num_ref = 0;
  int HQperiod = 0;
  int num_reorder_pics = 0;
  int dqpP = 0;
  int dqpB = 0;
  float mqpP = 0;
  float mqpB = 0;
  int dqpI = 0;
  int intra_period = 0;
  int intra_rdo = 0;
  int rdoq = 0;
  int max_delta_qp = 0;
  int encoder_speed = 0;
  int deblocking = 0;
  int clpf = 0;
  int snrcalc = 0;
  int use_block_contexts = 0;
  int enable_bipred = 0;
  // Options beyond the fixed rules; their defaults keep the streams of the
  // fixed rules. Lists hold their count in element 0.
  int qp_cascade[1 + 8] = {};      // QP offsets of I, P and B frames by hierarchy level
  int lambda_cascade[1 + 8] = {};  // the same for the Lagrange multiplier, in percent
  int me_predict = 0;  // search centres from a low-resolution motion analysis
  int sb_qp_tree = 0;  // superblock QP from temporal propagation, strength in tenths
  int scenecut = 0;    // I frame where the references explain less than this percentage
  // Set when the input is YUV4MPEG2: its exact frame-rate ratio, kept for
  // the reconstruction's header.
  int y4m_input = 0;
  int frame_rate_num = 0;
  int frame_rate_den = 0;
};

enum param_type_t : int {
  PARAM_STRING = 0,    // next argument; "-cf" reads a configuration file
  PARAM_INT = 1,       // atoi
  PARAM_FLOAT = 2,     // atof, rounded to single precision
  PARAM_FLAG = 3,      // stores 1, takes no argument
  PARAM_INT_LIST = 4,  // count at value[0], pieces at value[1..]
};

struct param_desc {
  const char* name;
  const char* default_string;  // nullptr: no default
  int type;
  void* value;        // std::string*, int32_t*/uint32_t* or float*; none for "-cf"
  int list_capacity;  // type 4: room for pieces after the count
  const char* meaning;  // one line for the usage text
};

struct param_list {
  param_desc params[200];
  int num = 0;
};

void add_param_to_list(param_list* list, const char* name, const char* default_string, int type,
                       void* value, int list_capacity = 0, const char* meaning = nullptr);

// The 37-row option table bound to the fields of params.
void build_param_list(param_list* list, enc_params* params);

// Defaults, command line, cross checks and YUV4MPEG2 probing. Returns
// nullptr after printing a message to standard error.
std::unique_ptr<enc_params> parse_config_params(int argc, const char* const* argv);

// Applies one argument vector (element 0 is never looked at); 0 on
// success, -1 after printing a message to standard error.
int parse_params(int argc, const char* const* argv, enc_params* params, param_list* list);

// Tokens of a configuration file; element 0 is an unused placeholder so
// that the vector reads like a command line. *num_of_params is the
// argument count (tokens + 1).
std::vector<std::string> read_config_file(FILE* f, int* num_of_params);

// Named option sets. preset_options gives the options of a preset as one
// line ("-option value ..."), or nullptr; apply_preset applies them to params
// as a command line would (0, or -1 after printing a message).
const char* preset_options(const char* name);
int num_presets();
const char* preset_name(int index);
int apply_preset(const char* name, enc_params* params, param_list* list);
// The presets and their options, for the usage text.
void print_presets(FILE* f);

// Returns when the record is usable, else stops through fatalerror.
void check_parameters(const enc_params* params);

// Configuration files may include each other up to this depth.
constexpr int MAX_CONFIG_NESTING = 16;

}  // namespace vuro

#endif
