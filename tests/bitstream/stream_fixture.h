// Test fixtures: an input stream made from bytes (and the writer of bit fields).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/input.h"
#include "common/bit_writer.h"
#include "common/frames.h"

// Points in_file at a temporary file holding bytes; closes it on destruction.
struct InputBytes {
    explicit InputBytes(const std::vector<uint8_t>& bytes) {
        in_file = tmpfile();
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), in_file);
        rewind(in_file);
        reset_bitstream();
    }
    ~InputBytes() {
        fclose(in_file);
        in_file = nullptr;
    }
    long position() const { return long(input_position()); }
};

// count frames that start with the four header bytes, zeros after them, each
// as long as the header says (free-format frames: free_length bytes).
inline std::vector<uint8_t> frames_of(const std::vector<uint8_t>& header, int count, int free_length = 417) {
    int id = header[1] >> 3 & 1, layer = header[1] >> 1 & 3, index = header[2] >> 4, sf = header[2] >> 2 & 3;
    int padding = header[2] >> 1 & 1;
    bool mpeg25 = (header[1] & 0x10) == 0;
    int length = free_length;
    if (index != 0 && index != 15 && sf != 3 && layer != 0) {
        int br = frame_kbits[id][3 - layer][index];
        int fs = frame_hz[id][sf] / (mpeg25 ? 2 : 1);
        length = layer == 3 ? (12000 * br / fs + padding) * 4 : (layer == 1 && id == 0 ? 72000 : 144000) * br / fs + padding;
    }
    std::vector<uint8_t> frame(size_t(length), 0);
    std::copy(header.begin(), header.end(), frame.begin());
    std::vector<uint8_t> stream;
    for (int i = 0; i < count; i++) stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
