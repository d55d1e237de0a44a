#include "bitstream/bitstream.h"

FILE* in_file;
uint8_t hdr_buffer[35];
int32_t hdr_bitpos;
const int32_t t_sampling_frequency[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
const int16_t t_bitrate[2][3][15] = {};
uint32_t hdr_bits(int) { return 0; }  // placeholder
int gethdr(FrameHeader&) { return hdr_end_of_stream; }  // placeholder
void getcrc() {}  // placeholder
