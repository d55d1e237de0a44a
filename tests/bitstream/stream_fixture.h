// Test fixtures: an input stream made from bytes (and the writer of bit fields).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/input.h"
#include "common/bit_writer.h"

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
