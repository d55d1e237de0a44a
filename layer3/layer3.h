// Layer III decoding: the frame driver with the reservoir start-up rule, and the
// granule pipeline from scale factors to the hybrid filterbank.
#pragma once

#include "bitstream/bitstream.h"

// ---- State: the globals of this folder and their reset ------------------------
// (The granule pipeline's working arrays are private: internal.h.)

extern int32_t f_bdirty;      // 1 while the reservoir is not yet valid
extern int32_t bclean_bytes;  // main-data bytes collected while f_bdirty is 1
extern double s[2][32][18];   // IMDCT overlap memory

// At the start of a stream: the reservoir not yet valid and the overlap silent.
void reset_layer3();

// ---- Decoding ---------------------------------------------------------------------

// Start-up tables.
void imdct_init();
void calculate_t43();

// Chooses the paths of Layer III's kernels for an instruction-set level.
void select_layer3_paths(int level);

// Decodes and plays one Layer III frame whose header has just been read; always 0.
int layer3_frame(const FrameHeader& header);
