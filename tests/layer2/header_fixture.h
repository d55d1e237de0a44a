// A Layer II frame header with the fields the tests vary.
#pragma once

#include "bitstream/bitstream.h"

inline FrameHeader layer2_header(int id, int sampling_frequency, int bitrate_index, int mode, int mode_extension = 0) {
    FrameHeader h{};
    h.ID = id;
    h.layer = 2;
    h.protection_bit = 1;
    h.bitrate_index = bitrate_index;
    h.sampling_frequency = sampling_frequency;
    h.mode = mode;
    h.mode_extension = mode_extension;
    return h;
}
