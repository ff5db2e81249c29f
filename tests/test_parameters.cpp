#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/common_block.h"
#include "enc/parameters.h"
#include "enc/y4m.h"
#include "tests/helper_enc_files.h"

using namespace vuro;
using vuro_test::scratch_path;
using vuro_test::write_text;

namespace {

struct parsed_t {
  std::unique_ptr<enc_params> params;
  std::string err;
};

// Runs the parser on a command line (program name added) and collects
// what it printed to standard error.
parsed_t parse(std::vector<std::string> args) {
  args.insert(args.begin(), "encoder");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  testing::internal::CaptureStderr();
  parsed_t r;
  r.params = parse_config_params((int)argv.size(), argv.data());
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

std::vector<std::string> config_tokens(const std::string& content) {
  std::string path = scratch_path("tokens.cfg");
  write_text(path, content);
  FILE* f = std::fopen(path.c_str(), "r");
  int count = 0;
  std::vector<std::string> tokens = read_config_file(f, &count);
  std::fclose(f);
  EXPECT_EQ(count, (int)tokens.size());
  tokens.erase(tokens.begin());
  return tokens;
}

}  // namespace

TEST(Parameters, DefaultsAndOverrides) {
  parsed_t r = parse({"-qp", "20", "-if", "a.yuv", "-if", "b.yuv", "-qp", "27", "-f", "29.97"});
  ASSERT_TRUE(r.params);
  const enc_params& p = *r.params;
  EXPECT_EQ(p.qp, 27u);
  EXPECT_EQ(p.infilestr, "b.yuv");
  EXPECT_EQ(p.frame_rate, 29.97f);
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

  param_list list;
  enc_params scratch;
  build_param_list(&list, &scratch);
  // The 37 rows of the fixed rules come first; options beyond them follow.
  ASSERT_GE(list.num, 37);
  EXPECT_STREQ(list.params[0].name, "-cf");
  EXPECT_STREQ(list.params[36].name, "-enable_bipred");
  int with_default = 0;
  for (int i = 0; i < 37; i++) with_default += list.params[i].default_string != nullptr;
  EXPECT_EQ(with_default, 32);
}

TEST(Parameters, NumbersFollowAtoiRules) {
  parsed_t r = parse({"-width", " 352x", "-height", "junk", "-skip", "-3", "-mqpB", "1.5e0",
                      "-dqpB", "99999999999"});
  ASSERT_TRUE(r.params);
  EXPECT_EQ(r.params->width, 352u);
  EXPECT_EQ(r.params->height, 0u);
  EXPECT_EQ(r.params->skip, -3);
  EXPECT_EQ(r.params->mqpB, 1.5f);
  EXPECT_EQ(r.params->dqpB, INT32_MAX);  // saturates instead of overflowing
}

TEST(Parameters, ConfigFileAppliedWhereItStands) {
  std::string cfg = scratch_path("qp40.cfg");
  write_text(cfg, "-qp 40\n-n 5\n");
  parsed_t before = parse({"-qp", "30", "-cf", cfg});
  parsed_t after = parse({"-cf", cfg, "-qp", "30"});
  ASSERT_TRUE(before.params && after.params);
  EXPECT_EQ(before.params->qp, 40u);
  EXPECT_EQ(after.params->qp, 30u);
  EXPECT_EQ(after.params->num_frames, 5u);

  // Files may include files; the inner one is applied where it stands.
  std::string outer = scratch_path("outer.cfg");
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
  write_text(b, "-cf " + a + "\n");
  parsed_t r = parse({"-cf", a});
  EXPECT_FALSE(r.params);
  EXPECT_NE(r.err.find("Config files nested more than 16 deep"), std::string::npos) << r.err;
}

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
  write_text(cfg, "-if \"clip with spaces.yuv\"\n-qp 33 \"\"\n-qp 50\n");
  parsed_t r = parse({"-cf", cfg});
  ASSERT_TRUE(r.params) << r.err;
  EXPECT_EQ(r.params->infilestr, "clip with spaces.yuv");
  EXPECT_EQ(r.params->qp, 33u);
}

TEST(Parameters, ParserMessages) {
  std::string bad_cfg = scratch_path("bad.cfg");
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
       "Cannot open config file: " + scratch_path("missing.cfg") + "\n"},
      {{"-cf", bad_cfg}, "Unknown parameter: -bogus\n"},
  };
  for (const tcase& c : cases) {
    parsed_t r = parse(c.args);
    EXPECT_FALSE(r.params) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Parameters, FlagAndIntegerListTypes) {
  int32_t flag = 0;
  int32_t values[4] = {0, 0, 0, 0};
  param_list list;
  add_param_to_list(&list, "-flag", nullptr, PARAM_FLAG, &flag);
  add_param_to_list(&list, "-list", nullptr, PARAM_INT_LIST, values, 3);
  enc_params p;
  auto run = [&](std::vector<const char*> argv) {
    argv.insert(argv.begin(), "x");
    testing::internal::CaptureStderr();
    int rc = parse_params((int)argv.size(), argv.data(), &p, &list);
    return std::make_pair(rc, testing::internal::GetCapturedStderr());
  };
  auto ok = run({"-flag", "-list", " 4, -5 6"});
  EXPECT_EQ(ok.first, 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[1], 4);
  EXPECT_EQ(values[2], -5);
  EXPECT_EQ(values[3], 6);

  struct tcase {
    std::vector<const char*> argv;
    const char* err;
  };
  const tcase bad[] = {
      {{"-list"}, "No integer list found for parameter: -list\n"},
      {{"-list", " , ,"}, "Error reading integer list for parameter: -list\n"},
      {{"-list", "1,2,3,4"}, "Too many integers in list for parameter: -list\n"},
  };
  for (const tcase& c : bad) {
    auto r = run(c.argv);
    EXPECT_EQ(r.first, -1);
    EXPECT_EQ(r.second, c.err);
  }
}

TEST(Parameters, CrossChecksInOrder) {
  struct tcase {
    std::vector<std::string> args;
    const char* err;  // nullptr: accepted
  };
  const tcase cases[] = {
      {{"-num_reorder_pics", "3", "-max_num_ref", "2", "-intra_period", "8"}, nullptr},
      {{"-num_reorder_pics", "3", "-max_num_ref", "2", "-intra_period", "6"},
       "Intra period must be a multiple of the subgroup size (num_reorder_pics+1).\n"},
      {{"-num_reorder_pics", "3", "-max_num_ref", "1", "-intra_period", "6", "-HQperiod", "2"},
       "Reordered pictures only supported with HQperiod=1.\n"},
      {{"-num_reorder_pics", "3", "-max_num_ref", "1", "-intra_period", "6"},
       "More than one reference frame required for reordered pictures.\n"},
      {{"-intra_period", "-7"}, nullptr},
      // Only groups of 1, 2, 4, 8 and 16 frames have a coding order.
      {{"-num_reorder_pics", "2", "-max_num_ref", "2"}, "num_reorder_pics must be 0, 1, 3, 7 or 15.\n"},
      {{"-num_reorder_pics", "16", "-max_num_ref", "2"}, "num_reorder_pics must be 0, 1, 3, 7 or 15.\n"},
      {{"-num_reorder_pics", "-1"}, "num_reorder_pics must be 0, 1, 3, 7 or 15.\n"},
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

TEST(Parameters, CheckParameters) {
  struct tcase {
    std::vector<std::string> args;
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
      {{"-f", "nan"}, "Frame rate must be positive and finite\n"},
      {{"-f", "inf"}, "Frame rate must be positive and finite\n"},
      // The document's order: the frame count is checked before the size.
      {{"-n", "0", "-width", "1921"}, "Number of frames must be positive"},
  };
  for (const tcase& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-if", scratch_path("absent.yuv"), "-of", "out.bit"});
    parsed_t r = parse(args);
    ASSERT_TRUE(r.params) << r.err;
    if (c.err) {
      try {
        check_parameters(r.params.get());
        ADD_FAILURE() << "accepted, expected " << c.err;
      } catch (const fatal_error& e) {
        EXPECT_STREQ(e.what(), c.err);
      }
    } else {
      EXPECT_NO_THROW(check_parameters(r.params.get()));
    }
  }

  for (const char* drop : {"-if", "-of"}) {
    std::vector<std::string> args;
    if (std::string(drop) != "-if") args.insert(args.end(), {"-if", "in.yuv"});
    if (std::string(drop) != "-of") args.insert(args.end(), {"-of", "out.bit"});
    parsed_t r = parse(args);
    ASSERT_TRUE(r.params);
    try {
      check_parameters(r.params.get());
      ADD_FAILURE() << "accepted without " << drop;
    } catch (const fatal_error& e) {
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
    ASSERT_EQ(header.size(), 49u);
    std::string path = scratch_path("tags.y4m");
    write_text(path, header + "FRAME\n" + std::string(64, 'x'));
    parsed_t r = parse({"-if", path, "-ph", "5", "-fh", "3", "-width", "16"});
    ASSERT_TRUE(r.params) << tags << ": " << r.err;
    EXPECT_EQ(r.params->width, 352u) << tags;
    EXPECT_EQ(r.params->height, 288u) << tags;
    EXPECT_EQ(r.params->frame_rate, 29.97003f) << tags;
    EXPECT_EQ(r.params->frame_rate_num, 30000);
    EXPECT_EQ(r.params->frame_rate_den, 1001);
    EXPECT_EQ(r.params->file_headerlen, 49u) << tags;
    EXPECT_EQ(r.params->frame_headerlen, 6u) << tags;
    EXPECT_EQ(r.params->y4m_input, 1);
  }

  // Raw input is left alone.
  std::string raw = scratch_path("raw.yuv");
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
  ASSERT_EQ(fits.size(), 255u);
  y4m_header_t hdr;
  EXPECT_EQ(parse_y4m_header(reinterpret_cast<const uint8_t*>(fits.data()), 255, &hdr), Y4M_OK);
  EXPECT_EQ(hdr.header_len, 249u);
  for (const char* colour : {"C420", "C420mpeg2", "C420paldv"}) {
    std::string h = std::string("YUV4MPEG2 W16 H16 ") + colour + "\nFRAME Ixx\n";
    EXPECT_EQ(parse_y4m_header(reinterpret_cast<const uint8_t*>(h.data()), h.size(), &hdr), Y4M_OK)
        << colour;
  }
}

TEST(Y4m, FramePositionsBehindMarkers) {
  const int frame_size = 96;  // 8x8 4:2:0
  std::string header = "YUV4MPEG2 W8 H8 F25:1\n";
  std::string file = header;
  const char* markers[] = {"FRAME\n", "FRAME Ixyz\n", "FRAME\n"};
  std::vector<uint64_t> expect;
  for (const char* m : markers) {
    file += m;
    expect.push_back(file.size());
    file += std::string(frame_size, 'p');
  }
  file += "FRAMEX\n" + std::string(frame_size, 'p');
  std::string path = scratch_path("markers.y4m");
  write_text(path, file);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  y4m_frame_index_t index;
  index.first_marker = header.size();
  index.frame_size = frame_size;
  // Coding order visits frames out of order.
  for (int k : {2, 0, 1}) EXPECT_EQ(y4m_frame_data_pos(f, &index, k), expect[(size_t)k]) << k;
  EXPECT_THROW(y4m_frame_data_pos(f, &index, 3), fatal_error);
  EXPECT_THROW(y4m_frame_data_pos(f, &index, 4), fatal_error);
  std::fclose(f);
}
