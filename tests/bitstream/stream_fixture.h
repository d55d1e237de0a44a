// Test fixtures: an input stream made from bytes, and a writer of bit fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/input.h"

// Points in_file at a temporary file holding bytes; closes it on destruction.
struct InputBytes {
    explicit InputBytes(const std::vector<uint8_t>& bytes) {
        in_file = tmpfile();
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), in_file);
        rewind(in_file);
        input_reset();
    }
    ~InputBytes() {
        fclose(in_file);
        in_file = nullptr;
    }
    long position() const { return ftell(in_file); }
};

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
