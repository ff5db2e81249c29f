// The stream analyser: "vuro-analyze stream.bit -o report.html [--source
// clip.y4m] [--frames A-B] [--pictures png|jpeg|auto]". Decodes the stream
// with the block records on and writes one self-contained HTML page.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "apps/analyze_image.h"
#include "apps/analyze_page.h"
#include "apps/app_common.h"
#include "apps/y4m.h"
#include "vuro/decoder.h"

namespace vuro {
namespace {

// Holds the command line as parse_options leaves it. An empty source means no source video was
// named, and the default range 0 to INT64_MAX lets each display number through, so run needs no
// separate case for a missing --frames.
struct options_t {
  std::string stream, output, source;
  int64_t first = 0, last = INT64_MAX;
  std::string pictures = "auto";
};

void usage(FILE* f) {
  fprintf(f,
          "usage: vuro-analyze stream.bit -o report.html [--source clip.y4m|clip.yuv] [--frames A-B]\n"
          "                    [--pictures png|jpeg|auto]\n"
          "  --source    the coded video (YUV4MPEG2 or raw 4:2:0 of the stream's size): PSNR per\n"
          "              frame and block, source and difference pictures\n"
          "  --frames    display numbers whose pictures and blocks the page holds (default all)\n"
          "  --pictures  picture format in the page; auto (default) and jpeg: JPEG; png: lossless\n");
}

// Accepts "A" or "A-B" with 0 <= A <= B. "12" gives 12 to 12, "12-20" gives 12 to 20, and "12-",
// "20-12" and "12x" are refused. The outputs are written only on success, so a refused range
// leaves the caller's defaults as they were.
bool parse_range(const char* s, int64_t* a, int64_t* b) {
  char* end;
  // strtoll reports overflow through errno alone and does not reset it on success, so it has to be
  // cleared before the first call. The single test after both parses then covers either number.
  errno = 0;
  long long x = strtoll(s, &end, 10);
  // end == s means that no digit was read. A leading minus is taken as a sign, so "-5" parses as
  // -5 and is refused here, not read as an open range.
  if (end == s || x < 0) return false;
  long long y = x;
  if (*end == '-') {
    const char* t = end + 1;
    y = strtoll(t, &end, 10);
    if (end == t || y < x) return false;
  }
  // Text left after the last number, or an overflow in either conversion, refuses the whole
  // argument.
  if (*end || errno) return false;
  *a = x;
  *b = y;
  return true;
}

// Reads the arguments from left to right; a repeated option overwrites the earlier value, while a
// second stream name is an error. Problems go to app_fatal, so a returned options_t has both a
// stream and an output name.
options_t parse_options(int argc, char** argv) {
  options_t o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop does not see the value
    // again. Each branch must therefore call it exactly once; --frames keeps the result in v
    // because it needs the text twice.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) app_fatal("Option " + a + " needs a value.");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      usage(stdout);
      exit(0);
    } else if (a == "-o") {
      o.output = value();
    } else if (a == "--source") {
      o.source = value();
    } else if (a == "--frames") {
      const char* v = value();
      if (!parse_range(v, &o.first, &o.last)) app_fatal(std::string("Bad frame range: ") + v + " (A-B or A).");
    } else if (a == "--pictures") {
      o.pictures = value();
      if (o.pictures != "png" && o.pictures != "jpeg" && o.pictures != "auto")
        app_fatal("--pictures takes png, jpeg or auto.");
    } else if (a.size() > 1 && a[0] == '-') {
      // The size test lets a lone "-" through, which then counts as a stream name, not as an
      // option.
      app_fatal("Unknown option " + a + ".");
    } else if (o.stream.empty()) {
      o.stream = a;
    } else {
      app_fatal("More than one stream named: " + a + ".");
    }
  }
  if (o.stream.empty() || o.output.empty()) {
    usage(stderr);
    app_fatal("A stream and -o report.html are needed.");
  }
  return o;
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen does not lead to
// fclose(nullptr).
struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// The source video, read front to back in display order.
struct source_reader {
  file_ptr f;
  // True when the file has a YUV4MPEG2 header, so that next must skip a line before each frame. In
  // a raw file the frames follow each other with nothing between them.
  bool y4m = false;
  int width = 0, height = 0;

  // Tells the two formats apart by trying to parse a header from the first bytes, then places the
  // file at the first frame. w and h are the stream's size: a YUV4MPEG2 file must match them,
  // while a raw file has no size of its own and is cut into frames by them.
  void open(const std::string& name, int w, int h) {
    f.reset(fopen(name.c_str(), "rb"));
    if (!f) app_fatal("Could not open the source " + name + ".");
    uint8_t probe[Y4M_PROBE_BYTES];
    size_t n = fread(probe, 1, sizeof probe, f.get());
    y4m_header_t hdr;
    y4m_status_t st = parse_y4m_header(probe, n, &hdr);
    if (st == Y4M_OK) {
      y4m = true;
      if ((int)hdr.width != w || (int)hdr.height != h)
        app_fatal("The source is " + std::to_string(hdr.width) + "x" + std::to_string(hdr.height) +
                  ", the stream " + std::to_string(w) + "x" + std::to_string(h) + ".");
      // The probe has read past the header, so the position is set back to the byte just after it,
      // where the first frame's own header line begins.
      fseek(f.get(), (long)hdr.header_len, SEEK_SET);
    } else if (st == Y4M_NOT_Y4M) {
      // Without a header the probed bytes are already picture data, so reading starts again at
      // byte 0.
      fseek(f.get(), 0, SEEK_SET);
    } else {
      app_fatal("The source is a YUV4MPEG2 file the analyser cannot read (8-bit 4:2:0 progressive only).");
    }
    width = w;
    height = h;
  }
  // The next frame; false at the end of the file.
  bool next(app_frame_t* frame) {
    if (y4m) {
      int c;
      // The line before each frame can carry parameters, so it is skipped up to its newline and
      // not by a fixed length. Reaching the end of the file here means there are no more frames.
      while ((c = fgetc(f.get())) != EOF && c != '\n') {
      }
      if (c == EOF) return false;
    }
    // create has to come first, since the size of frame->data decides how many bytes are read. A
    // frame cut off by the end of the file gives a short read and counts as no frame.
    frame->create(width, height);
    return fread(frame->data.data(), 1, frame->data.size(), f.get()) == frame->data.size();
  }
};

// Sum of squared differences of a w x h area of plane c.
uint64_t sse_area(const app_frame_t& a, const app_frame_t& b, int c, int x0, int y0, int w, int h) {
  const int pw = a.plane_width(c);
  const uint8_t* pa = a.plane(c);
  const uint8_t* pb = b.plane(c);
  uint64_t s = 0;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) {
      // The bytes are promoted to int, so the difference can be negative. Its square is at most
      // 255 * 255 = 65025, and the 64-bit sum has room for whole planes.
      int d = pa[(size_t)y * pw + x] - pb[(size_t)y * pw + x];
      s += (uint64_t)(d * d);
    }
  return s;
}

// n is the number of samples behind sse. A mean squared error of 1 (sse == n) gives 10 *
// log10(65025), about 48.13 dB. Identical areas would divide by zero, so they get the fixed value
// 99.99, which also keeps infinity out of the JSON.
double psnr(uint64_t sse, uint64_t n) {
  if (sse == 0) return 99.99;
  return 10.0 * std::log10(255.0 * 255.0 * (double)n / (double)sse);
}

// Values of one block in the page's table, in this order.
const char* const kBlockFields[] = {"x",    "y",    "size", "w",     "h",     "mode",  "part",
                                    "tb",   "cbp",  "qp",   "intra", "skip",  "nv",    "ref0",
                                    "ref1", "mv0x", "mv0y", "mv1x",  "mv1y",  "mv2x",  "mv2y",
                                    "mv3x", "mv3y", "bmvx", "bmvy",  "side",  "coeff", "sse"};
// Taken from the name list, so the table's row length follows it: 28 names now, thus 28 int32
// values or 112 bytes a block before compression. A new field needs its name and its value in
// block_table at the same position. The page looks most fields up by name, but its hover map reads
// x, y, w and h at positions 0, 1, 3 and 4, so those must stay there.
constexpr int kNumFields = sizeof kBlockFields / sizeof kBlockFields[0];

// What the page gets for one frame, filled in two steps: take_records sets the header, the blocks
// and the counts, and the picture loop in run adds PSNR, the block table and the images. A frame
// can have the first part without the second.
struct frame_entry {
  vuro_frame_blocks header{};
  std::vector<vuro_block_record> blocks;
  std::vector<int8_t> clpf;
  // Counts: blocks by mode, 8x8 units by mode, bits.
  int blocks_by_mode[5] = {};
  uint32_t units_by_mode[5] = {};
  uint64_t side = 0, coeff = 0;
  // -1 stands for no source frame. A real value cannot be negative, since the largest possible
  // error gives 0 dB, so the writer can test for >= 0.
  double psnr[3] = {-1, -1, -1};
  std::string block_data;  // base64 of the deflated int32 table
  std::string picture, source_picture, diff_picture;
  // Set when the frame's picture came out and its number is in the --frames range. Only then are
  // block_data and the pictures filled and written.
  bool shown = false;
};

std::string json_string(const std::string& s) {
  std::string o = "\"";
  // unsigned char matters: with a signed char, bytes from 0x80 up would be negative and fall under
  // the c < 0x20 test.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += (char)c;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += (char)c;
    }
  }
  return o + "\"";
}

// Used for int8_t as well as wider types: std::to_string promotes an int8_t to int, so filter
// flags come out as numbers such as -1 or 1, not as characters. With n == 0 the result is "[]".
template <typename T>
std::string json_array(const T* v, size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; i++) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s + "]";
}

// JPEG quality: lower above 720p and for the difference (noise, which
// costs the most and needs the least), so that a 1080p page of 60 frames
// stays in the tens of megabytes.
std::string data_uri(const rgb_image_t& img, bool png, bool difference = false) {
  if (png) return "data:image/png;base64," + base64(encode_png(img));
  // Exactly 1280x720 (921600 pixels) is not large and gets quality 90, or 60 for a difference.
  // 1920x1080 is large and gets 82 or 40. PNG has returned before this and ignores both settings.
  const bool large = (int64_t)img.width * img.height > 1280 * 720;
  const int quality = difference ? (large ? 40 : 60) : (large ? 82 : 90);
  return "data:image/jpeg;base64," + base64(encode_jpeg(img, quality));
}

// Flattens the blocks into rows of kNumFields values in the order of kBlockFields. source may be
// null, and sse is then -1, which the page takes as no PSNR for the block. decoded is read only
// when source is given.
std::vector<int32_t> block_table(const frame_entry& f, const app_frame_t* decoded, const app_frame_t* source) {
  std::vector<int32_t> t;
  t.reserve(f.blocks.size() * kNumFields);
  for (const vuro_block_record& b : f.blocks) {
    int64_t sse = -1;
    // Luma only, over the block's width and height and not its nominal size, so the area compared
    // is the one the record gives.
    if (source) sse = (int64_t)sse_area(*decoded, *source, 0, b.x, b.y, b.width, b.height);
    const int64_t v[kNumFields] = {b.x,         b.y,         b.size,      b.width,     b.height,    b.mode,
                                   b.part,      b.tb_split,  b.cbp,       b.qp,        b.intra_mode, b.skip_idx,
                                   b.num_vectors, b.ref[0],  b.ref[1],    b.mv0[0][0], b.mv0[0][1], b.mv0[1][0],
                                   b.mv0[1][1], b.mv0[2][0], b.mv0[2][1], b.mv0[3][0], b.mv0[3][1], b.mv1[0],
                                   b.mv1[1],    b.side_bits, b.coeff_bits, sse};
    // Values above the int32 range are held at INT32_MAX, not wrapped. The worst squared error of
    // a 64x64 block, 4096 * 65025 = 266342400, is still well below that.
    for (int64_t x : v) t.push_back((int32_t)(x > INT32_MAX ? INT32_MAX : x));
  }
  return t;
}

// vuro_decoder_close takes the address of the pointer. It gets that of the local copy d, which is
// enough because unique_ptr gives up its own pointer once the deleter has run.
struct decoder_closer {
  void operator()(vuro_decoder* d) const { vuro_decoder_close(&d); }
};

// Turns a negative return code into a fatal error, using the decoder's own message when it has one
// and the general text for rc otherwise. AGAIN and EOF are negative too but only steer the
// decoding loop, so they pass.
void check(vuro_decoder* d, int rc) {
  if (rc < 0 && rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF) {
    std::string e = vuro_decoder_last_error(d);
    app_fatal(e.empty() ? vuro_strerror(rc) : e);
  }
}

int run(int argc, char** argv) {
  options_t opt = parse_options(argc, argv);
  file_ptr in(fopen(opt.stream.c_str(), "rb"));
  if (!in) app_fatal("Could not open the stream " + opt.stream + ".");

  vuro_decoder_settings s;
  vuro_decoder_default_settings(&s);
  s.block_info = 1;
  vuro_decoder* raw = nullptr;
  check(nullptr, vuro_decoder_open(&raw, &s));
  std::unique_ptr<vuro_decoder, decoder_closer> dec(raw);

  // A map keeps references to its entries valid while others are inserted, which take_records and
  // the picture loop rely on, as both hold a frame_entry& into it.
  std::map<int64_t, frame_entry> frames;  // by display number
  // Display numbers in the order their block records arrive. The page's frame list is written from
  // this, so an entry in frames without records is not listed.
  std::vector<int64_t> coding_order;
  source_reader src;
  bool have_source = !opt.source.empty();
  bool source_ended = false;
  vuro_sequence_info seq{};
  std::vector<uint8_t> chunk(1 << 20);
  bool use_png = false;
  std::string fault;
  uint32_t mode_by_size[4][5] = {};     // 8x8 units, all frames
  std::map<int64_t, uint64_t> ref_use;  // vectors by reference display - frame display

  // Drains the waiting block records, which can belong to several frames. Blocks and filter flags
  // are copied into the entry and the header's two pointers cleared, so nothing later reads
  // through pointers the decoder handed out. The counts are added up at the same time.
  auto take_records = [&]() {
    vuro_frame_blocks fb;
    while (vuro_decoder_receive_block_info(dec.get(), &fb) == VURO_OK) {
      frame_entry& f = frames[fb.display_num];
      f.header = fb;
      f.blocks.assign(fb.blocks, fb.blocks + fb.num_blocks);
      f.clpf.assign(fb.clpf_flags, fb.clpf_flags + fb.sb_cols * fb.sb_rows);
      f.header.blocks = nullptr;
      f.header.clpf_flags = nullptr;
      for (const vuro_block_record& b : f.blocks) {
        f.blocks_by_mode[b.mode]++;
        // Classes 0 to 3 stand for sizes 8, 16, 32 and 64 and match the rows of mode_by_size and
        // the page's list of sizes.
        const int cls = b.size >= 64 ? 3 : b.size >= 32 ? 2 : b.size >= 16 ? 1 : 0;
        // Counts area, not blocks, so that large and small blocks weigh fairly: a block of 32x24
        // adds 4 * 3 = 12 units.
        mode_by_size[cls][b.mode] += (uint32_t)(b.width / 8) * (b.height / 8);
        // The key is a signed distance in display order: frame 8 using reference 4 counts under
        // -4, and using reference 12 under +4. A block adds num_vectors entries, however it is
        // partitioned.
        for (int v = 0; v < b.num_vectors; v++) ref_use[b.ref[v] - fb.display_num]++;
        f.units_by_mode[b.mode] += (uint32_t)(b.width / 8) * (b.height / 8);
        f.side += b.side_bits;
        f.coeff += b.coeff_bits;
      }
      coding_order.push_back(fb.display_num);
    }
  };

  try {
    bool ended = false;
    // Pull loop: pictures are taken until the decoder answers AGAIN, and only then is the next
    // chunk of up to 1 MiB read and sent. A short read marks the end of the file. The end is then
    // signalled once and the loop goes on to collect the pictures still held back, until EOF or
    // another AGAIN.
    for (;;) {
      vuro_picture pic;
      int rc = vuro_decoder_receive_picture(dec.get(), &pic);
      if (rc == VURO_ERROR_AGAIN) {
        if (ended) break;
        size_t n = fread(chunk.data(), 1, chunk.size(), in.get());
        // When the file's length is a multiple of the chunk size, the last read returns 0 bytes.
        // Nothing is sent then, and the short-read test below still ends the stream.
        if (n) check(dec.get(), vuro_decoder_send_data(dec.get(), chunk.data(), n));
        if (n < chunk.size()) {
          vuro_decoder_send_end(dec.get());
          ended = true;
        }
        continue;
      }
      if (rc == VURO_ERROR_EOF) break;
      check(dec.get(), rc);
      app_frame_t decoded;
      decoded.assign(pic);
      // Has to come before the entry of this picture is used: block_table below reads f.blocks,
      // which would still be empty without it.
      take_records();
      // A width of 0 means the sequence data has not been fetched yet. The source cannot be opened
      // earlier, because its size is checked against the stream's and a raw file can only be cut
      // into frames once that size is known.
      if (seq.width == 0) {
        vuro_decoder_sequence_info(dec.get(), &seq);
        use_png = opt.pictures == "png";
        if (have_source) src.open(opt.source, seq.width, seq.height);
      }
      frame_entry& f = frames[pic.display_num];
      app_frame_t source;
      // One source frame is read for each picture, also for those outside --frames; otherwise the
      // two would fall out of step. With --frames 10-12 the first ten source frames are still read
      // and compared. After the first failed read source_ended stays set, and later pictures go
      // without a comparison.
      bool with_source = have_source && !source_ended && src.next(&source);
      if (have_source && !with_source) source_ended = true;
      if (with_source)
        for (int c = 0; c < 3; c++)
          f.psnr[c] = psnr(sse_area(decoded, source, c, 0, 0, decoded.plane_width(c), decoded.plane_height(c)),
                           (uint64_t)decoded.plane_width(c) * decoded.plane_height(c));
      // Only the costly parts depend on the range: the block table and the embedded images.
      // Counts, bits and PSNR are kept for frames outside it too, so the timeline and the summary
      // cover the whole stream.
      if (pic.display_num >= opt.first && pic.display_num <= opt.last) {
        f.shown = true;
        std::vector<int32_t> t = block_table(f, &decoded, with_source ? &source : nullptr);
        // The int32 values go out in the machine's own byte order, and the page reads them back
        // through Int32Array, which uses the browser machine's order. Both have to agree, as they
        // do on little-endian systems.
        f.block_data = base64(deflate_bytes(t.data(), t.size() * sizeof(int32_t)));
        f.picture = data_uri(picture_to_rgb(decoded), use_png);
        if (with_source) {
          f.source_picture = data_uri(picture_to_rgb(source), use_png);
          f.diff_picture = data_uri(difference_image(decoded, source), use_png, true);
        }
      }
    }
  } catch (const app_error& e) {
    // The frames before a damaged part are still shown.
    fault = e.what();
  }
  // Records can be waiting for frames whose pictures did not come out, for example after a fault.
  // They are collected here and appear in the timeline with their counts, but without pictures.
  take_records();
  // If no picture came out, the sequence data was not fetched in the loop. When the decoder has
  // none either, there is nothing to build a page from, and the earlier fault, if there was one,
  // explains more than the general message.
  if (seq.width == 0 && vuro_decoder_sequence_info(dec.get(), &seq) != VURO_OK)
    app_fatal(fault.empty() ? "The stream holds no sequence header." : fault);
  vuro_decoder_stats st;
  vuro_decoder_get_stats(dec.get(), &st);

  // The page's data.
  std::string j = "{";
  // Only the last path component goes into the page: "clips/a/stream.bit" is shown as
  // "stream.bit".
  const char* slash = strrchr(opt.stream.c_str(), '/');
  j += "\"stream\":" + json_string(slash ? slash + 1 : opt.stream);
  j += ",\"version\":" + json_string(vuro_version());
  j += ",\"error\":" + json_string(fault);
  j += ",\"source\":" + std::string(have_source ? "true" : "false");
  j += ",\"seq\":{";
  // The values are held as int, so on/off settings appear as numbers and not as true or false. The
  // page's script reads several of these by key, so a renamed key has to change there as well.
  const std::pair<const char*, int> sq[] = {
      {"width", seq.width},           {"height", seq.height},           {"pb_split", seq.pb_split_enable},
      {"tb_split", seq.tb_split_enable}, {"max_num_ref", seq.max_num_ref}, {"num_reorder_pics", seq.num_reorder_pics},
      {"max_delta_qp", seq.max_delta_qp}, {"deblocking", seq.deblocking}, {"clpf", seq.clpf},
      {"block_contexts", seq.use_block_contexts}, {"bipred", seq.enable_bipred}, {"header_bits", seq.header_bits}};
  for (size_t i = 0; i < sizeof sq / sizeof sq[0]; i++)
    j += (i ? ",\"" : "\"") + std::string(sq[i].first) + "\":" + std::to_string(sq[i].second);
  j += "},\"fields\":[";
  for (int i = 0; i < kNumFields; i++) j += (i ? ",\"" : "\"") + std::string(kBlockFields[i]) + "\"";
  j += "],\"frames\":[";
  bool first = true;
  for (int64_t dn : coding_order) {
    // operator[] creates nothing here, since take_records made the entry before it added the
    // number to coding_order.
    const frame_entry& f = frames[dn];
    const vuro_frame_blocks& h = f.header;
    if (!first) j += ",\n";
    first = false;
    char b[512];
    // The casts make the arguments match %lld and %llu, because int64_t and uint64_t are long on
    // some platforms. The format has only numbers, and even at full length they stay within the
    // 512 bytes.
    snprintf(b, sizeof b,
             "{\"c\":%d,\"d\":%lld,\"type\":%d,\"qp\":%d,\"bits\":%lld,\"header\":%lld,\"clpf_bits\":%lld,"
             "\"side\":%llu,\"coeff\":%llu,\"blocks\":%d,\"sb_cols\":%d,\"sb_rows\":%d",
             h.coding_num, (long long)h.display_num, h.frame_type, h.qp, (long long)h.bits,
             (long long)h.header_bits, (long long)h.clpf_bits, (unsigned long long)f.side,
             (unsigned long long)f.coeff, h.num_blocks, h.sb_cols, h.sb_rows);
    j += b;
    j += ",\"refs\":" + json_array(h.ref_display, (size_t)h.num_ref);
    j += ",\"modes\":" + json_array(f.blocks_by_mode, 5);
    j += ",\"units\":" + json_array(f.units_by_mode, 5);
    j += ",\"clpf\":" + json_array(f.clpf.data(), f.clpf.size());
    // The key is left out when there was no source frame, and the page tests for its presence. In
    // the same way "data" and "pic" exist only for shown frames, and "src" and "diff" only for
    // those with a source.
    if (f.psnr[0] >= 0) {
      snprintf(b, sizeof b, ",\"psnr\":[%.3f,%.3f,%.3f]", f.psnr[0], f.psnr[1], f.psnr[2]);
      j += b;
    }
    if (f.shown) {
      j += ",\"data\":\"" + f.block_data + "\"";
      j += ",\"pic\":\"" + f.picture + "\"";
      if (!f.source_picture.empty()) {
        j += ",\"src\":\"" + f.source_picture + "\"";
        j += ",\"diff\":\"" + f.diff_picture + "\"";
      }
    }
    j += "}";
  }
  j += "],\"mode_by_size\":[";
  // One row for each size class with five mode counts, so the page reads mode_by_size[size][mode].
  for (int c = 0; c < 4; c++) j += (c ? "," : "") + json_array(mode_by_size[c], 5);
  j += "],\"ref_use\":{";
  first = true;
  for (const auto& r : ref_use) {
    j += (first ? "\"" : ",\"") + std::to_string(r.first) + "\":" + std::to_string(r.second);
    first = false;
  }
  j += "},\"stats\":{";
  auto pair = [](const uint32_t v[2]) { return json_array(v, 2); };
  j += "\"sequence_header\":" + std::to_string(st.sequence_header);
  // The page's bit chart looks most of these counters up by these names, so names and keys must
  // stay the same on both sides.
  const std::pair<const char*, const uint32_t*> elems[] = {
      {"frame_header", st.frame_header}, {"super_mode", st.super_mode}, {"intra_mode", st.intra_mode},
      {"mv", st.mv},                     {"skip_idx", st.skip_idx},     {"coeff_y", st.coeff_y},
      {"coeff_u", st.coeff_u},           {"coeff_v", st.coeff_v},       {"cbp", st.cbp},
      {"clpf", st.clpf},                 {"frame_type", st.frame_type}};
  for (const auto& e : elems) j += ",\"" + std::string(e.first) + "\":" + pair(e.second);
  // Writes a two-dimensional array from a pointer to its first element: row r starts at v + r *
  // cols, so cols must be the array's real second dimension. A 2x4 table becomes two inner arrays
  // of four numbers.
  auto table = [](const uint32_t* v, int rows, int cols) {
    std::string o = "[";
    for (int r = 0; r < rows; r++) o += (r ? "," : "") + json_array(v + r * cols, (size_t)cols);
    return o + "]";
  };
  j += ",\"mode\":" + table(&st.mode[0][0], 2, 4);
  j += ",\"size\":" + table(&st.size[0][0], 2, 4);
  j += ",\"size_and_mode\":" + table(&st.size_and_mode[0][0], 4, 4);
  j += ",\"size_and_ref_idx\":" + table(&st.size_and_ref_idx[0][0], 4, 4);
  j += ",\"bi_ref\":" + json_array(st.bi_ref, 16);
  j += ",\"frames_decoded\":" + std::to_string(st.frames_decoded);
  j += "}}";

  // The page is complete in memory before the output is opened, so an earlier error leaves an
  // existing report untouched; "wb" empties the file as soon as it opens.
  std::string page = analyze_page_html(j);
  file_ptr out(fopen(opt.output.c_str(), "wb"));
  if (!out) app_fatal("Could not create " + opt.output + ".");
  // release hands the file to fclose, so file_ptr does not close it a second time. The result of
  // fclose counts because buffered data may fail to reach the disk only then. If fwrite falls
  // short, fclose is not called here and out still closes the file.
  if (fwrite(page.data(), 1, page.size(), out.get()) != page.size() || fclose(out.release()) != 0)
    app_fatal("Error writing " + opt.output + ".");
  printf("%s: %zu frames, %d x %d, %zu bytes%s\n", opt.output.c_str(), coding_order.size(), seq.width,
         seq.height, page.size(), fault.empty() ? "" : " (stream damaged after them)");
  // The page shows the frames before the fault; the run still fails.
  if (!fault.empty()) app_fatal(fault);
  return 0;
}

}  // namespace
}  // namespace vuro

int main(int argc, char** argv) { return vuro::run_program(argc, argv, vuro::run); }
