// Prints the size of every public record, for language bindings that
// mirror them (the Python module's test compares its own).
#include <cstdio>

#include "vuro/decoder.h"
#include "vuro/encoder.h"

int main() {
  std::printf("vuro_picture %zu\n", sizeof(vuro_picture));
  std::printf("vuro_encoder_settings %zu\n", sizeof(vuro_encoder_settings));
  std::printf("vuro_packet %zu\n", sizeof(vuro_packet));
  std::printf("vuro_encoder_stats %zu\n", sizeof(vuro_encoder_stats));
  std::printf("vuro_decoder_settings %zu\n", sizeof(vuro_decoder_settings));
  std::printf("vuro_sequence_info %zu\n", sizeof(vuro_sequence_info));
  std::printf("vuro_frame_info %zu\n", sizeof(vuro_frame_info));
  std::printf("vuro_decoder_stats %zu\n", sizeof(vuro_decoder_stats));
  return 0;
}
