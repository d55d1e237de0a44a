// Layer II decoding: one frame from its payload to two blocks of PCM.
#pragma once

#include "bitstream/bitstream.h"

// Decodes and plays one Layer II frame whose header has just been read; always 0.
int layer2_frame(const FrameHeader& header);
// Chooses the path of Layer II's kernels for an instruction-set level.
void select_layer2_paths(int level);
