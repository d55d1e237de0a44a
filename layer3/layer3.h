// Layer III decoding: the frame driver with the reservoir start-up rule, and the
// granule pipeline from scale factors to the hybrid filterbank.
#pragma once

#include "bitstream/bitstream.h"

extern int32_t f_bdirty;      // 1 while the reservoir is not yet valid
extern int32_t bclean_bytes;  // main-data bytes collected while f_bdirty is 1
extern double s[2][32][18];   // IMDCT overlap memory

// Start-up: copies the IMDCT windows into win.
void imdct_init();
// Start-up: builds the x^(4/3) table where the compiler cannot; a GCC build
// has it from compile time, and this does nothing.
void calculate_t43();

// Chooses the paths of Layer III's kernels for an instruction-set level.
void select_layer3_paths(int level);

// Decodes and plays one Layer III frame whose header has just been read; always 0.
int layer3_frame(const FrameHeader& header);
