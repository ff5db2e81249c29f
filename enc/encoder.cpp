#include "enc/encoder.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/sequence_header.h"
#include "enc/encode_frame.h"
#include "enc/file64.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "enc/schedule.h"
#include "enc/write_sequence_header.h"
#include "enc/y4m.h"

namespace vuro {

namespace {

constexpr int REC_RING = 32;
constexpr int NUM_REF_BUFFERS = 17;
constexpr uint32_t STREAM_BYTES = 4000000;

struct file_closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

bool has_y4m_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".y4m") == 0;
}

// Reconstruction output in display order through the ring.
struct rec_output_t {
  FILE* file = nullptr;
  bool y4m = false;
  int last_frame_output = -1;
  yuv_frame_t* ring = nullptr;
  bool* available = nullptr;
  int width = 0;
  int height = 0;

  // Writes the next frame in display order if it is ready.
  bool write_next() {
    int slot = (last_frame_output + 1) % REC_RING;
    if (!available[slot]) return false;
    if (y4m && std::fputs("FRAME\n", file) == EOF) fatalerror("Error writing Y to file");
    write_yuv_frame(&ring[slot], width, height, file);
    available[slot] = false;
    last_frame_output++;
    return true;
  }
};

}  // namespace

uint64_t raw_frame_data_pos(const enc_params* p, uint64_t frame_size, int frame_num) {
  return (uint64_t)p->file_headerlen + p->frame_headerlen +
         ((uint64_t)p->frame_headerlen + frame_size) * (uint64_t)frame_num;
}

void frame_rate_ratio(float rate, int* num, int* den) {
  long long n = 0, d = 1;
  bool found = false;
  for (long long scale = 1; scale <= 1000000; scale *= 10) {
    double scaled = std::round((double)rate * (double)scale);
    if (scaled > INT32_MAX) break;
    if (scaled < 1) continue;
    if ((float)(scaled / (double)scale) == rate) {
      n = (long long)scaled;
      d = scale;
      found = true;
      break;
    }
  }
  if (!found) {
    d = 1;
    n = (long long)clip3(1.0, (double)INT32_MAX, std::round((double)rate));
  }
  long long g = std::gcd(n, d);
  *num = (int)(n / g);
  *den = (int)(d / g);
}

std::string y4m_rec_header(const enc_params* p) {
  int num = p->frame_rate_num, den = p->frame_rate_den;
  if (!p->y4m_input || num <= 0 || den <= 0) frame_rate_ratio(p->frame_rate, &num, &den);
  char buf[160];
  std::snprintf(buf, sizeof buf, "YUV4MPEG2 W%u H%u F%d:%d Ip A0:0 C420jpeg XYSCSS=420JPEG\n",
                p->width, p->height, num, den);
  return buf;
}

void print_frame_report(FILE* report, int frame_num, const frame_info_t* fi, int64_t num_bits,
                        const snrvals& psnr) {
  std::fprintf(report, "%4d %c %4d %10lld %10.4f %8.4f %8.4f ", frame_num, "IPB"[fi->frame_type],
               fi->qp, (long long)num_bits, psnr.y, psnr.u, psnr.v);
  for (int r = 0; r < fi->num_ref; r++) std::fprintf(report, "%3d", fi->ref_array[r]);
  std::fprintf(report, "\n");
  std::fflush(report);
}

summary_t summarize(float frame_rate, uint64_t acc_num_bits, int num_encoded_frames,
                    const snrvals& accsnr) {
  summary_t s;
  if (num_encoded_frames <= 0) return s;
  double n = num_encoded_frames;
  s.kbps = (double)frame_rate * 0.001 * (double)acc_num_bits / n;
  s.psnr.y = accsnr.y / n;
  s.psnr.u = accsnr.u / n;
  s.psnr.v = accsnr.v / n;
  return s;
}

void print_summary(FILE* report, const summary_t& s) {
  std::fprintf(report,
               "------------------- Average data for all frames ------------------------------\n");
  std::fprintf(report, "kbps            : %12.3f\n", s.kbps);
  std::fprintf(report, "PSNR Y          : %12.3f\n", s.psnr.y);
  std::fprintf(report, "PSNR U          : %12.3f\n", s.psnr.u);
  std::fprintf(report, "PSNR V          : %12.3f\n", s.psnr.v);
  std::fprintf(report,
               "------------------------------------------------------------------------------\n");
}

void append_stat_file(const char* path, unsigned num_frames, const summary_t& s) {
  FILE* probe = std::fopen(path, "r");
  bool existed = probe != nullptr;
  if (probe) std::fclose(probe);
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  if (!existed) std::fprintf(f, " NFR     kbps     PSNRY  PSNRU  PSNRV\n");
  std::fprintf(f, "%4d %12.3f %6.3f %6.3f %6.3f\n", (int)num_frames, s.kbps, s.psnr.y, s.psnr.u,
               s.psnr.v);
  std::fclose(f);
}

int run_encoder(int argc, const char* const* argv, FILE* report, encode_frame_fn encode) {
  if (!encode) encode = encode_frame;
  if (argc < 3) {
    std::fprintf(report, "usage: %s <parameters>\n", argc > 0 ? argv[0] : "encoder");
    fatalerror("");
  }
  std::unique_ptr<enc_params> params_owner = parse_config_params(argc, argv);
  if (!params_owner) fatalerror("Error while reading encoder paramaters.");
  const enc_params* params = params_owner.get();
  check_parameters(params);

  file_ptr infile(std::fopen(params->infilestr.c_str(), "rb"));
  if (!infile) fatalerror("Could not open in-file for reading.");
  file_ptr strfile(std::fopen(params->outfilestr.c_str(), "wb"));
  if (!strfile) fatalerror("Could not open out-file for writing.");
  file_ptr recfile;
  if (!params->reconfilestr.empty()) {
    recfile.reset(std::fopen(params->reconfilestr.c_str(), "wb"));
    if (!recfile) fatalerror("Could not open recon-file for reading.");
  }
  const bool y4m_output = recfile && has_y4m_extension(params->reconfilestr);
  const uint64_t input_file_size = file_size64(infile.get());
  if (y4m_output) {
    std::string header = y4m_rec_header(params);
    if (std::fputs(header.c_str(), recfile.get()) == EOF)
      fatalerror("Error writing Y to file");
  }

  const int width = (int)params->width;
  const int height = (int)params->height;
  const uint64_t ysize = (uint64_t)width * (uint64_t)height;
  const uint64_t frame_size = ysize + 2 * (ysize / 4);

  yuv_frame_t orig;
  create_yuv_frame(&orig, width, height, 0, 0, 0, 0);
  std::vector<yuv_frame_t> rec(REC_RING);
  for (yuv_frame_t& r : rec) create_yuv_frame(&r, width, height, 0, 0, 0, 0);
  bool rec_available[REC_RING] = {};
  std::vector<yuv_frame_t> ref(NUM_REF_BUFFERS);
  for (yuv_frame_t& r : ref)
    create_yuv_frame(&r, width, height, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
  stream_t stream;
  stream.bytesize = STREAM_BYTES;
  std::vector<deblock_data_t> deblock_data((size_t)(height / 4) * (size_t)(width / 4));

  encoder_info_t encoder_info{};
  encoder_info.params = params_owner.get();
  encoder_info.orig = &orig;
  for (int i = 0; i < NUM_REF_BUFFERS; i++) encoder_info.ref[i] = &ref[(size_t)i];
  encoder_info.stream = &stream;
  encoder_info.deblock_data = deblock_data.data();
  encoder_info.width = width;
  encoder_info.height = height;

  // Sequence header.
  sequence_header_t sh;
  sh.width = width;
  sh.height = height;
  sh.pb_split_enable = params->enable_pb_split;
  sh.tb_split_enable = params->enable_tb_split;
  sh.max_num_ref = params->max_num_ref;
  sh.num_reorder_pics = params->num_reorder_pics;
  sh.max_delta_qp = params->max_delta_qp;
  sh.deblocking = params->deblocking;
  sh.clpf = params->clpf;
  sh.use_block_contexts = params->use_block_contexts;
  sh.enable_bipred = params->enable_bipred;
  int64_t start_bits = get_bit_pos(&stream);
  write_sequence_header(&stream, sh);
  int64_t sh_bits = get_bit_pos(&stream) - start_bits;
  std::fprintf(report, "SH:  %4d bits\n", (int)sh_bits);
  uint64_t acc_num_bits = (uint64_t)sh_bits;

  rec_output_t output;
  output.file = recfile.get();
  output.y4m = y4m_output;
  output.ring = rec.data();
  output.available = rec_available;
  output.width = width;
  output.height = height;

  y4m_frame_index_t y4m_index;
  y4m_index.first_marker = params->file_headerlen;
  y4m_index.frame_size = frame_size;

  int num_encoded_frames = 0;
  snrvals accsnr;
  for (int frame_num : coding_order(params, input_file_size, frame_size)) {
    frame_info_t& fi = encoder_info.frame_info;
    schedule_frame(params, frame_num, num_encoded_frames, &fi);
    const int f = fi.frame_num;
    const int slot = f % REC_RING;
    orig.frame_num = f;
    rec[(size_t)slot].frame_num = f;
    encoder_info.rec = &rec[(size_t)slot];

    uint64_t pos = params->y4m_input ? y4m_frame_data_pos(infile.get(), &y4m_index, frame_num)
                                     : raw_frame_data_pos(params, frame_size, frame_num);
    if (seek64(infile.get(), pos) != 0) fatalerror("Error reading Y from file");
    read_yuv_frame(&orig, width, height, infile.get());

    int64_t frame_start = get_bit_pos(&stream);
    encode(&encoder_info);
    rec_available[slot] = true;
    int64_t num_bits = get_bit_pos(&stream) - frame_start;
    num_encoded_frames++;

    snrvals psnr;
    if (params->snrcalc) snr_yuv(&psnr, &orig, encoder_info.rec, height, width, width, width / 2);
    accsnr.y += psnr.y;
    accsnr.u += psnr.u;
    accsnr.v += psnr.v;
    acc_num_bits += (uint64_t)num_bits;

    print_frame_report(report, frame_num, &fi, num_bits, psnr);
    flush_bytebuf(&stream, strfile.get());
    if (output.file) output.write_next();
  }

  if (output.file) {
    for (int i = 0; i < REC_RING && output.write_next(); i++) {
    }
  }
  flush_all_bits(&stream, strfile.get(), report);

  summary_t summary = summarize(params->frame_rate, acc_num_bits, num_encoded_frames, accsnr);
  print_summary(report, summary);
  if (!params->statfilestr.empty())
    append_stat_file(params->statfilestr.c_str(), params->num_frames, summary);

  if (recfile && std::fflush(recfile.get()) != 0) fatalerror("Error writing Y to file");
  if (std::fflush(strfile.get()) != 0) fatalerror("Problem writing bitstream to file.");
  return 0;
}

}  // namespace vuro
