/*
 * Turns textual encoder options into fields of a settings struct and checks the outcome. One table
 * ties an option name to a default text, a value type and the address of a field; building it for
 * a settings object binds the rows to that object, so the table must not outlive it. A name is
 * looked up first, then its row and the value text go to the setter, which parses by type and
 * writes through the stored address. Defaults take the same path as user input. The two checkers
 * read the finished struct and return null or a message for the first rule broken, while presets
 * are plain option strings that callers look up by name.
 */
#include "enc/parameters.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common_block.h"
#include "common/sequence_header.h"

namespace vuro {

// Appends one row. A null default_string makes set_default_params pass over the row. For a list,
// list_capacity counts the numbers alone, and value must have room for one int32_t more, because
// parse_int_list keeps the count in element 0.
void add_param_to_list(param_list* list, const char* name, const char* default_string, int type,
                       void* value, int list_capacity, const char* meaning) {
  // The limit is taken from the array's own size, so it follows when the table is enlarged.
  if (list->num >= (int)(sizeof(list->params) / sizeof(list->params[0])))
    fatalerror("Too many parameters in option table.");
  list->params[list->num++] = param_desc{name, default_string, type, value, list_capacity, meaning};
}

// Fills the list from scratch, so a used list may be passed again. The rows hold addresses inside
// *p: another settings object needs a list of its own. A default text has to parse under its row's
// type, since set_default_params ignores the result of the setter and a bad text would go
// unnoticed.
void build_param_list(param_list* list, vuro_encoder_settings* p) {
  list->num = 0;
  // Shorthand for scalar rows. It passes a capacity of 0, with which parse_int_list would refuse
  // the first number, so list options call add_param_to_list directly.
  auto add = [](param_list* l, const char* name, const char* default_string, int type, void* value,
                const char* meaning) {
    add_param_to_list(l, name, default_string, type, value, 0, meaning);
  };
  // A field given as PARAM_INT must be exactly 32 bits wide, signed or not, because store_int
  // copies four bytes into it whatever its declared type.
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
  add(list, "-bitrate", "0", PARAM_FLOAT, &p->bitrate,
      "target bit rate in kbit/s (0: QPs from -qp); two passes with -pass and -stats");
  add(list, "-crf", "0", PARAM_FLOAT, &p->crf, "constant quality factor, 1 to 51 (0: off)");
  add(list, "-vbv-maxrate", "0", PARAM_FLOAT, &p->vbv_maxrate,
      "rate in kbit/s at which the decoder's buffer fills (0: no bound)");
  add(list, "-vbv-bufsize", "0", PARAM_FLOAT, &p->vbv_bufsize, "size of the decoder's buffer in kbit");
  // Capacity 8 means up to eight offsets behind the count: "-3,0,2" is stored as 3, -3, 0, 2. With
  // no default text, set_default_params leaves the array as it finds it.
  add_param_to_list(list, "-qp_cascade", nullptr, PARAM_INT_LIST, p->qp_cascade, 8,
                    "QP offsets \"I,P,B1,B2,...\" by frame type and B level (replace -dqp*, -mqp*)");
  add_param_to_list(list, "-lambda_cascade", nullptr, PARAM_INT_LIST, p->lambda_cascade, 8,
                    "Lagrange factors in percent \"I,P,B1,B2,...\" (times -lambda_coeff*)");
  add(list, "-me_predict", "0", PARAM_INT, &p->me_predict,
      "1: centre the motion search on a low-resolution analysis (finds large motion)");
  // This row has no field behind it. A caller has to recognise the option and expand it through
  // preset_options, as set_param_value would write through the null pointer; the null default
  // keeps set_default_params away from it.
  add(list, "-preset", nullptr, PARAM_STRING, nullptr,
      "apply a named set of options at this point of the argument list (see below)");
  add(list, "-sb_qp_tree", "0", PARAM_INT, &p->sb_qp_tree,
      "superblock QPs (within -max_delta_qp) from how much later frames inherit, strength in "
      "tenths; the frame QP rises by their mean (0 off)");
  add(list, "-scenecut", "0", PARAM_INT, &p->scenecut,
      "code an I frame where the references explain less of the picture (percent, 0 off)");
  add(list, "-threads", "1", PARAM_INT, &p->threads,
      "threads of the encoder, 0: one per core; the stream does not depend on it");
  add(list, "-split_exit", "0", PARAM_INT, &p->split_exit,
      "decide a block whole before its quarters and keep it whole, without trying them, when it is "
      "skipped (1) or skipped or coded without residual (2); 0 tries every split");
  add(list, "-me_skip_levels", "0", PARAM_INT, &p->me_skip_levels,
      "leave out the widest levels of the motion search, 0 to 5 (0: all six, from 8 samples to a "
      "quarter)");
  add(list, "-me_parent", "0", PARAM_INT, &p->me_parent,
      "with -split_exit, the quarters of a block start their motion search at its vectors and "
      "leave out this many more of the widest levels (at most five in all; 0 off)");
  add(list, "-me_interpolate", "0", PARAM_INT, &p->me_interpolate,
      "1: interpolate each sub-sample point the motion search visits instead of building "
      "interpolated planes of every reference, 2: build the half-sample planes only (the same "
      "vectors either way); 3: half-sample planes, quarter-sample points priced by the mean of two "
      "neighbouring planes (other vectors); 4: half-sample planes, of each level's quarter-sample points only "
      "the one of the lowest cost so priced is searched exactly (other vectors)");
  add(list, "-ref_trials", "0", PARAM_INT, &p->ref_trials,
      "trial-encode an inter block with only this many references, those of the lowest search "
      "cost (0: every reference)");
  add(list, "-mode_trials", "0", PARAM_INT, &p->mode_trials,
      "trial-encode only this many merge, inter and intra candidates of a block, those of the "
      "lowest SAD plus vector cost (skip candidates always; 0: every candidate)");
  add(list, "-intra_trials", "0", PARAM_INT, &p->intra_trials,
      "with -intra_rdo, trial-encode only this many of a block's intra modes, those whose prediction "
      "has the lowest SAD (0: every mode); in inter frames with -mode_trials the intra mode of lowest "
      "SAD then enters their ranking without trials of its own");
  add(list, "-ref_search", "0", PARAM_INT, &p->ref_search,
      "with -me_predict, search a block in the references after the first only where the "
      "low-resolution analysis finds it differing by less than this percentage of its difference "
      "in the first (0: every reference)");
  add(list, "-trial_gap", "0", PARAM_INT, &p->trial_gap,
      "with -mode_trials, trial-encode a candidate after the first only when its estimate lies "
      "within this percentage above the first one's (0: no bound)");
  add(list, "-frame_overlap", "0", PARAM_INT, &p->frame_overlap,
      "1: hold one picture beyond the frames being coded, so that consecutive frames may be coded "
      "at once (the program sets it with more than one thread unless it is given); the stream does not depend on it");
}

namespace {

// Unsigned fields receive the bit pattern of the signed value, so that a
// negative "-width" reaches the range checks, which catch it.
void store_int(void* field, int32_t v) { std::memcpy(field, &v, sizeof v); }

// Reads numbers parted by commas or blanks into row.value, element 0 being the count and the
// numbers following from element 1. Runs of separators count as one, so "1,,2" gives 2, 1, 2. The
// count is written last: after a failure it still has its old value, but numbers parsed before the
// bad piece are already stored.
int parse_int_list(const param_desc& row, const char* arg, std::string* why) {
  std::string text(arg);
  int32_t* out = static_cast<int32_t*>(row.value);
  int count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Only separators are left when nothing is found, so a trailing comma ends the list without an
    // error.
    size_t start = text.find_first_not_of(", ", pos);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(", ", start);
    if (end == std::string::npos) end = text.size();
    // Tested before the store: with a capacity of 8 the last element written is out[8], and a
    // ninth piece is refused without being parsed.
    if (count >= row.list_capacity) {
      if (why) *why = "has too many pieces";
      return -1;
    }
    if (parse_int_text(text.substr(start, end - start).c_str(), &out[1 + count], why) != 0) return -1;
    count++;
    pos = end;
  }
  // Reached with an empty text or one made of separators alone. Refusing it means that a stored
  // list has at least one number.
  if (count == 0) {
    if (why) *why = "holds no number";
    return -1;
  }
  out[0] = count;
  return 0;
}

}  // namespace

// Parses an optional sign and decimal digits, nothing else. The characters are checked first
// because strtoll skips leading blanks and stops quietly at trailing text, so it would read both "
// 12" and "12x" as 12. Returns 0, or -1 with *out untouched and, if why is given, the reason as a
// phrase to follow the name of the value.
int parse_int_text(const char* text, int32_t* out, std::string* why) {
  const char* p = text;
  if (*p == '+' || *p == '-') p++;
  // Starts false at the end of the text, so that an empty string or a lone sign is refused even
  // though the loop finds no bad character.
  bool digits = *p != '\0';
  for (const char* q = p; *q; q++) digits = digits && *q >= '0' && *q <= '9';
  if (!digits) {
    if (why) *why = "is not a whole number";
    return -1;
  }
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure here.
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  // A long long holds more than 32 bits, so 2147483648 converts without ERANGE and is caught by
  // the comparison.
  if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
    if (why) *why = "lies beyond the 32-bit integers";
    return -1;
  }
  *out = (int32_t)v;
  return 0;
}

// Accepts a sign, digits with at most one point, and an exponent, under the same contract as
// parse_int_text. ".5", "5." and "1e-3" pass; ".", "1e" and "1.2.3" do not.
int parse_float_text(const char* text, float* out, std::string* why) {
  // Decimal notation only: strtod would also take "nan", "inf" and hex.
  const char* p = text;
  if (*p == '+' || *p == '-') p++;
  // A digit on either side of the point sets mantissa, so a point alone is not a number. A second
  // point ends the loop and then fails the test for the end of the text.
  bool mantissa = false, point = false;
  for (; *p; p++) {
    if (*p >= '0' && *p <= '9') {
      mantissa = true;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  bool ok = mantissa;
  if (ok && (*p == 'e' || *p == 'E')) {
    p++;
    if (*p == '+' || *p == '-') p++;
    // An exponent needs a digit of its own; strtod would take "1e" as 1 and leave the "e" unread.
    ok = *p >= '0' && *p <= '9';
    while (*p >= '0' && *p <= '9') p++;
  }
  if (!ok || *p != '\0') {
    if (why) *why = "is not a decimal number";
    return -1;
  }
  // Converted in double so that the size can be judged before narrowing: "1e39" is finite here but
  // above FLT_MAX, and "1e999" comes back as infinity.
  const double v = std::strtod(text, nullptr);
  if (!std::isfinite(v) || std::fabs(v) > (double)FLT_MAX) {
    if (why) *why = "lies beyond the single-precision numbers";
    return -1;
  }
  *out = (float)v;
  return 0;
}

// Finds a row by its exact, case-sensitive name, with or without the leading dash: "-qp" and "qp"
// give the same row. Skipping one character of the row's name relies on table names starting with
// a dash. The result points into list; an unknown name gives null.
const param_desc* find_param(const param_list* list, const char* name) {
  for (int r = 0; r < list->num; r++) {
    const char* row = list->params[r].name;
    if (std::strcmp(name, row) == 0 || (name[0] != '-' && std::strcmp(name, row + 1) == 0))
      return &list->params[r];
  }
  return nullptr;
}

// Parses value by the row's type and writes the field the row points to. Returns 0, or -1 with a
// reason in *why, which may be null. A scalar field keeps its old value on failure; a list may be
// partly overwritten.
int set_param_value(const param_desc& row, const char* value, std::string* why) {
  switch (row.type) {
    case PARAM_STRING:
      *static_cast<std::string*>(row.value) = value;
      return 0;
    case PARAM_INT: {
      int32_t v = 0;
      if (parse_int_text(value, &v, why) != 0) return -1;
      store_int(row.value, v);
      return 0;
    }
    case PARAM_FLOAT:
      return parse_float_text(value, static_cast<float*>(row.value), why);
    case PARAM_INT_LIST:
      return parse_int_list(row, value, why);
    case PARAM_FLAG:
      // A flag is set by being named, so value is not read.
      store_int(row.value, 1);
      return 0;
    default:
      if (why) *why = "has no type";
      return -1;
  }
}

// Runs the table's default texts through set_param_value. Rows without one, the two cascades among
// them, are left alone, so their arrays must already hold a valid state, with the count in element
// 0.
void set_default_params(enc_params* params) {
  param_list list;
  build_param_list(&list, params);
  for (int r = 0; r < list.num; r++)
    if (list.params[r].default_string) set_param_value(list.params[r], list.params[r].default_string);
  // The CPU mask has no row in the table, so its default is set by hand.
  params->cpu_mask = VURO_CPU_ALL;
  params->threads = 1;
}

// Checks options that are legal alone but not together, and returns the message for the first
// conflict or null. The ranges of single options are left to check_param_ranges.
const char* check_param_combinations(const enc_params* params) {
  const enc_params& p = *params;
  if (p.num_reorder_pics > 0 && p.HQperiod > 1)
    return "Reordered pictures only supported with HQperiod=1.";
  if (p.num_reorder_pics > 0 && p.max_num_ref < 2)
    return "More than one reference frame required for reordered pictures.";
  // Only groups of 1, 2, 4, 8 or 16 frames have a coding order; checked
  // here because the next check divides by the group size.
  int nrp = p.num_reorder_pics;
  if (nrp != 0 && nrp != 1 && nrp != 3 && nrp != 7 && nrp != 15)
    return "num_reorder_pics must be 0, 1, 3, 7 or 15.";
  // With 3 reordered pictures the group is 4 frames: a period of 32 passes, 30 leaves 2 and is
  // refused. A period of 0 fits any group, and without reordering the divisor is 1, so any period
  // passes.
  if (p.intra_period % (nrp + 1) != 0)
    return "Intra period must be a multiple of the subgroup size (num_reorder_pics+1).";
  return nullptr;
}

// Checks options one by one, then two pairs of rate options at the end, and returns the first
// message or null. Fields are read as stored, so the tests also hold for settings that were not
// filled from text.
const char* check_param_ranges(const enc_params* params) {
  const enc_params* p = params;
  // A negative size shows up as a huge unsigned one: -8 reads as 4294967288, which is a multiple
  // of 8 and passes here, but then fails the upper bound below.
  if (p->width % 8 != 0 || p->height % 8 != 0) return "Width and height must be a multiple of 8\n";
  // The sequence header carries 16 bits for each; frame sizes are ints.
  if (p->width == 0 || p->height == 0 || p->width > 65528 || p->height > 65528)
    return "Width and height must lie in 8 to 65528\n";
  // Comes after the bound of 65528, so the casts to int cannot change the value.
  if (!picture_size_supported((int)p->width, (int)p->height))
    return "Picture too large: the decoder would refuse a stream of this size.";
  if (p->max_num_ref < 1 || p->max_num_ref > 4)
    return "This number of max reference frames is not supported \n";
  if (p->max_delta_qp > 3) return "max_delta_qp too large\n";
  if (p->max_delta_qp < 0) return "max_delta_qp must not be negative\n";
  if (p->HQperiod > 16) return "HQperiod too large";
  if (p->HQperiod < 1) return "HQperiod must be at least 1\n";
  if (p->qp > 51) return "qp must lie in 0 to 51\n";
  // Written as a negated comparison because any comparison with NaN is false: "frame_rate <= 0"
  // would let NaN through. Infinity is greater than 0 and needs the second test.
  if (!(p->frame_rate > 0) || !std::isfinite(p->frame_rate))
    return "Frame rate must be positive and finite\n";
  if (p->threads < 0) return "threads must not be negative";
  if (p->threads > 1024) return "threads must lie in 0 to 1024";
  // Costs convert lambda x bits to integers: a negative, huge or undefined
  // factor has no defined cost.
  const float lambdas[3] = {p->lambda_coeffI, p->lambda_coeffP, p->lambda_coeffB};
  // The negated form refuses NaN here too, as it does for the multipliers below.
  for (float l : lambdas)
    if (!(l >= 0 && l <= 1000)) return "lambda_coeffI, lambda_coeffP and lambda_coeffB must lie in 0 to 1000";
  if (!(p->mqpP >= 0 && p->mqpP <= 100) || !(p->mqpB >= 0 && p->mqpB <= 100))
    return "mqpP and mqpB must lie in 0 to 100";
  // Frame QPs are clipped to 0 to 51, so larger offsets change nothing.
  const int offsets[3] = {p->dqpI, p->dqpP, p->dqpB};
  for (int d : offsets)
    if (d < -51 || d > 51) return "dqpI, dqpP and dqpB must lie in -51 to 51";
  if (!std::isfinite(p->early_skip_thr)) return "early_skip_thr must be a finite number";
  // True for a value outside 0 to hi and for NaN. Zero passes, since it switches the rate options
  // off.
  auto bad_rate = [](float v, float hi) { return !(v >= 0 && v <= hi); };
  if (bad_rate(p->bitrate, 10000000)) return "-bitrate must lie in 0 to 10000000 kbit/s";
  if (bad_rate(p->crf, 51)) return "-crf must lie in 1 to 51 (0: off)";
  if (bad_rate(p->vbv_maxrate, 10000000)) return "-vbv-maxrate must lie in 0 to 10000000 kbit/s";
  if (bad_rate(p->vbv_bufsize, 100000000)) return "-vbv-bufsize must lie in 0 to 100000000 kbit";
  if (p->split_exit < 0 || p->split_exit > 2) return "split_exit must be 0, 1 or 2";
  if (p->me_parent < 0 || p->me_parent > 5) return "me_parent must lie in 0 to 5";
  // The search has six levels, so leaving out five still keeps the finest one.
  if (p->me_skip_levels < 0 || p->me_skip_levels > 5) return "me_skip_levels must lie in 0 to 5";
  if (p->me_interpolate < 0 || p->me_interpolate > 4) return "me_interpolate must lie in 0 to 4";
  if (p->ref_trials < 0 || p->ref_trials > 4) return "ref_trials must lie in 0 to 4";
  if (p->mode_trials < 0 || p->mode_trials > 16) return "mode_trials must lie in 0 to 16";
  if (p->intra_trials < 0 || p->intra_trials > 10) return "intra_trials must lie in 0 to 10";
  if (p->ref_search < 0 || p->ref_search > 1000) return "ref_search must lie in 0 to 1000";
  if (p->trial_gap < 0 || p->trial_gap > 1000) return "trial_gap must lie in 0 to 1000";
  if (p->frame_overlap < 0 || p->frame_overlap > 1) return "frame_overlap must be 0 or 1";
  // Zero means off for both, so this fires only when both were really chosen.
  if (p->bitrate > 0 && p->crf > 0) return "-bitrate and -crf exclude each other: choose one";
  // The two conditions differ when exactly one is set: a maximum rate of 4000 with a buffer size
  // of 0 is refused, both zero or both positive pass.
  if ((p->vbv_maxrate > 0) != (p->vbv_bufsize > 0)) return "-vbv-maxrate and -vbv-bufsize go together";
  return nullptr;
}

namespace {

// Presets from fastest to best compression, chosen by RD measurement
// against x264 medium; each is applied as if its options stood in place.
struct preset_t {
  const char* name;
  // Option names and values in turn, parted by blanks. The names must match rows of
  // build_param_list, and a list such as "80,120" is written without blanks so that it stays one
  // word.
  const char* options;
};
// The literals of an entry are joined with nothing between them, so each piece but the last must
// end in a blank, or a value would fuse with the next option's name. A string lists just the
// options it sets: "medium", for one, says nothing of -split_exit. The order of the entries is the
// order preset_name reports.
constexpr preset_t PRESETS[] = {
    {"ultrafast", "-encoder_speed 2 -max_num_ref 2 -HQperiod 4 -dqpI -3 -dqpP 2 -lambda_cascade 80,120 "
                  "-me_predict 1 -scenecut 70 -split_exit 2 -me_skip_levels 2 -ref_trials 1 -mode_trials 2 "
                  "-me_interpolate 3 -me_parent 1 -use_block_contexts 1 -intra_rdo 1 -intra_trials 2 "
                  "-ref_search 100 -trial_gap 40"},
    {"fast", "-encoder_speed 2 -max_num_ref 2 -enable_tb_split 1 -use_block_contexts 1 -HQperiod 4 -dqpI -3 "
             "-dqpP 2 -lambda_cascade 80,120 -me_predict 1 -scenecut 70 -split_exit 1"},
    {"medium", "-encoder_speed 2 -max_num_ref 2 -enable_tb_split 1 -use_block_contexts 1 -intra_rdo 1 "
               "-HQperiod 4 -dqpI -3 -dqpP 2 -lambda_cascade 80,120 -me_predict 1 -scenecut 70"},
    {"slow", "-encoder_speed 1 -max_num_ref 2 -enable_tb_split 1 -enable_pb_split 1 -use_block_contexts 1 "
             "-intra_rdo 1 -HQperiod 4 -dqpI -3 -dqpP 2 -lambda_cascade 80,120 -me_predict 1 -scenecut 70"},
    {"placebo", "-encoder_speed 0 -max_num_ref 4 -enable_tb_split 1 -enable_pb_split 1 -use_block_contexts 1 "
                "-intra_rdo 1 -rdoq 1 -HQperiod 4 -dqpI -3 -dqpP 2 -lambda_cascade 80,120 -me_predict 1 "
                "-scenecut 70"},
};

}  // namespace

// Returns the option string of an exactly matching, case-sensitive name, or null for an unknown
// one. The string is a constant that the caller must not free.
const char* preset_options(const char* name) {
  for (const preset_t& p : PRESETS)
    if (std::strcmp(p.name, name) == 0) return p.options;
  return nullptr;
}

int num_presets() { return (int)(sizeof(PRESETS) / sizeof(PRESETS[0])); }

// An index out of range gives null, so a caller may count up from 0 until null instead of asking
// num_presets.
const char* preset_name(int i) { return i >= 0 && i < num_presets() ? PRESETS[i].name : nullptr; }

}  // namespace vuro
