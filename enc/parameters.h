// Encoder parameters: the option table, the parser of argument vectors and
// configuration files, and the consistency checks.
#ifndef VURO_ENC_PARAMETERS_H
#define VURO_ENC_PARAMETERS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vuro/encoder.h"

namespace vuro {

// The coding settings of one encoder; nothing changes them after open.
// The program's own options (files, frame range) live in the program.
struct enc_params : vuro_encoder_settings {
  enc_params() : vuro_encoder_settings{} {}
};

enum param_type_t : int {
  PARAM_STRING = 0,    // next argument; "-cf" reads a configuration file
  PARAM_INT = 1,       // a whole decimal number within 32 bits
  PARAM_FLOAT = 2,     // a finite decimal number, rounded to single precision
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

// The table of the coding options bound to the fields of params, in the
// order of the program's --help.
void build_param_list(param_list* list, vuro_encoder_settings* params);

// The row of name ("-qp"; the dash may be left out), or null.
const param_desc* find_param(const param_list* list, const char* name);

// Stores value into the row's field; -1 when the text is not wholly a
// value of the row's type, with the reason in why ("is not a whole
// number"). Ranges are left to the checks.
int set_param_value(const param_desc& row, const char* value, std::string* why = nullptr);

// A whole decimal integer within 32 bits (sign allowed, nothing else).
int parse_int_text(const char* text, int32_t* out, std::string* why = nullptr);
// A finite decimal number within single precision ("1.5", "-2e3").
int parse_float_text(const char* text, float* out, std::string* why = nullptr);

// Every field of the table at its default.
void set_default_params(enc_params* params);

// The first combination of options that cannot work together (the size
// of the picture plays no part), or null.
const char* check_param_combinations(const enc_params* params);

// The first value out of its range, the picture size among them, or null.
// Messages keep the program's texts.
const char* check_param_ranges(const enc_params* params);

// Named option sets: the options of a preset as one line ("-option value
// ..."), or nullptr for an unknown name.
const char* preset_options(const char* name);
int num_presets();
const char* preset_name(int index);

}  // namespace vuro

#endif
