// Encoder threads change nothing: every setting gives the same stream and
// the same reconstructions at 1, 2, 3 and 8 threads, for pictures of one
// superblock row, of partial superblocks and of several rows. These tests
// run under ThreadSanitizer in CI, so the pictures are small.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/simd.h"
#include "enc/analysis.h"
#include "enc/encoder_context.h"
#include "enc/putbits.h"
#include "enc/thread_pool.h"
#include "tools/clip_synth.h"
#include "vuro/encoder.h"

namespace {

struct run_t {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // in coding order
  std::vector<double> psnr;                  // Y, U and V of each frame
  std::string error;
};

// Encodes frames of the synthetic clip (or of clip) with the options
// ("name value ..."), the caller pausing gap_micros after each call that
// sends a picture or takes a packet.
run_t encode_clip(int w, int h, int frames, const std::vector<std::string>& options, int threads,
                  const std::vector<uint8_t>* given = nullptr, bool eager = false, int gap_micros = 0) {
  run_t out;
  vuro_encoder_settings s;
  vuro_encoder_default_settings(&s);
  for (size_t i = 0; i + 1 < options.size(); i += 2)
    if (vuro_encoder_settings_set(&s, options[i].c_str(), options[i + 1].c_str()) != VURO_OK)
      out.error += "bad option " + options[i] + "; ";
  s.width = (unsigned)w;
  s.height = (unsigned)h;
  const std::string t = std::to_string(threads);
  if (vuro_encoder_settings_set(&s, "threads", t.c_str()) != VURO_OK) out.error += "bad thread count; ";
  vuro_encoder* enc = nullptr;
  char msg[256] = "";
  if (vuro_encoder_open(&enc, &s, msg, sizeof msg) != VURO_OK) {
    out.error += msg;
    return out;
  }
  if (eager) vuro::set_eager_rows(enc);
  const std::vector<uint8_t> clip = given ? *given : vuro::synth_clip(w, h, frames, 5);
  const size_t fs = (size_t)w * h * 3 / 2;
  auto gap = [&] {
    if (gap_micros) std::this_thread::sleep_for(std::chrono::microseconds(gap_micros));
  };
  auto drain = [&] {
    vuro_packet pk;
    while (vuro_encoder_receive_packet(enc, &pk) == VURO_OK) {
      gap();
      out.stream.insert(out.stream.end(), pk.data, pk.data + pk.size);
      if (pk.frame_type == VURO_FRAME_NONE) continue;
      std::vector<uint8_t> r;
      for (int c = 0; c < 3; c++) {
        const vuro_picture& p = pk.recon;
        const int pw = c ? w / 2 : w, ph = c ? h / 2 : h;
        for (int y = 0; y < ph; y++) r.insert(r.end(), p.planes[c] + y * p.strides[c], p.planes[c] + y * p.strides[c] + pw);
      }
      out.recon.push_back(std::move(r));
      out.psnr.insert(out.psnr.end(), pk.psnr, pk.psnr + 3);
    }
  };
  for (int k = 0; k <= frames; k++) {
    vuro_picture p{};
    const size_t plane_start[3] = {0, (size_t)w * h, (size_t)w * h * 5 / 4};
    for (int c = 0; c < 3; c++) {
      p.planes[c] = clip.data() + fs * (size_t)k + plane_start[c];
      p.strides[c] = c ? w / 2 : w;
    }
    p.width = w;
    p.height = h;
    if (vuro_encoder_send_picture(enc, k < frames ? &p : nullptr) != VURO_OK) out.error += vuro_encoder_last_error(enc);
    gap();
    drain();
  }
  vuro_encoder_close(&enc);
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(' ', pos)) != std::string::npos) {
    const size_t end = text.find(' ', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

struct case_t {
  const char* options;
  int w, h, frames;
};

void expect_same_run(const run_t& many, const run_t& one, const case_t& c, int threads) {
  EXPECT_EQ(many.error, "") << c.options << " at " << threads << " threads";
  EXPECT_TRUE(many.stream == one.stream) << c.options << " " << c.w << "x" << c.h << " at " << threads << " threads";
  EXPECT_TRUE(many.recon == one.recon) << c.options << " " << c.w << "x" << c.h << " at " << threads << " threads";
  EXPECT_TRUE(many.psnr == one.psnr) << c.options << " " << c.w << "x" << c.h << " at " << threads << " threads";
}

// The encoder runs at most one thread per superblock row, so a count above
// the rows repeats the run at that many; such counts are left out unless
// every_count is set.
void expect_same_at_thread_counts(const case_t& c, bool every_count = false) {
  const std::vector<std::string> opts = words(c.options);
  const run_t one = encode_clip(c.w, c.h, c.frames, opts, 1);
  ASSERT_EQ(one.error, "") << c.options;
  ASSERT_FALSE(one.recon.empty()) << c.options;
  const int rows = (c.h + 63) / 64;
  for (int threads : {2, 3, 8}) {
    if (threads > rows && threads > 2 && !every_count) continue;
    const run_t many = encode_clip(c.w, c.h, c.frames, opts, threads);
    expect_same_run(many, one, c, threads);
  }
}

// 136x72: three columns by two rows, the last of each partial, so that
// the second row waits on the first; 136x136: three rows; 136x456: a row
// for each of eight threads; 40x456: one column, so that each row waits
// for the whole row above and the threads mostly wait (awake, then asleep)
// and hand the rows on.
const case_t kCases[] = {
    {"", 136, 136, 2},
    {"-encoder_speed 3", 136, 456, 2},
    {"-encoder_speed 3", 40, 456, 3},
    {"-qp 22 -max_num_ref 2 -num_reorder_pics 1 -enable_bipred 1 -encoder_speed 3", 136, 136, 3},
    {"-max_delta_qp 2 -encoder_speed 2", 136, 72, 2},
    {"-max_delta_qp 3 -sb_qp_tree 10 -max_num_ref 2 -num_reorder_pics 1 -encoder_speed 2", 136, 72, 3},
    {"-early_skip_thr 1.5 -encoder_speed 1 -intra_period 2", 136, 72, 3},
    {"-bitrate 100 -vbv-maxrate 100 -vbv-bufsize 40 -encoder_speed 3", 136, 72, 3},
};

const char* const kPresets[] = {"ultrafast", "fast", "medium", "slow", "placebo"};

}  // namespace

TEST(EncoderThreads, SettingsGiveTheSameStreamAtAnyThreadCount) {
  for (const case_t& c : kCases) expect_same_at_thread_counts(c);
}

TEST(EncoderThreads, PresetsGiveTheSameStreamAtAnyThreadCount) {
  for (const char* p : kPresets) {
    const std::string options = std::string("-preset ") + p;
    expect_same_at_thread_counts({options.c_str(), 136, 72, 2});
  }
}

TEST(EncoderThreads, EveryToolAtSpeedZeroGivesTheSameStream) {
  // Two columns: the rows take turns, which is all ThreadSanitizer needs;
  // the presets above run most of these tools with rows side by side.
  expect_same_at_thread_counts({"-max_num_ref 2 -enable_bipred 1 -num_reorder_pics 1 -enable_pb_split 1 "
                                "-enable_tb_split 1 -use_block_contexts 1 -rdoq 1 -intra_rdo 1 "
                                "-me_predict 1 -scenecut 70",
                                72, 72, 3});
}

TEST(EncoderThreads, PicturesOfOneRowOrLessAndAllCores) {
  // One superblock row or less: nothing to share out; 0 takes every core.
  for (const case_t& c : {case_t{"", 40, 24, 3}, case_t{"-num_reorder_pics 1 -max_num_ref 2 -encoder_speed 3", 136, 64, 3}})
    expect_same_at_thread_counts(c, true);
  const run_t one = encode_clip(72, 136, 2, {}, 1), all = encode_clip(72, 136, 2, {}, 0);
  EXPECT_EQ(all.error, "");
  EXPECT_TRUE(all.stream == one.stream);
  vuro_encoder_settings s;
  vuro_encoder_default_settings(&s);
  EXPECT_EQ(s.threads, 1);
  EXPECT_EQ(vuro_encoder_settings_set(&s, "threads", "-1"), VURO_OK);
  EXPECT_NE(vuro_encoder_check_settings(&s, VURO_CHECK_RANGES, nullptr, 0), VURO_OK);
}

TEST(EncoderThreads, FiltersAndAnalysisBehindTheRowsGiveTheSameStream) {
  // Five frames, so that a P frame (the fifth) takes part in CLPF as well as
  // the first; the deblocking and CLPF then follow the rows on the threads.
  // 136x456 has rows for eight threads and 15 rows of analysis blocks.
  const case_t cases[] = {
      {"-preset ultrafast", 136, 456, 5},
      {"-preset medium -max_delta_qp 2", 136, 136, 5},
      {"-deblocking 0 -encoder_speed 3", 136, 136, 5},
      {"-clpf 0 -encoder_speed 3 -qp 40", 136, 136, 5},
      {"-max_num_ref 2 -num_reorder_pics 3 -enable_bipred 1 -encoder_speed 3 -me_predict 1 -scenecut 70 "
       "-max_delta_qp 2 -sb_qp_tree 10",
       136, 136, 5},
      {"-bitrate 100 -vbv-maxrate 100 -vbv-bufsize 40 -encoder_speed 3", 136, 136, 5},
      // More frames than reference buffers, with re-coding: the analysis's
      // kept reductions of the references are replaced and forgotten.
      {"-preset ultrafast -max_num_ref 4 -bitrate 60 -vbv-maxrate 60 -vbv-bufsize 20", 136, 136, 20},
  };
  for (const case_t& c : cases) expect_same_at_thread_counts(c);
}

TEST(EncoderThreads, AnalysisMotionSearchInAWavefrontFindsTheSameVectors) {
  // Motion that changes from block to block, and predictions, so that the
  // candidates taken from the left and upper neighbours decide; partial
  // blocks at the right and bottom; rows of blocks that the hand-over
  // between rows, every few blocks, divides and does not divide.
  for (const int w : {93, 109}) {
    const int h = 70;
    vuro::lowres_t cur, ref;
    cur.w = ref.w = w;
    cur.h = ref.h = h;
    cur.y.resize((size_t)w * h);
    ref.y.resize(cur.y.size());
    uint32_t seed = 12345;
    for (uint8_t& v : ref.y) v = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
    for (int r = 0; r < h; r++)
      for (int c = 0; c < w; c++) {
        const int dy = (c / 16) % 3 - 1, dx = 2 * ((r / 8) % 4) - 3;
        cur.y[(size_t)r * w + c] = ref.at(std::min(h - 1, std::max(0, r + dy)), std::min(w - 1, std::max(0, c + dx)));
      }
    const int bw = (w + vuro::AN_BLOCK - 1) / vuro::AN_BLOCK, bh = (h + vuro::AN_BLOCK - 1) / vuro::AN_BLOCK;
    std::vector<vuro::block_motion_t> predicted((size_t)bw * bh);
    for (size_t i = 0; i < predicted.size(); i++)
      predicted[i] = {(int16_t)((int)(i % 7) - 3), (int16_t)((int)(i % 5) - 2), 0};
    for (const vuro::block_motion_t* pred :
         {(const vuro::block_motion_t*)nullptr, (const vuro::block_motion_t*)predicted.data()}) {
      std::vector<vuro::block_motion_t> one, many;
      vuro::block_motion_search(cur, ref, pred, 2, 16, &one);
      // The reduced pictures the analysis keeps give what the search makes.
      vuro::lowres_t cur_quarter, ref_quarter;
      vuro::make_quarter(cur, &cur_quarter);
      vuro::make_quarter(ref, &ref_quarter);
      for (int threads : {1, 2, 3, 8}) {
        for (bool kept : {false, true}) {
          vuro::thread_pool_t pool(threads);
          vuro::block_motion_search(cur, ref, pred, 2, 16, &many, threads > 1 ? &pool : nullptr,
                                    kept ? &cur_quarter : nullptr, kept ? &ref_quarter : nullptr);
          ASSERT_EQ(many.size(), one.size());
          for (size_t i = 0; i < one.size(); i++) {
            EXPECT_EQ(many[i].x, one[i].x) << threads << " threads, kept " << kept << ", block " << i;
            EXPECT_EQ(many[i].y, one[i].y) << threads << " threads, kept " << kept << ", block " << i;
            EXPECT_EQ(many[i].sad, one[i].sad) << threads << " threads, kept " << kept << ", block " << i;
          }
        }
      }
    }
  }
}

TEST(EncoderThreads, PicturesAnalysedInBandsAreThePicturesAnalysedAtOnce) {
  // The reduced pictures and intra costs made band by band, some bands by
  // idle threads and the rest at the end, equal those made at once; sizes
  // with a partial band, a partial row of analysis blocks and quarter rows
  // that stop inside the last band, in a padded picture.
  const int sizes[][2] = {{136, 136}, {200, 100}, {236, 76}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    vuro::yuv_frame_t f;
    vuro::create_yuv_frame(&f, w, h, vuro::PADDING_Y, vuro::PADDING_Y, vuro::PADDING_UV, vuro::PADDING_UV);
    uint32_t seed = 777;
    for (int r = 0; r < h; r++)
      for (int c = 0; c < w; c++)
        f.y[f.offset_y + (size_t)r * f.stride_y + c] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
    vuro::lowres_t low, quarter;
    vuro::make_lowres(f.y + f.offset_y, f.stride_y, w, h, &low);
    vuro::make_quarter(low, &quarter);
    std::vector<uint32_t> intra;
    vuro::block_intra_cost(low, &intra);
    for (int threads : {1, 3}) {
      // Bands built ahead: none, every other one, all.
      for (int every : {0, 2, 1}) {
        vuro::thread_pool_t pool(threads);
        vuro::picture_analysis_t ahead;
        ahead.start(&f, w, h);
        for (int k = 0; every && k < ahead.bands(); k += every) ahead.build_band(k);
        ahead.finish(threads > 1 ? &pool : nullptr);
        const std::string what = std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(threads) +
                                 " threads, every " + std::to_string(every);
        EXPECT_EQ(ahead.low.w, low.w) << what;
        EXPECT_EQ(ahead.low.y, low.y) << what;
        EXPECT_EQ(ahead.quarter.w, quarter.w) << what;
        EXPECT_EQ(ahead.quarter.y, quarter.y) << what;
        EXPECT_EQ(ahead.intra, intra) << what;
        // A reconstruction reduced so (without intra costs) is kept as the
        // reduction of the reference that holds it, in place of an old one.
        vuro::analysis_state_t st;
        st.refs.resize(1);
        st.refs[0].frame = &f;
        st.reconstruction.start(&f, w, h, false);
        for (int k = 0; every && k < st.reconstruction.bands(); k += every) st.reconstruction.build_band(k);
        vuro::keep_reconstruction(&st, &f, threads > 1 ? &pool : nullptr);
        int kept = 0;
        for (const vuro::analysis_state_t::reference_t& r : st.refs) {
          if (r.frame != &f) continue;
          kept++;
          EXPECT_EQ(r.low.y, low.y) << what;
          EXPECT_EQ(r.quarter.y, quarter.y) << what;
        }
        EXPECT_EQ(kept, 1) << what;
      }
    }
  }
}

TEST(EncoderThreads, PoolRunsEveryIndexOnceAndPassesOnTheFirstError) {
  vuro::thread_pool_t pool(4);
  EXPECT_EQ(pool.size(), 4);
  std::vector<std::atomic<int>> seen(100);
  for (int round = 0; round < 3; round++) {
    pool.parallel_for(100, [&](int k) { seen[(size_t)k]++; });
  }
  for (const std::atomic<int>& s : seen) EXPECT_EQ(s.load(), 3);
  // Every thread runs with the caller's kernels.
  std::atomic<int> other_flags{0};
  {
    vuro::cpu_scope plain(0);
    pool.run([&](int) { other_flags += vuro::active_cpu_flags() != 0; });
  }
  EXPECT_EQ(other_flags.load(), 0);
  try {
    pool.parallel_for(50, [](int k) {
      if (k == 7 || k == 30) throw std::runtime_error(std::to_string(k));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "7");
  }
  // Still usable after a failure.
  std::atomic<int> count{0};
  pool.parallel_for(10, [&](int) { count++; });
  EXPECT_EQ(count.load(), 10);
}

namespace {

// frame_overlap codes a frame beside the one before it on the threads: the
// stream and the reconstructions are those of one thread without it.
void expect_same_beside(const case_t& c, const std::vector<uint8_t>* clip = nullptr, bool eager = false,
                        int gap_micros = 0) {
  const std::vector<std::string> opts = words(c.options);
  std::vector<std::string> beside = opts;
  beside.insert(beside.end(), {"-frame_overlap", "1"});
  const run_t one = encode_clip(c.w, c.h, c.frames, opts, 1, clip);
  ASSERT_EQ(one.error, "") << c.options;
  ASSERT_EQ(one.recon.size(), (size_t)c.frames) << c.options;
  for (int threads : {1, 2, 3, 8}) {
    const run_t many = encode_clip(c.w, c.h, c.frames, beside, threads, clip, eager, gap_micros);
    expect_same_run(many, one, c, threads);
  }
}

}  // namespace

TEST(EncoderThreads, FramesCodedBesideOneAnotherGiveTheSameStream) {
  const case_t cases[] = {
      {"", 136, 456, 6},
      // One column: each row waits for the whole row above.
      {"-encoder_speed 3", 40, 456, 5},
      // References other than the frame before, and full-quality periods.
      {"-max_num_ref 2 -HQperiod 4 -dqpP 2 -encoder_speed 2", 136, 264, 6},
      {"-max_num_ref 3 -enable_bipred 1 -clpf 0 -encoder_speed 3", 136, 200, 6},
      {"-max_delta_qp 2 -encoder_speed 2", 136, 200, 5},
      // I frames between, which read no reference.
      {"-intra_period 2 -enable_pb_split 1 -enable_tb_split 1 -use_block_contexts 1 -encoder_speed 1", 136, 200, 5},
      {"-deblocking 0 -me_interpolate 2 -encoder_speed 3", 136, 200, 5},
      {"-me_interpolate 4 -early_skip_thr 1.5 -split_exit 1 -encoder_speed 2", 136, 200, 5},
      // Frames one after the other: no planes, analysis, rate control, groups.
      {"-me_interpolate 1 -encoder_speed 3", 136, 200, 4},
      {"-preset medium", 136, 136, 4},
      {"-bitrate 100 -vbv-maxrate 100 -vbv-bufsize 40 -encoder_speed 3", 136, 136, 4},
      {"-max_num_ref 2 -num_reorder_pics 1 -encoder_speed 3", 136, 136, 5},
  };
  for (const case_t& c : cases) expect_same_beside(c);
}

TEST(EncoderThreads, ReadsOfAReferenceStillBeingMadeWaitForItsLines) {
  // The rows beside the frame before start at once, so that every read of
  // its reconstruction and planes (searches, predictions, early skip, the
  // bi-prediction's fixed half) runs ahead of it unless it waits.
  const case_t cases[] = {
      {"", 136, 456, 5},
      {"-enable_bipred 1 -max_num_ref 2 -early_skip_thr 1.5 -enable_pb_split 1 -encoder_speed 1", 136, 456, 5},
      {"-max_delta_qp 2 -me_interpolate 2 -encoder_speed 2", 136, 264, 5},
  };
  for (const case_t& c : cases) expect_same_beside(c, nullptr, true);
}

namespace {

// Frame F fails in its second superblock, which a frame beside the one
// before codes early.
template <int F>
void fail_frame(const vuro::encoder_info_t* ei, int ypos, int xpos) {
  if (ei->frame_info.frame_num == F && ypos == 0 && xpos == 64) vuro::fatalerror("superblock failed");
}

}  // namespace

TEST(EncoderThreads, FrameOverlapTakesAPictureAheadAndKeepsTheFramesBeforeAFailure) {
  const int w = 136, h = 200, frames = 5;
  const std::vector<uint8_t> clip = vuro::synth_clip(w, h, frames, 5);
  auto picture = [&](int k) {
    vuro_picture p{};
    const size_t fs = (size_t)w * h * 3 / 2, start[3] = {0, (size_t)w * h, (size_t)w * h * 5 / 4};
    for (int c = 0; c < 3; c++) {
      p.planes[c] = clip.data() + fs * (size_t)k + start[c];
      p.strides[c] = c ? w / 2 : w;
    }
    p.width = w;
    p.height = h;
    return p;
  };
  auto open = [&](int overlap) {
    vuro_encoder_settings s;
    vuro_encoder_default_settings(&s);
    s.width = w;
    s.height = h;
    s.threads = 3;
    s.encoder_speed = 3;
    s.frame_overlap = overlap;
    vuro_encoder* enc = nullptr;
    EXPECT_EQ(vuro_encoder_open(&enc, &s, nullptr, 0), VURO_OK);
    return enc;
  };
  // Without the setting a packet is due after each picture.
  const run_t plain = encode_clip(w, h, frames, {"-encoder_speed", "3"}, 3);
  ASSERT_EQ(plain.error, "");
  vuro_encoder* enc = open(1);
  ASSERT_NE(enc, nullptr);
  vuro_packet pk;
  std::vector<uint8_t> stream;
  std::vector<int64_t> order;
  auto take = [&] {
    const int rc = vuro_encoder_receive_packet(enc, &pk);
    if (rc == VURO_OK) {
      stream.insert(stream.end(), pk.data, pk.data + pk.size);
      order.push_back(pk.display_num);
    }
    return rc;
  };
  vuro_picture p0 = picture(0), p1 = picture(1), p2 = picture(2);
  EXPECT_EQ(vuro_encoder_send_picture(enc, &p0), VURO_OK);
  EXPECT_EQ(take(), VURO_ERROR_AGAIN);  // waits for the picture after it
  EXPECT_EQ(vuro_encoder_send_picture(enc, &p1), VURO_OK);
  EXPECT_EQ(vuro_encoder_send_picture(enc, &p2), VURO_ERROR_AGAIN);  // one ahead only
  EXPECT_EQ(take(), VURO_OK);
  EXPECT_EQ(take(), VURO_ERROR_AGAIN);
  for (int k = 2; k < frames; k++) {
    vuro_picture p = picture(k);
    EXPECT_EQ(vuro_encoder_send_picture(enc, &p), VURO_OK);
    EXPECT_EQ(take(), VURO_OK);
    EXPECT_EQ(take(), VURO_ERROR_AGAIN);
  }
  // The end of the input releases the last frame, then the final bytes.
  EXPECT_EQ(vuro_encoder_send_picture(enc, nullptr), VURO_OK);
  EXPECT_EQ(take(), VURO_OK);
  EXPECT_EQ(take(), VURO_OK);
  EXPECT_EQ(pk.frame_type, VURO_FRAME_NONE);
  EXPECT_EQ(take(), VURO_ERROR_EOF);
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3, 4, -1}));
  EXPECT_TRUE(stream == plain.stream);
  vuro_encoder_close(&enc);

  // A frame that fails while it is coded beside the one before: that one's
  // packet comes, the failure with the next call, and the packets so far
  // are the stream's start.
  for (int failing : {0, 2, 3}) {
    enc = open(1);
    ASSERT_NE(enc, nullptr);
    vuro::set_superblock_check(enc, failing == 0 ? fail_frame<0> : failing == 2 ? fail_frame<2> : fail_frame<3>);
    stream.clear();
    order.clear();
    int rc = VURO_OK;
    for (int k = 0; k <= frames && rc >= 0; k++) {
      vuro_picture p = picture(std::min(k, frames - 1));
      rc = vuro_encoder_send_picture(enc, k < frames ? &p : nullptr);
      while (rc >= 0 && (rc = take()) == VURO_OK) {
      }
      if (rc == VURO_ERROR_AGAIN) rc = VURO_OK;
    }
    EXPECT_LT(rc, 0) << failing;
    EXPECT_STREQ(vuro_encoder_last_error(enc), "superblock failed");
    EXPECT_EQ(order.size(), (size_t)failing) << failing;
    EXPECT_TRUE(stream.size() <= plain.stream.size() &&
                std::memcmp(stream.data(), plain.stream.data(), stream.size()) == 0)
        << failing;
    EXPECT_EQ(vuro_encoder_send_picture(enc, &p0), VURO_ERROR_STATE);
    vuro_encoder_close(&enc);
  }
}

TEST(EncoderThreads, FramesGoingOnBetweenCallsGiveTheSameStream) {
  // The caller pauses after each call, while the frame beside goes on on
  // the threads: for a part of it, or (the longer pause) all of it, which
  // the next call then only finishes. The packets are read after the pause.
  const case_t cases[] = {
      {"", 136, 456, 5},
      {"-max_num_ref 2 -HQperiod 4 -dqpP 2 -encoder_speed 2", 136, 264, 5},
      {"-intra_period 2 -max_delta_qp 2 -me_interpolate 2 -encoder_speed 2", 136, 200, 5},
  };
  for (int gap : {1000, 30000})
    for (const case_t& c : cases) expect_same_beside(c, nullptr, false, gap);
  expect_same_beside(cases[0], nullptr, true, 1000);
}

namespace {

// Superblocks started while the test runs no call on the context.
std::atomic<int>& calls_running() {
  static std::atomic<int> n{0};
  return n;
}
std::atomic<int>& coded_between_calls() {
  static std::atomic<int> n{0};
  return n;
}
void count_between_calls(const vuro::encoder_info_t*, int, int) {
  if (calls_running() == 0) coded_between_calls()++;
}

struct gap_run_t {
  std::vector<uint8_t> stream;
  int packets = 0, rc = VURO_OK;
  std::string error;
};

// Sends the frames of clip with pauses of gap_micros after each call; stops
// at the first error, or (close_early) right after the first packet.
gap_run_t run_with_gaps(vuro_encoder* enc, const std::vector<uint8_t>& clip, int w, int h, int frames,
                        int gap_micros, bool close_early = false) {
  gap_run_t out;
  auto call = [&](auto&& f) {
    calls_running()++;
    const int rc = f();
    calls_running()--;
    std::this_thread::sleep_for(std::chrono::microseconds(gap_micros));
    return rc;
  };
  const size_t fs = (size_t)w * h * 3 / 2;
  for (int k = 0; k <= frames && out.rc >= 0; k++) {
    vuro_picture p{};
    const size_t start[3] = {0, (size_t)w * h, (size_t)w * h * 5 / 4};
    for (int c = 0; c < 3; c++) {
      p.planes[c] = clip.data() + fs * (size_t)k + start[c];
      p.strides[c] = c ? w / 2 : w;
    }
    p.width = w;
    p.height = h;
    out.rc = call([&] { return vuro_encoder_send_picture(enc, k < frames ? &p : nullptr); });
    vuro_packet pk;
    while (out.rc >= 0 && (out.rc = call([&] { return vuro_encoder_receive_packet(enc, &pk); })) == VURO_OK) {
      out.stream.insert(out.stream.end(), pk.data, pk.data + pk.size);
      out.packets++;
      if (close_early) return out;
    }
    if (out.rc == VURO_ERROR_AGAIN || out.rc == VURO_ERROR_EOF) out.rc = VURO_OK;
  }
  if (out.rc < 0) out.error = vuro_encoder_last_error(enc);
  return out;
}

vuro_encoder* open_beside(int w, int h, int threads, void (*check)(const vuro::encoder_info_t*, int, int)) {
  vuro_encoder_settings s;
  vuro_encoder_default_settings(&s);
  s.width = (unsigned)w;
  s.height = (unsigned)h;
  s.threads = threads;
  s.encoder_speed = 3;
  s.frame_overlap = 1;
  vuro_encoder* enc = nullptr;
  if (vuro_encoder_open(&enc, &s, nullptr, 0) != VURO_OK) return nullptr;
  if (check) vuro::set_superblock_check(enc, check);
  return enc;
}

}  // namespace

TEST(EncoderThreads, TheFrameBesideCodesBetweenCallsAndFailsOrClosesSafely) {
  const int w = 136, h = 456, frames = 5;
  const std::vector<uint8_t> clip = vuro::synth_clip(w, h, frames, 5);
  const run_t plain = encode_clip(w, h, frames, {"-encoder_speed", "3"}, 1);
  ASSERT_EQ(plain.error, "");
  for (int threads : {2, 3, 8}) {
    // Superblocks are coded while the caller is away, and the stream is the same.
    coded_between_calls() = 0;
    vuro_encoder* enc = open_beside(w, h, threads, count_between_calls);
    ASSERT_NE(enc, nullptr);
    const gap_run_t run = run_with_gaps(enc, clip, w, h, frames, 5000);
    vuro_encoder_close(&enc);
    EXPECT_EQ(run.error, "") << threads;
    EXPECT_TRUE(run.stream == plain.stream) << threads;
    EXPECT_GT(coded_between_calls().load(), 0) << threads;

    // A failure while the caller is away comes with the call that was to
    // return that frame; the packets before it are the stream's start.
    for (int failing : {1, 3}) {
      enc = open_beside(w, h, threads, failing == 1 ? fail_frame<1> : fail_frame<3>);
      ASSERT_NE(enc, nullptr);
      const gap_run_t failed = run_with_gaps(enc, clip, w, h, frames, 5000);
      EXPECT_LT(failed.rc, 0) << threads << " " << failing;
      EXPECT_EQ(failed.error, "superblock failed") << threads << " " << failing;
      EXPECT_EQ(failed.packets, failing) << threads << " " << failing;
      EXPECT_TRUE(failed.stream.size() <= plain.stream.size() &&
                  std::memcmp(failed.stream.data(), plain.stream.data(), failed.stream.size()) == 0)
          << threads << " " << failing;
      vuro_encoder_close(&enc);
      EXPECT_EQ(enc, nullptr);
    }

    // Closed while the frame beside codes, has finished, or has failed.
    for (int gap : {0, 30000}) {
      for (auto check : {count_between_calls, fail_frame<1>}) {
        enc = open_beside(w, h, threads, check);
        ASSERT_NE(enc, nullptr);
        const gap_run_t early = run_with_gaps(enc, clip, w, h, frames, gap, true);
        EXPECT_EQ(early.packets, 1) << threads << " " << gap;
        vuro_encoder_close(&enc);
        EXPECT_EQ(enc, nullptr);
      }
    }
  }
}
