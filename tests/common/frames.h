// Frames with a valid header and an all-zero payload: silent frames of Layer II
// (no allocation) or Layer III (side information with only main_data_begin),
// and where asked for an encoder's tag in them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct FrameShape {
    int id = 1;     // 1 MPEG-1, 0 MPEG-2
    int layer = 2;  // layer code: 3 = Layer I, 2 = Layer II, 1 = Layer III
    int bitrate_index = 9;
    int sampling_frequency = 0;
    int mode = 0;
    int mode_extension = 0;
    bool crc = false;
    int padding = 0;
    int main_data_begin = 0;  // Layer III
    const char* tag = nullptr;  // four bytes written at tag_at bytes from the frame's start
    int tag_at = 0;
};

// The standards' bit rates (kbit/s) by [id][3 - layer][bitrate_index]: for id 1 the
// Layer I, II and III rows of ISO/IEC 11172-3, for id 0 the Layer I row of ISO/IEC
// 13818-3 and its one row for Layers II and III, twice. And the sampling frequencies
// (Hz) by [id][sampling_frequency]. Typed apart from the decoder's tables, and compared
// with them in tests/bitstream/header_test.cpp.
inline constexpr int frame_kbits[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
};
inline constexpr int frame_hz[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

inline int frame_bytes(const FrameShape& f) {
    const int kbps = frame_kbits[f.id][3 - f.layer][f.bitrate_index];
    const int hz = frame_hz[f.id][f.sampling_frequency];
    if (f.layer == 3) return (12000 * kbps / hz + f.padding) * 4;
    return (f.layer == 1 && f.id == 0 ? 72000 : 144000) * kbps / hz + f.padding;
}

inline std::vector<uint8_t> silent_frame(const FrameShape& f) {
    std::vector<uint8_t> frame(size_t(frame_bytes(f)), 0);
    frame[0] = 0xFF;
    frame[1] = uint8_t(0xF0 | (f.id << 3) | (f.layer << 1) | (f.crc ? 0 : 1));
    frame[2] = uint8_t((f.bitrate_index << 4) | (f.sampling_frequency << 2) | (f.padding << 1));
    frame[3] = uint8_t((f.mode << 6) | (f.mode_extension << 4));
    if (f.layer == 1) {
        uint8_t* side = frame.data() + (f.crc ? 6 : 4);
        if (f.id == 1) {
            side[0] = uint8_t(f.main_data_begin >> 1);
            side[1] = uint8_t((f.main_data_begin & 1) << 7);
        } else {
            side[0] = uint8_t(f.main_data_begin);
        }
    }
    if (f.tag) std::copy(f.tag, f.tag + 4, frame.begin() + f.tag_at);
    return frame;
}

inline std::vector<uint8_t> silent_frames(const FrameShape& f, int count) {
    const std::vector<uint8_t> frame = silent_frame(f);
    std::vector<uint8_t> stream;
    for (int i = 0; i < count; i++) stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}
