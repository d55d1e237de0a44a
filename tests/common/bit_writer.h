// Writing test fields bit by bit: into a byte vector, and from there into the
// main-data ring where the decoders read them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bitstream/bitstream.h"

// Appends fields most significant bit first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int bit_count = 0;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if (bit_count % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bit_count % 8));
            bit_count++;
        }
    }
};

// An all-zero main-data ring, read and filled from its start.
inline void clear_ring() {
    memset(buffer, 0, sizeof buffer);
    data = 0;
    append = 0;
}

// The writer's bits into the ring from bit position start on, wrapping as the
// reader does, the bits around them kept; the guard bytes follow.
inline void write_ring(const BitWriter& w, int32_t start = 0) {
    for (int i = 0; i < w.bit_count; i++) {
        const int32_t pos = (start + i) & 32767;
        const uint8_t mask = uint8_t(0x80 >> (pos & 7));
        if (w.bytes[size_t(i / 8)] & (0x80 >> (i % 8)))
            buffer[pos >> 3] |= mask;
        else
            buffer[pos >> 3] &= uint8_t(~mask);
    }
    memcpy(buffer + ring_size, buffer, 4);
}

// Fields written into the ring from bit position start on as they come.
struct RingWriter : BitWriter {
    int32_t start;
    explicit RingWriter(int32_t at = 0) : start(at) {}
    void put(uint32_t value, int n) {
        BitWriter::put(value, n);
        write_ring(*this, start);
    }
};
