// Pinned results: the MD5 of the stream and of the decoded video for a
// table of small generated clips and settings. The conformance tests show
// that the decoder agrees with the encoder; these catch a change that both
// would make alike (a shared transform, filter or prediction fault) and any
// change of the streams the existing options write.
//
// Updating: a change that is meant to alter streams (a new syntax element,
// a fixed decision) makes the cases it touches fail with the new hashes in
// the message. Check that the change is intended for exactly those cases,
// then copy the new "stream" and "decoded" values into the table and say
// so in the commit message. A speed-up must never need an update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/md5.h"
#include "common/simd.h"
#include "helper_enc_files.h"
#include "tools/conformance.h"

using namespace vuro;

namespace {

struct pinned_case_t {
  conformance_case_t c;
  const char* stream_md5;
  const char* decoded_md5;
};

std::string md5_of(const std::vector<uint8_t>& v) {
  md5_t m;
  md5_update(&m, v.data(), v.size());
  return md5_hex(&m);
}

// The frames to code ("-n" where given, else all) end where a group ends
// and the input holds the frames after them, so that every frame asked for
// is coded whatever a group cut short at the end of the input would get.
int frames_to_code(const conformance_case_t& c) {
  int n = c.frames;
  for (size_t i = 0; i + 1 < c.options.size(); i++)
    if (c.options[i] == "-n") n = std::stoi(c.options[i + 1]);
  return n;
}

// Each row mixes tools that interact; together they reach every speed, the
// frame orders, several references, bi-prediction, both splits, block
// contexts, the filters, the rate-distortion options and the superblock QP
// trials, on sizes that are and are not multiples of the superblock.
const pinned_case_t pinned_cases[] = {
    {{64, 64, 6, {}},
     "0f0a08002052762812e562e9392628cf", "e3f909b334f7732b3aca3136b42ed37f"},
    {{72, 40, 9, {"-encoder_speed", "1", "-enable_tb_split", "1", "-enable_pb_split", "1",
                  "-use_block_contexts", "1"}},
     "ddd85692e9408a8425e6f79ae40e6bf0", "58ec0f3e5cf4c0471d18b759f4b34098"},
    {{200, 104, 12, {"-n", "9", "-encoder_speed", "2", "-max_num_ref", "3", "-enable_bipred", "1",
                    "-num_reorder_pics", "3", "-qp", "28"}},
     "b89ed2759c92ac21072a9d628dec61b8", "99ad741a404987541f6ed9eb27ba4df2"},
    {{64, 64, 32, {"-n", "17", "-encoder_speed", "3", "-max_num_ref", "2", "-enable_bipred", "1",
                   "-num_reorder_pics", "15", "-clpf", "0"}},
     "828ba447cc75f87fac3726c61599f8eb", "62ee9947d2b999cdf278a6a1ade2c0ea"},
    {{72, 40, 6, {"-encoder_speed", "0", "-rdoq", "1", "-enable_tb_split", "1", "-qp", "24"}},
     "c7b7dbd96949e50d7aab9fef9b3d4a1a", "3379bef129640e8f698a2bc19e3b7e22"},
    {{128, 64, 5, {"-encoder_speed", "0", "-intra_rdo", "1", "-intra_period", "3", "-qp", "36"}},
     "14753ae6062064e1e16a12d1b8232798", "c184bc19062e414979f82dfbd63eafa8"},
    {{72, 40, 7, {"-encoder_speed", "1", "-max_delta_qp", "3", "-qp", "20", "-enable_pb_split", "1",
                  "-max_num_ref", "2"}},
     "31c961dfe59c45ccdc08e417381a3f1c", "68add940bbbe6f7fc37808b65b130f86"},
    {{176, 144, 4, {"-encoder_speed", "2", "-deblocking", "0", "-clpf", "0", "-qp", "40"}},
     "666d0093cec1101a9003d4cef016dd2d", "9fd992a4e5cb140c385eebe541b0871e"},
    {{200, 104, 5, {"-encoder_speed", "3", "-max_num_ref", "4", "-HQperiod", "4", "-dqpP", "2",
                    "-mqpP", "1.25", "-early_skip_thr", "1.5", "-qp", "44"}},
     "7d47f61ecaecbee20d40076863516575", "8d18602ab1ed1dc45b8391333db01687"},
    {{64, 64, 16, {"-n", "9", "-encoder_speed", "1", "-num_reorder_pics", "7", "-max_num_ref", "4",
                  "-enable_bipred", "1", "-use_block_contexts", "1", "-rdoq", "1"}},
     "6bf088a0f23b70120c24d98a5e33dd4a", "f64480b90f7cdcf6640fb4a12a527412"},
    {{72, 40, 8, {"-n", "7", "-encoder_speed", "0", "-enable_pb_split", "1", "-enable_tb_split", "1",
                  "-max_num_ref", "2", "-enable_bipred", "1", "-num_reorder_pics", "1", "-intra_rdo",
                  "1", "-rdoq", "1", "-use_block_contexts", "1", "-max_delta_qp", "2",
                  "-early_skip_thr", "0.8"}},
     "868fc209e9b9d72c54dc9d53b0f9832f", "db2cd7f66e9cd25e0f3b95ddbb5eccd4"},
    {{64, 64, 5, {"-encoder_speed", "2", "-qp", "2", "-intra_period", "2", "-max_delta_qp", "1"},
      true, true},
     "58cf1f993bf2eb7d5a143f5cc09c26e1", "1266d0dfdc6b89c28bf11122bd604338"},
};

}  // namespace

// Plain and vector kernels alike.
TEST(PinnedStreams, StreamAndDecodedVideoKeepTheirHashes) {
  const std::string dir = vuro_test::scratch_path("");
  for (int simd = 1; simd >= 0; simd--) {
    vuro_dsp_init(simd);
    for (size_t i = 0; i < sizeof pinned_cases / sizeof pinned_cases[0]; i++) {
      const pinned_case_t& p = pinned_cases[i];
      std::string opts;
      for (const std::string& o : p.c.options) opts += " " + o;
      SCOPED_TRACE(testing::Message() << "case " << i << (simd ? " vector: " : " plain: ") << p.c.width
                                      << "x" << p.c.height << " x" << p.c.frames << opts);
      conformance_result_t r = run_conformance(p.c, dir, "pinned" + std::to_string(i));
      ASSERT_EQ(r.error, "");
      EXPECT_TRUE(r.identical);
      EXPECT_EQ(r.frames, frames_to_code(p.c));
      EXPECT_EQ(md5_of(r.stream), p.stream_md5) << "stream";
      EXPECT_EQ(r.decoded_md5, p.decoded_md5) << "decoded";
    }
  }
  vuro_dsp_init(1);
}
