#include <gtest/gtest.h>

#include "stream_fixture.h"

namespace {

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
    long bytes_consumed;  // input position after the call, for hdr_ok
};

TEST(Gethdr, StatusForEachKindOfInput) {
    const HeaderCase cases[] = {
        {"empty", {}, hdr_end_of_stream, 0},
        {"three bytes", {0xFF, 0xFB, 0x90}, hdr_end_of_stream, 0},
        {"layer III", {0xFF, 0xFB, 0x90, 0x64}, hdr_ok, 4},
        {"junk before", {0x00, 0x12, 0xFF, 0x00, 0xFF, 0xFD, 0x94, 0x00}, hdr_ok, 8},
        {"FF FF never a header", {0xFF, 0xFF, 0xFB, 0x90, 0x64}, hdr_ok, 5},
        {"MPEG-1 layer I without CRC searched past", {0xFF, 0xFF, 0x90, 0x64}, hdr_end_of_stream, 0},
        {"MPEG-1 layer I with CRC", {0xFF, 0xFE, 0x90, 0x64}, hdr_layer1, 0},
        {"MPEG-2 layer I", {0xFF, 0xF7, 0x90, 0x64}, hdr_layer1, 0},
        {"MPEG 2.5", {0xFF, 0xE3, 0x90, 0x64}, hdr_mpeg25, 0},
        {"free format", {0xFF, 0xFD, 0x00, 0x64}, hdr_free_format, 0},
        {"free format layer I is layer I", {0xFF, 0xFE, 0x00, 0x64}, hdr_layer1, 0},
        {"layer 0 searched past", {0xFF, 0xF9, 0x90, 0x64}, hdr_end_of_stream, 0},
        {"bitrate 15 searched past", {0xFF, 0xFB, 0xF0, 0x64}, hdr_end_of_stream, 0},
        {"frequency 3 searched past", {0xFF, 0xFB, 0x9C, 0x64}, hdr_end_of_stream, 0},
        {"sync inside a rejected candidate", {0xFF, 0xFB, 0xFF, 0xFB, 0x90, 0x64}, hdr_ok, 6},
        {"only junk", std::vector<uint8_t>(300, 0x55), hdr_end_of_stream, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        InputBytes input(c.bytes);
        FrameHeader header{};
        header.layer = 99;
        EXPECT_EQ(gethdr(header), c.status);
        if (c.status == hdr_ok) {
            EXPECT_EQ(input.position(), c.bytes_consumed);
            EXPECT_EQ(hdr_bitpos, 32);
        } else {
            EXPECT_EQ(header.layer, 99) << "the record is left alone";
        }
    }
}

TEST(Gethdr, DecodesEveryField) {
    InputBytes input({0xFF, 0xFB, 0x90, 0x64});
    FrameHeader h{};
    ASSERT_EQ(gethdr(h), hdr_ok);
    EXPECT_EQ(h.ID, 1);
    EXPECT_EQ(h.layer, 1);
    EXPECT_EQ(h.protection_bit, 1);
    EXPECT_EQ(h.bitrate_index, 9);
    EXPECT_EQ(t_bitrate[h.ID][3 - h.layer][h.bitrate_index], 128);
    EXPECT_EQ(h.sampling_frequency, 0);
    EXPECT_EQ(t_sampling_frequency[h.ID][h.sampling_frequency], 44100);
    EXPECT_EQ(h.padding_bit, 0);
    EXPECT_EQ(h.private_bit, 0);
    EXPECT_EQ(h.mode, 1);
    EXPECT_EQ(h.mode_extension, 2);
    EXPECT_EQ(h.copyright, 0);
    EXPECT_EQ(h.original, 1);
    EXPECT_EQ(h.emphasis, 0);
}

TEST(Gethdr, ModeExtensionClearedOnlyForStereo) {
    // Last header byte: mode (2 bits), mode_extension (2 bits), 4 more bits.
    const struct { uint8_t last; int mode; int mode_extension; } cases[] = {
        {0x30, 0, 0}, {0x70, 1, 3}, {0xB0, 2, 3}, {0xF0, 3, 3}, {0xD0, 3, 1},
    };
    for (const auto& c : cases) {
        InputBytes input({0xFF, 0xFD, 0x94, c.last});
        FrameHeader h{};
        ASSERT_EQ(gethdr(h), hdr_ok);
        EXPECT_EQ(h.mode, c.mode);
        EXPECT_EQ(h.mode_extension, c.mode_extension);
    }
}

TEST(Gethdr, ReadErrorIsToldApartFromEndOfInput) {
    in_file = fopen(".", "rb");  // a directory opens but cannot be read
    ASSERT_NE(in_file, nullptr);
    FrameHeader h{};
    EXPECT_EQ(gethdr(h), hdr_read_error);
    fclose(in_file);
}

TEST(Getcrc, ReadsTwoBytesAndToleratesTheEnd) {
    {
        InputBytes input({0xFF, 0xFA, 0x90, 0x64, 0xAB, 0xCD, 0xFF, 0xFA, 0x90, 0x64});
        FrameHeader h{};
        ASSERT_EQ(gethdr(h), hdr_ok);
        EXPECT_EQ(h.protection_bit, 0);
        getcrc();
        EXPECT_EQ(input.position(), 6);
        EXPECT_EQ(hdr_bitpos, 16);
    }
    {
        InputBytes input({0xFF, 0xFA, 0x90, 0x64});
        FrameHeader h{};
        ASSERT_EQ(gethdr(h), hdr_ok);
        getcrc();
        EXPECT_EQ(gethdr(h), hdr_end_of_stream);
    }
}

TEST(HdrBits, FieldsAtAnyBitPhase) {
    for (int i = 0; i < 35; i++) hdr_buffer[i] = uint8_t(0xA5 ^ (i * 7));
    for (int pos = 0; pos <= 256 - 25; pos += 3) {
        for (int n : {1, 7, 13, 25}) {
            uint32_t expected = 0;
            for (int b = pos; b < pos + n; b++) expected = (expected << 1) | ((hdr_buffer[b / 8] >> (7 - b % 8)) & 1);
            hdr_bitpos = pos;
            EXPECT_EQ(hdr_bits(n), expected) << pos << " " << n;
            EXPECT_EQ(hdr_bitpos, pos + n);
        }
    }
}

}  // namespace
