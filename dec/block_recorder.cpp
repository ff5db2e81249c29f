/*
 * Turns the decoder's running bit counters and stream position into per-block and per-frame
 * records. recorder_begin_frame snapshots the counters, record_block stores what each block added
 * to them, and recorder_end_frame closes the header and hands the frame out. The snapshots live in
 * the block_recorder_t that the decoder state points to, so blocks must be recorded in stream
 * order, each right after it is read.
 */
#include "dec/block_recorder.h"

#include <cstring>

#include "dec/getbits.h"

namespace vuro {

namespace {

// Sums both frame types, so a difference of two calls gives the coefficient bits in between
// whatever the frame type; unsigned subtraction keeps it right if a counter wraps.
uint32_t coeff_counters(const bit_count_t& bc) {
  return bc.coeff_y[0] + bc.coeff_y[1] + bc.coeff_u[0] + bc.coeff_u[1] + bc.coeff_v[0] + bc.coeff_v[1];
}

// Display number of the frame that reference index r names, -1 when it
// names none.
int64_t ref_display(const decoder_info_t* di, int r) {
  const frame_info_dec_t& fi = di->frame_info;
  if (r < 0 || r >= fi.num_ref) return -1;
  int e = fi.ref_array[r];
  if (e < 0 || e >= 17 || e >= fi.decode_order_frame_num) return -1;
  return di->ref[e]->frame_num;
}

}  // namespace

void recorder_begin_frame(decoder_info_t* di, int64_t frame_start) {
  block_recorder_t& r = *di->recorder;
  r.frame.blocks.clear();
  // Room for as many blocks as the last frame had, so that recording
  // rarely allocates per block.
  r.frame.blocks.reserve(r.last_count);
  // Rounded up, so a partial superblock at the border has an entry too: width 100 gives 2 columns.
  // Entries stay -1 until a flag is recorded.
  const int cols = (di->width + 63) / 64, rows = (di->height + 63) / 64;
  r.frame.clpf_flags.assign((size_t)cols * (size_t)rows, -1);
  r.frame.header = vuro_frame_blocks{};
  r.frame.header.sb_cols = cols;
  r.frame.header.sb_rows = rows;
  r.frame_start = frame_start;
  // Marks that no block has been recorded yet; record_block tests it to take the header's bits
  // once.
  r.last_end = -1;
  r.coeff_seen = coeff_counters(di->bit_count);
  r.header_seen = di->bit_count.frame_header[0] + di->bit_count.frame_header[1];
  r.clpf_seen = di->bit_count.clpf[0] + di->bit_count.clpf[1];
}

void record_block(decoder_info_t* di, const block_info_dec_t& bi) {
  block_recorder_t& r = *di->recorder;
  const bit_count_t& bc = di->bit_count;
  if (r.last_end < 0) {
    r.frame.header.header_bits = (uint32_t)(bc.frame_header[0] + bc.frame_header[1] - r.header_seen);
    // The first block is measured from the end of the header, so header bits don't count as its
    // side bits.
    r.last_end = r.frame_start + r.frame.header.header_bits;
    // The reference list is known once the header is read, and changes
    // with the reference update at the end of the frame.
    const int n = di->frame_info.num_ref < 4 ? di->frame_info.num_ref : 4;
    r.frame.header.num_ref = n;
    for (int i = 0; i < 4; i++) r.frame.header.ref_display[i] = i < n ? ref_display(di, i) : -1;
  }
  const pred_data_t& pd = bi.pred_data;
  vuro_block_record b;
  // Fields skipped below stay zero, such as num_vectors and the vectors of an intra block.
  std::memset(&b, 0, sizeof b);
  b.x = bi.block_pos.xpos;
  b.y = bi.block_pos.ypos;
  b.size = bi.block_pos.size;
  b.width = bi.block_pos.bwidth;
  b.height = bi.block_pos.bheight;
  b.mode = (uint8_t)pd.mode;
  b.part = (uint8_t)(pd.mode == MODE_INTER ? pd.PBpart : PART_NONE);
  b.tb_split = (uint8_t)(bi.tb_split > 0);
  b.cbp = (uint8_t)((bi.cbp.y ? 1 : 0) | (bi.cbp.u ? 2 : 0) | (bi.cbp.v ? 4 : 0));
  b.qp = di->frame_info.qpb;
  b.intra_mode = (int8_t)(pd.mode == MODE_INTRA ? pd.intra_mode : -1);
  b.skip_idx = (int8_t)(pd.mode == MODE_SKIP || pd.mode == MODE_MERGE ? pd.skip_idx : -1);
  b.ref[0] = b.ref[1] = -1;
  if (pd.mode != MODE_INTRA) {
    b.num_vectors = (uint8_t)(pd.dir == 2 ? 2 : 1);
    for (int q = 0; q < 4; q++) {
      b.mv0[q][0] = pd.mv_arr0[q].x;
      b.mv0[q][1] = pd.mv_arr0[q].y;
    }
    b.ref[0] = ref_display(di, pd.ref_idx0);
    if (b.num_vectors == 2) {
      b.mv1[0] = pd.mv_arr1[0].x;
      b.mv1[1] = pd.mv_arr1[0].y;
      b.ref[1] = ref_display(di, pd.ref_idx1);
    }
  }
  const uint32_t coeff = coeff_counters(bc);
  const int64_t end = di->stream->bitcnt;
  b.coeff_bits = coeff - r.coeff_seen;
  // Everything read since the previous block's end that isn't coefficients, including bits read
  // between the two blocks. With last_end 1040, end 1300 and 200 coefficient bits, side_bits is
  // 60.
  b.side_bits = (uint32_t)(end - r.last_end) - b.coeff_bits;
  r.coeff_seen = coeff;
  r.last_end = end;
  r.frame.blocks.push_back(b);
}

void record_clpf_flag(decoder_info_t* di, int ypos, int xpos, int flag) {
  recorded_frame_t& f = di->recorder->frame;
  // Raster index of the superblock: ypos 64, xpos 130 and 4 columns give 1 * 4 + 2 = 6.
  size_t i = (size_t)(ypos / 64) * (size_t)f.header.sb_cols + (size_t)(xpos / 64);
  if (i < f.clpf_flags.size()) f.clpf_flags[i] = (int8_t)(flag ? 1 : 0);
}

recorded_frame_t recorder_end_frame(decoder_info_t* di, int coding_num, int64_t bits) {
  block_recorder_t& r = *di->recorder;
  const frame_info_dec_t& fi = di->frame_info;
  // Taken before the move empties the vector; it sizes the next frame's reservation.
  r.last_count = r.frame.blocks.size();
  recorded_frame_t out = std::move(r.frame);
  r.frame = recorded_frame_t{};
  vuro_frame_blocks& h = out.header;
  h.coding_num = coding_num;
  h.display_num = fi.display_frame_num;
  h.frame_type = fi.frame_type ? VURO_FRAME_P : VURO_FRAME_I;
  h.qp = fi.qp;
  h.bits = bits;
  // Counts only flags read before this call, so the filter pass has to come first.
  h.clpf_bits = (uint32_t)(di->bit_count.clpf[0] + di->bit_count.clpf[1] - r.clpf_seen);
  h.num_blocks = (int)out.blocks.size();
  return out;
}

}  // namespace vuro
