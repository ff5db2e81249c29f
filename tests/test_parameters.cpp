/*
 * Command lines and config files go through parse(), which runs the real parser with standard
 * error captured, so the tests can compare both the stored values and the exact messages. Faults
 * of syntax and some cross-checks make the parser return no parameters; limits on single values
 * are found later by check_parameters, which throws app_error, and on/off or speed values out of
 * range merely draw warnings. The Y4M tests write small files, check what their headers put into
 * the same parameters, and then read frames back through a frame source. Files are made under
 * scratch_path by the tests that use them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/common_block.h"
#include "apps/app_common.h"
#include "apps/enc_options.h"
#include "enc/parameters.h"
#include "apps/frame_source.h"
#include "apps/y4m.h"
#include "tests/helper_enc_files.h"

using namespace vuro;
using vuro_test::scratch_path;
using vuro_test::write_text;

namespace {

// Outcome of one parser run. A null params means the command line was rejected; err is kept on
// success too, so a test can also assert that nothing was printed.
struct parsed_t {
  std::unique_ptr<app_params> params;
  std::string err;
};

// Runs the parser on a command line (program name added) and collects
// what it printed to standard error.
parsed_t parse(std::vector<std::string> args) {
  // This has to come before the pointers are collected below, since inserting moves the strings.
  args.insert(args.begin(), "encoder");
  std::vector<const char*> argv;
  // The pointers borrow the text held in args, so args must stay unchanged until the parser
  // returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  // Google Test allows one capture of standard error at a time, so it is ended right after the
  // parser call.
  testing::internal::CaptureStderr();
  parsed_t r;
  r.params = parse_config_params((int)argv.size(), argv.data());
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// Writes the text to a file, reads it back with read_config_file and returns the tokens that come
// from the text. The reader puts one entry of its own in front, which is dropped here: a file of
// blanks alone gives an empty list.
std::vector<std::string> config_tokens(const std::string& content) {
  std::string path = scratch_path("tokens.cfg");
  write_text(path, content);
  FILE* f = std::fopen(path.c_str(), "r");
  int count = 0;
  std::vector<std::string> tokens = read_config_file(f, &count);
  std::fclose(f);
  // Compared before the erase, because the reported count includes the leading entry.
  EXPECT_EQ(count, (int)tokens.size());
  tokens.erase(tokens.begin());
  return tokens;
}

}  // namespace

TEST(Parameters, DefaultsAndOverrides) {
  // -qp and -if are given twice to show that the last one wins: 27 over 20, and b.yuv over a.yuv.
  // The values checked further down were not given, so they are the defaults.
  parsed_t r = parse({"-qp", "20", "-if", "a.yuv", "-if", "b.yuv", "-qp", "27", "-f", "29.97"});
  ASSERT_TRUE(r.params);
  const app_params& p = *r.params;
  EXPECT_EQ(p.qp, 27u);
  EXPECT_EQ(p.infilestr, "b.yuv");
  // An exact comparison: the parser must round 29.97 to the same single-precision number as the
  // compiler does.
  EXPECT_EQ(p.frame_rate, 29.97f);
  // File names have no default and stay empty. Parsing accepts that; check_parameters is what
  // insists on -if and -of.
  EXPECT_TRUE(p.outfilestr.empty() && p.reconfilestr.empty() && p.statfilestr.empty());
  EXPECT_EQ(p.width, 1920u);
  EXPECT_EQ(p.height, 1080u);
  EXPECT_EQ(p.num_frames, 600u);
  EXPECT_EQ(p.max_num_ref, 1);
  EXPECT_EQ(p.HQperiod, 1);
  EXPECT_EQ(p.mqpP, 1.0f);
  EXPECT_EQ(p.mqpB, 1.0f);
  EXPECT_EQ(p.lambda_coeffB, 1.0f);
  EXPECT_EQ(p.deblocking, 1);
  EXPECT_EQ(p.clpf, 1);
  EXPECT_EQ(p.snrcalc, 1);
  EXPECT_EQ(p.enable_bipred, 0);
  EXPECT_EQ(r.err, "");

  app_params scratch;
  const std::vector<app_option> table = app_option_table(&scratch);
  // The program's rows, then the library's: 37 from the start, the
  // program's -progress, -ssim, -pass and -stats, and rate control's four.
  ASSERT_GE(table.size(), 45u);
  // Row number and expected name. The rows chosen sit at the borders of the groups: 9 to 12 are
  // the program's four, 40 ends the 37 and 41 to 44 are rate control, so a row inserted or moved
  // before them shows up.
  const char* names[][2] = {{"0", "-cf"}, {"9", "-progress"}, {"10", "-ssim"}, {"11", "-pass"},
                            {"12", "-stats"}, {"40", "-enable_bipred"}, {"41", "-bitrate"}, {"44", "-vbv-bufsize"}};
  for (const auto& n : names) EXPECT_STREQ(table[(size_t)std::atoi(n[0])].name, n[1]);
  // Options beyond these follow them.
  int with_default = 0;
  // Counts the first 45 rows alone, so options appended later leave the total unchanged. The other
  // 7 of these rows have a null default string.
  for (size_t i = 0; i < 45; i++) with_default += table[i].default_string != nullptr;
  EXPECT_EQ(with_default, 38);

}

TEST(Parameters, ValuesAreWhollyNumbers) {
  // Spellings that must be accepted: a leading plus, an exponent in either case, a decimal point
  // without a digit before it, and the largest 32-bit integer. A value may start with a dash
  // without being taken for an option. -skip -3 passes here although check_parameters refuses it
  // later.
  parsed_t r = parse({"-width", "+352", "-height", "288", "-skip", "-3", "-mqpB", "1.5e0", "-dqpB",
                      "2147483647", "-f", "29.97", "-lambda_coeffI", ".5", "-early_skip_thr", "-2E-1"});
  ASSERT_TRUE(r.params) << r.err;
  EXPECT_EQ(r.params->width, 352u);
  EXPECT_EQ(r.params->height, 288u);
  EXPECT_EQ(r.params->skip, -3);
  EXPECT_EQ(r.params->mqpB, 1.5f);
  EXPECT_EQ(r.params->dqpB, INT32_MAX);
  EXPECT_EQ(r.params->lambda_coeffI, 0.5f);
  EXPECT_EQ(r.params->early_skip_thr, -0.2f);
  EXPECT_EQ(r.err, "");

  // Library options (-qp, -f, ...) and the program's own (-n, -skip).
  const struct {
    const char* option;
    const char* value;
    // The part of the message between the quoted value and the full stop. Malformed text and
    // overflow are told apart: 1e39 is well formed but above the largest float, about 3.4e38, and
    // 1e999, beyond a double as well, gets the same wording.
    const char* why;
  } rejected[] = {
      {"-qp", "abc", "is not a whole number"},
      {"-qp", "30.5", "is not a whole number"},
      {"-qp", "3x", "is not a whole number"},
      {"-qp", "", "is not a whole number"},
      {"-qp", " 30", "is not a whole number"},
      {"-qp", "1e9", "is not a whole number"},
      {"-qp", "-", "is not a whole number"},
      {"-dqpB", "99999999999", "lies beyond the 32-bit integers"},
      {"-width", "-2147483649", "lies beyond the 32-bit integers"},
      {"-f", "nan", "is not a decimal number"},
      {"-f", "inf", "is not a decimal number"},
      {"-f", "-infinity", "is not a decimal number"},
      {"-f", "0x1p4", "is not a decimal number"},
      {"-f", "30fps", "is not a decimal number"},
      {"-f", "", "is not a decimal number"},
      {"-f", ".", "is not a decimal number"},
      {"-mqpB", "1e", "is not a decimal number"},
      {"-mqpB", "1e39", "lies beyond the single-precision numbers"},
      {"-mqpB", "1e999", "lies beyond the single-precision numbers"},
  };
  for (const auto& c : rejected) {
    // A valid option goes first to show that one bad value discards the whole result, not just
    // that option.
    parsed_t p = parse({"-n", "3", c.option, c.value});
    EXPECT_FALSE(p.params) << c.option << " " << c.value;
    EXPECT_EQ(p.err, std::string("Invalid value for parameter ") + c.option + ": \"" + c.value + "\" " + c.why + ".\n");
  }
  // The program's own integer options use one wording for malformed and oversized values alike.
  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit integer holds.
  for (const char* value : {"abc", "5.0", "", "7 ", "4294967296"}) {
    for (const char* option : {"-n", "-skip", "-ph", "-fh", "-progress", "-ssim"}) {
      parsed_t p = parse({option, value});
      EXPECT_FALSE(p.params) << option << " " << value;
      EXPECT_EQ(p.err, std::string("Invalid value for parameter ") + option + ": \"" + value +
                           "\" is not a whole number within 32 bits.\n");
    }
  }
  // Through the library's own entry, for bindings and tools.
  vuro_encoder_settings s;
  // Fills the structure first, since the calls below each touch one setting.
  vuro_encoder_default_settings(&s);
  char message[200];
  // The name may come with or without its dash, and the message shows it with the dash. Unlike the
  // text on standard error, it has no line end.
  EXPECT_EQ(vuro_encoder_settings_parse(&s, "qp", "30.5", message, sizeof message), VURO_ERROR_INVALID_ARG);
  EXPECT_STREQ(message, "Invalid value for parameter -qp: \"30.5\" is not a whole number.");
  // This entry takes no message buffer, so the status is all the caller learns.
  EXPECT_EQ(vuro_encoder_settings_set(&s, "-f", "nan"), VURO_ERROR_INVALID_ARG);
  EXPECT_EQ(vuro_encoder_settings_parse(&s, "-nope", "1", message, sizeof message), VURO_ERROR_INVALID_ARG);
  EXPECT_STREQ(message, "Unknown parameter: -nope");
  // The same structure is used after several rejected calls, which must not keep a valid one from
  // taking effect.
  EXPECT_EQ(vuro_encoder_settings_set(&s, "qp", "40"), VURO_OK);
  EXPECT_EQ(s.qp, 40u);
}

// Such values do not fail the parse; print_range_warnings reports them in a separate call. The
// texts state the effective value because it differs by option: 2 acts as 1 for -clpf but as 0 for
// -enable_tb_split, while -encoder_speed goes to the nearer end of its range.
TEST(Parameters, WarningsForValuesBeyondTheirDocumentedRange) {
  const struct {
    std::vector<std::string> args;
    // With two warnings the order is not that of the command line: -ssim is given first, yet the
    // line for -rdoq comes first.
    std::string warning;  // empty: none
  } cases[] = {
      {{"-encoder_speed", "9"}, "Warning: -encoder_speed 9 lies outside 0 to 3; it acts as 3.\n"},
      {{"-encoder_speed", "-1"}, "Warning: -encoder_speed -1 lies outside 0 to 3; it acts as 0.\n"},
      {{"-encoder_speed", "3", "-clpf", "0", "-deblocking", "1"}, ""},
      {{"-clpf", "2"}, "Warning: -clpf 2 is neither 0 (off) nor 1 (on); it acts as 1.\n"},
      {{"-enable_tb_split", "2"}, "Warning: -enable_tb_split 2 is neither 0 (off) nor 1 (on); it acts as 0.\n"},
      {{"-ssim", "5", "-rdoq", "-1"},
       "Warning: -rdoq -1 is neither 0 (off) nor 1 (on); it acts as 1.\n"
       "Warning: -ssim 5 is neither 0 (off) nor 1 (on); it acts as 1.\n"},
  };
  for (const auto& c : cases) {
    parsed_t r = parse(c.args);
    ASSERT_TRUE(r.params) << r.err;
    FILE* f = std::tmpfile();
    print_range_warnings(r.params.get(), f);
    // The stream was just written; it has to be repositioned before it may be read, and reading
    // must start at the first warning.
    std::rewind(f);
    std::string got;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) got += buf;
    std::fclose(f);
    EXPECT_EQ(got, c.warning) << c.args[0];
  }
}

TEST(Parameters, ConfigFileAppliedWhereItStands) {
  std::string cfg = scratch_path("qp40.cfg");
  write_text(cfg, "-qp 40\n-n 5\n");
  // The file counts as if its options were typed in place of -cf. Here 30 is set first and the
  // file's 40 replaces it; in the next line the 30 comes last and wins, while the file's -n 5
  // remains.
  parsed_t before = parse({"-qp", "30", "-cf", cfg});
  parsed_t after = parse({"-cf", cfg, "-qp", "30"});
  ASSERT_TRUE(before.params && after.params);
  EXPECT_EQ(before.params->qp, 40u);
  EXPECT_EQ(after.params->qp, 30u);
  EXPECT_EQ(after.params->num_frames, 5u);

  // Files may include files; the inner one is applied where it stands.
  std::string outer = scratch_path("outer.cfg");
  // qp becomes 41, then the inner file sets it to 40. The -skip 2 behind the include shows that
  // the outer file is read on after the inner one ends.
  write_text(outer, "-qp 41 -cf " + cfg + " -skip 2\n");
  parsed_t nested = parse({"-cf", outer});
  ASSERT_TRUE(nested.params);
  EXPECT_EQ(nested.params->qp, 40u);
  EXPECT_EQ(nested.params->skip, 2);
}

TEST(Parameters, ConfigFileIncludingItselfStops) {
  std::string a = scratch_path("loop_a.cfg");
  std::string b = scratch_path("loop_b.cfg");
  write_text(a, "-qp 20 -cf " + b + "\n");
  // Each file names the other before it ends, so the chain would never finish by itself; the limit
  // on nesting has to break it and reject the command line.
  write_text(b, "-cf " + a + "\n");
  parsed_t r = parse({"-cf", a});
  EXPECT_FALSE(r.params);
  EXPECT_NE(r.err.find("Config files nested more than 16 deep"), std::string::npos) << r.err;
}

// Pins down how the reader splits text. A semicolon starts a comment at the beginning of a token
// but is an ordinary character inside one, as in out;put.bit. A quoted value that is never closed
// ends with its line, so the -qp 3 on the next line is still read.
TEST(Parameters, ConfigFileTokens) {
  struct tcase {
    const char* content;
    std::vector<std::string> tokens;
  };
  const tcase cases[] = {
      {"-if \"my video.yuv\" -qp 30", {"-if", "my video.yuv", "-qp", "30"}},
      {"; a comment -qp 99\n-qp 30 ;rest of line -n 4\n-n 5", {"-qp", "30", "-n", "5"}},
      {"-of out;put.bit", {"-of", "out;put.bit"}},
      // An empty quoted value ends the file; what came before stays.
      {"-qp 30 -if \"\" -n 4", {"-qp", "30", "-if"}},
      {"-qp 30 -if \"", {"-qp", "30", "-if"}},
      // A quoted value ends at a comma, which starts the next token.
      {"-if \"a b,c\"", {"-if", "a b", ",c\""}},
      {"-if \"open\n-qp 3", {"-if", "open", "-qp", "3"}},
      {"  \t\n", {}},
  };
  for (const tcase& c : cases) EXPECT_EQ(config_tokens(c.content), c.tokens) << c.content;

  std::string cfg = scratch_path("quoted.cfg");
  // The same rules seen through the parser: the quoted name keeps its spaces, and the empty value
  // after 33 ends the file, so -qp 50 is never reached and qp stays 33.
  write_text(cfg, "-if \"clip with spaces.yuv\"\n-qp 33 \"\"\n-qp 50\n");
  parsed_t r = parse({"-cf", cfg});
  ASSERT_TRUE(r.params) << r.err;
  EXPECT_EQ(r.params->infilestr, "clip with spaces.yuv");
  EXPECT_EQ(r.params->qp, 33u);
}

TEST(Parameters, ParserMessages) {
  std::string bad_cfg = scratch_path("bad.cfg");
  // The good -qp in front does not save the file. The error reads as it would on the command line,
  // without naming the config file.
  write_text(bad_cfg, "-qp 30 -bogus 1\n");
  struct tcase {
    std::vector<std::string> args;
    std::string err;
  };
  const tcase cases[] = {
      {{"-qp"}, "No value found for parameter: -qp\n"},
      {{"-n", "3", "-f"}, "No value found for parameter: -f\n"},
      {{"-if"}, "No filename found for parameter: -if\n"},
      {{"-cf"}, "No filename found for parameter: -cf\n"},
      {{"-qp", "3", "-Qp", "4"}, "Unknown parameter: -Qp\n"},
      {{"-cf", scratch_path("missing.cfg")},
       "Cannot open config file: " + scratch_path("missing.cfg") + "\n" + scratch_path("missing.cfg") +
           ": No such file or directory\n"},
      {{"-cf", bad_cfg}, "Unknown parameter: -bogus\n"},
  };
  for (const tcase& c : cases) {
    parsed_t r = parse(c.args);
    EXPECT_FALSE(r.params) << c.err;
    // Compared in full, so the parser may print nothing besides the expected text. Option names
    // are case-sensitive: -Qp is unknown although -qp was just accepted.
    EXPECT_EQ(r.err, c.err);
  }
}

// These checks concern options that depend on each other and run inside the parser. The first
// failure alone is reported: the case with -HQperiod 2 breaks three rules and gets the HQperiod
// message, the one with a single reference breaks two and gets the reference message, and the one
// with two references is left with the intra period.
TEST(Parameters, CrossChecksInOrder) {
  struct tcase {
    std::vector<std::string> args;
    // For -num_reorder_pics 3 a group holds 4 frames, so an intra period of 8 is accepted while 6
    // is refused with 8 as the suggestion. With 15 the group is 16, and 32 fits twice.
    const char* err;  // nullptr: accepted
  };
  const tcase cases[] = {
      {{"-num_reorder_pics", "3", "-max_num_ref", "2", "-intra_period", "8"}, nullptr},
      {{"-num_reorder_pics", "3", "-max_num_ref", "2", "-intra_period", "6"},
       "Intra period must be a multiple of the subgroup size (num_reorder_pics+1).\n"
       "Use -intra_period 8 (or another multiple of 4).\n"},
      {{"-num_reorder_pics", "3", "-max_num_ref", "1", "-intra_period", "6", "-HQperiod", "2"},
       "Reordered pictures only supported with HQperiod=1.\n"
       "Leave -HQperiod at 1 when -num_reorder_pics is above 0.\n"},
      {{"-num_reorder_pics", "3", "-max_num_ref", "1", "-intra_period", "6"},
       "More than one reference frame required for reordered pictures.\n"
       "B frames refer to a frame on each side: add -max_num_ref 2 (up to 4).\n"},
      {{"-intra_period", "-7"}, nullptr},
      // Only groups of 1, 2, 4, 8 and 16 frames have a coding order.
      {{"-num_reorder_pics", "2", "-max_num_ref", "2"}, 
       "num_reorder_pics must be 0, 1, 3, 7 or 15.\nGroups hold num_reorder_pics+1 frames: 1, 2, 4, 8 or 16.\n"},
      {{"-num_reorder_pics", "16", "-max_num_ref", "2"}, 
       "num_reorder_pics must be 0, 1, 3, 7 or 15.\nGroups hold num_reorder_pics+1 frames: 1, 2, 4, 8 or 16.\n"},
      {{"-num_reorder_pics", "-1"}, 
       "num_reorder_pics must be 0, 1, 3, 7 or 15.\nGroups hold num_reorder_pics+1 frames: 1, 2, 4, 8 or 16.\n"},
      {{"-num_reorder_pics", "15", "-max_num_ref", "2", "-intra_period", "32"}, nullptr},
  };
  for (const tcase& c : cases) {
    parsed_t r = parse(c.args);
    if (c.err) {
      EXPECT_FALSE(r.params) << c.err;
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_TRUE(r.params) << r.err;
    }
  }
}

// Limits that the parser lets through and check_parameters enforces. Many of them are tested on
// both sides, such as qp 0 accepted with -1 and 52 refused.
TEST(Parameters, CheckParameters) {
  struct tcase {
    std::vector<std::string> args;
    // Sizes show two separate rules: 1921 is in range but no multiple of 8, whereas 0, -8 and
    // 65536 are multiples of 8 and fail on the range. The upper limit, 65528, is the largest
    // multiple of 8 below 65536.
    const char* err;  // nullptr: accepted
  };
  const tcase cases[] = {
      {{}, nullptr},
      {{"-n", "0"}, "Number of frames must be positive"},
      {{"-width", "1921"}, "Width and height must be a multiple of 8\n"},
      {{"-height", "1084"}, "Width and height must be a multiple of 8\n"},
      {{"-width", "-8"}, "Width and height must lie in 8 to 65528\n"},
      {{"-height", "0"}, "Width and height must lie in 8 to 65528\n"},
      {{"-width", "65536"}, "Width and height must lie in 8 to 65528\n"},
      {{"-width", "65528", "-height", "8"}, nullptr},
      {{"-max_num_ref", "0"}, "This number of max reference frames is not supported \n"},
      {{"-max_num_ref", "5"}, "This number of max reference frames is not supported \n"},
      {{"-max_delta_qp", "4"}, "max_delta_qp too large\n"},
      {{"-max_delta_qp", "-1"}, "max_delta_qp must not be negative\n"},
      {{"-HQperiod", "17"}, "HQperiod too large"},
      {{"-HQperiod", "16"}, nullptr},
      {{"-HQperiod", "0"}, "HQperiod must be at least 1\n"},
      {{"-qp", "52"}, "qp must lie in 0 to 51\n"},
      {{"-qp", "-1"}, "qp must lie in 0 to 51\n"},
      {{"-qp", "0"}, nullptr},
      {{"-skip", "-1"}, "skip must not be negative\n"},
      {{"-f", "0"}, "Frame rate must be positive and finite\n"},
      {{"-f", "-25"}, "Frame rate must be positive and finite\n"},
      {{"-split_exit", "3"}, "split_exit must be 0, 1 or 2"},
      {{"-split_exit", "-1"}, "split_exit must be 0, 1 or 2"},
      {{"-split_exit", "2"}, nullptr},
      {{"-me_skip_levels", "6"}, "me_skip_levels must lie in 0 to 5"},
      {{"-me_skip_levels", "5"}, nullptr},
      {{"-me_interpolate", "5"}, "me_interpolate must lie in 0 to 4"},
      {{"-me_interpolate", "4"}, nullptr},
      {{"-ref_trials", "5"}, "ref_trials must lie in 0 to 4"},
      {{"-ref_trials", "-1"}, "ref_trials must lie in 0 to 4"},
      {{"-mode_trials", "17"}, "mode_trials must lie in 0 to 16"},
      {{"-mode_trials", "16"}, nullptr},
      {{"-me_parent", "6"}, "me_parent must lie in 0 to 5"},
      {{"-me_parent", "5"}, nullptr},
      {{"-intra_trials", "11"}, "intra_trials must lie in 0 to 10"},
      {{"-intra_trials", "-1"}, "intra_trials must lie in 0 to 10"},
      {{"-intra_trials", "10"}, nullptr},
      {{"-ref_search", "1001"}, "ref_search must lie in 0 to 1000"},
      {{"-ref_search", "-1"}, "ref_search must lie in 0 to 1000"},
      {{"-ref_search", "1000"}, nullptr},
      {{"-trial_gap", "1001"}, "trial_gap must lie in 0 to 1000"},
      {{"-trial_gap", "-1"}, "trial_gap must lie in 0 to 1000"},
      {{"-trial_gap", "1000"}, nullptr},
      {{"-frame_overlap", "2"}, "frame_overlap must be 0 or 1"},
      {{"-frame_overlap", "-1"}, "frame_overlap must be 0 or 1"},
      {{"-frame_overlap", "1"}, nullptr},
      // The frame count is checked before the size.
      {{"-n", "0", "-width", "1921"}, "Number of frames must be positive"},
  };
  for (const tcase& c : cases) {
    std::vector<std::string> args = c.args;
    // Both file names are added to each case, since their absence would be an error of its own.
    // The input is not created here, so neither parsing nor checking may depend on opening it.
    args.insert(args.end(), {"-if", scratch_path("absent.yuv"), "-of", "out.bit"});
    parsed_t r = parse(args);
    ASSERT_TRUE(r.params) << r.err;
    if (c.err) {
      try {
        check_parameters(r.params.get());
        // Reached when nothing was thrown; without it a value wrongly accepted would pass
        // unnoticed.
        ADD_FAILURE() << "accepted, expected " << c.err;
      } catch (const app_error& e) {
        EXPECT_STREQ(e.what(), c.err);
      }
    } else {
      EXPECT_NO_THROW(check_parameters(r.params.get()));
    }
  }

  // Each round leaves out one of the two names and keeps the other, so the exception must come
  // from the missing one.
  for (const char* drop : {"-if", "-of"}) {
    std::vector<std::string> args;
    if (std::string(drop) != "-if") args.insert(args.end(), {"-if", "in.yuv"});
    if (std::string(drop) != "-of") args.insert(args.end(), {"-of", "out.bit"});
    parsed_t r = parse(args);
    ASSERT_TRUE(r.params);
    try {
      check_parameters(r.params.get());
      ADD_FAILURE() << "accepted without " << drop;
    } catch (const app_error& e) {
      // Looks for the option's name in the text and leaves the rest of the wording free.
      EXPECT_NE(std::string(e.what()).find(drop), std::string::npos) << e.what();
    }
  }
}

TEST(Y4m, HeaderTagsInAnyOrder) {
  const char* tag_lines[] = {
      "W352 H288 F30000:1001 Ip A1:1 C420jpeg",
      "C420jpeg A1:1 Ip F30000:1001 H288 W352",
      "H288 Ip C420jpeg F30000:1001 A1:1 W352",
      "W352 C420jpeg H288 A1:1 Ip F30000:1001",
  };
  for (const char* tags : tag_lines) {
    std::string header = std::string("YUV4MPEG2 ") + tags + "\n";
    // 10 bytes of signature and space, 38 of tags and the line end. The orders all have the same
    // length, so one expected header length serves for all.
    ASSERT_EQ(header.size(), 49u);
    std::string path = scratch_path("tags.y4m");
    write_text(path, header + "FRAME\n" + std::string(64, 'x'));
    // The header must override all three options: 49 instead of 5, the 6 bytes of the FRAME line
    // instead of 3, and width 352 instead of 16.
    parsed_t r = parse({"-if", path, "-ph", "5", "-fh", "3", "-width", "16"});
    ASSERT_TRUE(r.params) << tags << ": " << r.err;
    EXPECT_EQ(r.params->width, 352u) << tags;
    EXPECT_EQ(r.params->height, 288u) << tags;
    // 30000 divided by 1001, which as a float differs from 29.97; the exact ratio is kept in the
    // two fields checked next.
    EXPECT_EQ(r.params->frame_rate, 29.97003f) << tags;
    EXPECT_EQ(r.params->frame_rate_num, 30000);
    EXPECT_EQ(r.params->frame_rate_den, 1001);
    EXPECT_EQ(r.params->file_headerlen, 49u) << tags;
    EXPECT_EQ(r.params->frame_headerlen, 6u) << tags;
    EXPECT_EQ(r.params->y4m_input, 1);
  }

  // Raw input is left alone.
  std::string raw = scratch_path("raw.yuv");
  // The text begins like a Y4M signature but runs on without a space, and must still be taken as
  // raw, so the values from the command line stand.
  write_text(raw, "YUV4MPEG2" + std::string(90, 'x'));
  parsed_t r = parse({"-if", raw, "-ph", "5", "-width", "16"});
  ASSERT_TRUE(r.params);
  EXPECT_EQ(r.params->width, 16u);
  EXPECT_EQ(r.params->file_headerlen, 5u);
  EXPECT_EQ(r.params->y4m_input, 0);
}

TEST(Y4m, RejectedHeaders) {
  struct tcase {
    std::string file;
    const char* err;
  };
  // Data after the marker, so that a case fails on its header and not for being too short. The
  // case ending in FRAME goes without it on purpose: its marker line has no line end.
  const std::string pad(300, 'x');
  const tcase cases[] = {
      {"YUV4MPEG2 W16 H16 It C420jpeg\nFRAME\n" + pad, "Only progressive input supported\n"},
      {"YUV4MPEG2 W16 H16 I\nFRAME\n" + pad, "Only progressive input supported\n"},
      {"YUV4MPEG2 W16 H16\nFRAMX\n" + pad, "Corrupt Y4M file\n"},
      {"YUV4MPEG2 W16 H16\nFRAME", "Corrupt Y4M file\n"},
      // Header and first marker must fit into the first 255 bytes.
      {"YUV4MPEG2 W16 H16 X" + std::string(230, 'a') + "\nFRAME\n" + pad, "Corrupt Y4M file\n"},
      {"YUV4MPEG2 W16 H16 C444\nFRAME\n" + pad, "Only 8-bit 4:2:0 YUV4MPEG2 input supported\n"},
      {"YUV4MPEG2 W16 H16 C422\nFRAME\n" + pad, "Only 8-bit 4:2:0 YUV4MPEG2 input supported\n"},
      {"YUV4MPEG2 W16 H16 Cmono\nFRAME\n" + pad, "Only 8-bit 4:2:0 YUV4MPEG2 input supported\n"},
      {"YUV4MPEG2 W16 H16 C420p10\nFRAME\n" + pad, "Only 8-bit 4:2:0 YUV4MPEG2 input supported\n"},
  };
  for (const tcase& c : cases) {
    std::string path = scratch_path("bad.y4m");
    write_text(path, c.file);
    parsed_t r = parse({"-if", path});
    EXPECT_FALSE(r.params) << c.file.substr(0, 40);
    EXPECT_EQ(r.err, c.err) << c.file.substr(0, 40);
  }

  // Just fits: the marker's line end is byte 255 of the file.
  std::string fits = "YUV4MPEG2 W16 H16 X" + std::string(229, 'a') + "\nFRAME\n";
  // 19 bytes up to the X, 229 letters and a line end make the 249 of the header; the marker line
  // adds 6. One letter more, as in the rejected case above, puts the marker's line end at byte
  // 256.
  ASSERT_EQ(fits.size(), 255u);
  y4m_header_t hdr;
  EXPECT_EQ(parse_y4m_header(reinterpret_cast<const uint8_t*>(fits.data()), 255, &hdr), Y4M_OK);
  EXPECT_EQ(hdr.header_len, 249u);
  for (const char* colour : {"C420", "C420mpeg2", "C420paldv"}) {
    // Variants of 4:2:0 with 8 bits are accepted, as are a missing interlace tag and a marker that
    // carries parameters.
    std::string h = std::string("YUV4MPEG2 W16 H16 ") + colour + "\nFRAME Ixx\n";
    EXPECT_EQ(parse_y4m_header(reinterpret_cast<const uint8_t*>(h.data()), h.size(), &hdr), Y4M_OK)
        << colour;
  }
}

TEST(Y4m, FramesFoundByTheirMarkerLines) {
  // Markers with parameters of any length, also beyond 255 bytes; a file
  // and a stream of the same bytes give the same frames.
  const int frame_size = 96;  // 8x8 4:2:0
  // This line is 22 bytes long, the value given as file_headerlen below; the parameters are filled
  // by hand, without the parser.
  std::string file = "YUV4MPEG2 W8 H8 F25:1\n";
  const std::string markers[] = {"FRAME\n", "FRAME Ixyz\n", "FRAME " + std::string(200, 'a') + "\n",
                                 "FRAME " + std::string(300, 'b') + "\n", "FRAME\n"};
  // Frame k consists of the digit k repeated 96 times, so a read from a wrong offset shows in the
  // data. The marker lines are 6, 11, 207, 307 and 6 bytes long: the data of frame 3 starts at
  // byte 841, where a fixed 6-byte marker would give 334.
  for (size_t k = 0; k < 5; k++) file += markers[k] + std::string(frame_size, (char)('0' + k));
  // A letter directly after FRAME makes this no marker, so the file holds five good frames and a
  // sixth that must be refused.
  file += "FRAMEX\n" + std::string(frame_size, 'p');
  std::string path = scratch_path("markers.y4m");
  write_text(path, file);
  for (bool stream : {false, true}) {
    app_params params;
    params.width = params.height = 8;
    params.y4m_input = 1;
    params.file_headerlen = 22;
    // Reordering by 3 makes groups of 4 frames, whose later frames are wanted before earlier ones.
    params.num_reorder_pics = 3;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    frame_source_t src;
    // Stream mode is set by hand on an ordinary file, so both rounds see the same bytes.
    if (stream) {
      src.file = f;
      src.stream = true;
    } else {
      open_file_source(&src, f);
    }
    start_frame_source(&src, &params);
    // The argument is an index counted from zero: 4 asks for the fifth frame, the last good one.
    ASSERT_TRUE(frames_available(&src, 4)) << src.error;
    app_frame_t frame;
    frame.create(8, 8);
    // Jumps forward and back, so a stream has to hand out frames that lie before one already
    // delivered.
    for (int k : {4, 0, 3, 1, 2}) {
      read_source_frame(&src, k, &frame);
      EXPECT_EQ(std::string(frame.data.begin(), frame.data.end()), std::string(frame_size, (char)('0' + k)))
          << k << " " << stream;
    }
    // Asked after the good frames were read, and the error names the frame that could not be
    // found.
    EXPECT_FALSE(frames_available(&src, 5));
    EXPECT_EQ(src.error, "Corrupt Y4M file: no FRAME marker before frame 5");
    std::fclose(f);
  }
}
