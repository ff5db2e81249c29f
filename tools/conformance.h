// Encode-then-decode check shared by the conformance tests and the
// conformance_matrix tool: a synthetic clip is encoded in-process, the
// stream decoded in-process, and the decoded video compared with the
// encoder's reconstruction byte for byte.
#ifndef VURO_TOOLS_CONFORMANCE_H
#define VURO_TOOLS_CONFORMANCE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/dec_app.h"
#include "apps/md5.h"
#include "dec/getbits.h"
#include "apps/enc_app.h"
#include "tools/clip_synth.h"

namespace vuro {

struct conformance_case_t {
  int width = 64;
  int height = 64;
  int frames = 17;
  std::vector<std::string> options;  // encoder options after the files and size
  bool y4m_input = false;
  bool y4m_output = false;
  bool noise = false;  // every sample random: the most detail a frame can have
};

struct conformance_result_t {
  bool identical = false;
  size_t decoded_bytes = 0;
  size_t rec_bytes = 0;
  size_t stream_bytes = 0;
  std::vector<uint8_t> stream;  // the stream file
  std::string decoded_md5;      // of the decoded video (headerless)
  int64_t report_bits = 0;  // sequence header plus every frame line's bits
  int frames = 0;
  double psnr_y = 0;        // average over the frames
  std::string error;        // a fatal error of either program
};

inline std::vector<uint8_t> conformance_read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Drops the YUV4MPEG2 header line and the "FRAME" lines of a reconstruction.
inline std::vector<uint8_t> conformance_strip_y4m(const std::vector<uint8_t>& in, size_t frame_size) {
  std::vector<uint8_t> out;
  size_t p = 0;
  auto skip_line = [&]() {
    while (p < in.size() && in[p] != '\n') p++;
    p++;
  };
  skip_line();  // stream header
  while (p < in.size()) {
    skip_line();  // FRAME
    if (p + frame_size > in.size()) break;
    out.insert(out.end(), in.begin() + (long)p, in.begin() + (long)(p + frame_size));
    p += frame_size;
  }
  return out;
}

// Scratch files go to dir, named by tag.
inline conformance_result_t run_conformance(const conformance_case_t& c, const std::string& dir,
                                            const std::string& tag) {
  conformance_result_t res;
  const std::string in = dir + "/" + tag + (c.y4m_input ? "_in.y4m" : "_in.yuv");
  const std::string bit = dir + "/" + tag + ".bit";
  const std::string rec = dir + "/" + tag + (c.y4m_output ? "_rec.y4m" : "_rec.yuv");
  const std::string dec = dir + "/" + tag + "_dec.yuv";
  {
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) {
      res.error = "cannot write " + in;
      return res;
    }
    if (c.y4m_input) std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", c.width, c.height);
    for (int t = 0; t < c.frames; t++) {
      std::vector<uint8_t> frame;
      synth_clip_frame(frame, c.width, c.height, t, 1);
      if (c.noise)
        for (size_t i = 0; i < frame.size(); i++)
          frame[i] = synth_clip_noise((uint32_t)i, (uint32_t)t, 7);
      if (c.y4m_input) std::fputs("FRAME\n", f);
      std::fwrite(frame.data(), 1, frame.size(), f);
    }
    std::fclose(f);
  }
  const std::string w = std::to_string(c.width), h = std::to_string(c.height), n = std::to_string(c.frames);
  std::vector<std::string> args = {"encoder", "-if", in, "-of", bit, "-rf", rec, "-n", n};
  if (!c.y4m_input) args.insert(args.end(), {"-width", w, "-height", h});
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  FILE* report = std::tmpfile();
  try {
    run_encoder((int)argv.size(), argv.data(), report);
  } catch (const app_error& e) {
    res.error = std::string("encoder: ") + e.what();
    std::fclose(report);
    return res;
  }
  // Sum the bits of the report: "SH:  %4d bits" and one line per frame.
  std::rewind(report);
  char line[512];
  double psnr_sum = 0;
  while (std::fgets(line, sizeof line, report)) {
    int fn, qp, bits;
    char type;
    double py;
    if (std::sscanf(line, "SH: %d bits", &bits) == 1) {
      res.report_bits += bits;
    } else if (std::sscanf(line, "%d %c %d %d %lf", &fn, &type, &qp, &bits, &py) == 5 &&
               (type == 'I' || type == 'P' || type == 'B')) {
      res.report_bits += bits;
      res.frames++;
      psnr_sum += py;
    }
  }
  std::fclose(report);
  if (res.frames) res.psnr_y = psnr_sum / res.frames;

  FILE* sf = std::fopen(bit.c_str(), "rb");
  FILE* of = std::fopen(dec.c_str(), "wb");
  FILE* dreport = std::tmpfile();
  try {
    if (!sf || !of) throw app_error("cannot open decoder files");
    app_file_source src(sf);
    decode_stream(&src, of, dreport);
  } catch (const app_error& e) {
    res.error = std::string("decoder: ") + e.what();
  }
  if (sf) std::fclose(sf);
  if (of) std::fclose(of);
  std::fclose(dreport);

  std::vector<uint8_t> r = conformance_read_file(rec), d = conformance_read_file(dec);
  if (c.y4m_output) r = conformance_strip_y4m(r, (size_t)c.width * c.height * 3 / 2);
  res.stream = conformance_read_file(bit);
  res.stream_bytes = res.stream.size();
  res.rec_bytes = r.size();
  res.decoded_bytes = d.size();
  res.identical = res.error.empty() && !r.empty() && r == d;
  md5_t md5;
  md5_update(&md5, d.data(), d.size());
  res.decoded_md5 = md5_hex(&md5);
  if (res.identical) {
    // Frame threads give the same video.
    FILE* tf = std::fopen(bit.c_str(), "rb");
    FILE* treport = std::tmpfile();
    frame_writer_t threaded;
    threaded.use_md5 = true;
    try {
      if (!tf || !treport) throw app_error("cannot open decoder files");
      app_file_source src(tf);
      decode_stream_to(&src, &threaded, treport, nullptr, VURO_CPU_ALL, nullptr, 3);
      if (md5_hex(&threaded.md5) != res.decoded_md5) res.error = "decoder: 3 threads give another video";
    } catch (const app_error& e) {
      res.error = std::string("decoder, 3 threads: ") + e.what();
    }
    if (tf) std::fclose(tf);
    if (treport) std::fclose(treport);
    res.identical = res.error.empty();
  }
  std::remove(in.c_str());
  std::remove(bit.c_str());
  std::remove(rec.c_str());
  std::remove(dec.c_str());
  return res;
}

}  // namespace vuro

#endif
