#include <gtest/gtest.h>

#include "stream_fixture.h"

namespace {

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
    long bytes_consumed;  // input position after the call, for hdr_ok
};

using Bytes = std::vector<uint8_t>;
const Bytes layer3 = {0xFF, 0xFB, 0x90, 0x64};  // 44.1 kHz 128 kbit/s: 417 bytes
const Bytes free_layer2 = {0xFF, 0xFD, 0x00, 0x64};

// bytes with header written at offset, offset + period, ... (frame data that
// emulates a header at the same place in every frame).
Bytes with_emulated(Bytes bytes, const Bytes& header, size_t offset, size_t period) {
    for (size_t at = offset; at + 4 <= bytes.size(); at += period) std::copy(header.begin(), header.end(), bytes.begin() + long(at));
    return bytes;
}

// Takes the frames of bytes as a decoder does, reading the rest of each frame
// after its header (MPEG-1 frames without padding); returns where each frame
// taken starts, and in status what ended the run.
std::vector<long> take_frames(const Bytes& bytes, int& status) {
    InputBytes input(bytes);
    std::vector<long> starts;
    FrameHeader h{};
    while ((status = gethdr(h)) == hdr_ok) {
        starts.push_back(input.position() - 4);
        uint8_t rest[2048];
        size_t length = size_t(144000 * t_bitrate[h.ID][3 - h.layer][h.bitrate_index] /
                               t_sampling_frequency[h.ID][h.sampling_frequency]);
        if (read_input(rest, length - 4) != length - 4) ADD_FAILURE() << "a frame is taken whole";
    }
    return starts;
}

// The first frame's header damaged: its sync broken.
Bytes first_header_damaged(Bytes bytes) {
    bytes[1] = 0x00;
    return bytes;
}

// A candidate is taken with its whole frame, and at the start of a stream only
// when the next frame's header (of the same version, layer and sampling
// frequency) or the end of the input follows at its length.
TEST(Gethdr, StatusForEachKindOfInput) {
    Bytes frame = frames_of(layer3, 1);
    const HeaderCase cases[] = {
        {"empty", {}, hdr_end_of_stream, 0},
        {"three bytes", {0xFF, 0xFB, 0x90}, hdr_end_of_stream, 0},
        {"layer III", frames_of(layer3, 2), hdr_ok, 4},
        {"one frame that ends with the input", frame, hdr_ok, 4},
        {"one frame and three bytes", frame + Bytes{0xFF, 0xFB, 0x90}, hdr_ok, 4},
        {"a frame cut short", Bytes(frame.begin(), frame.end() - 1), hdr_end_of_stream, 0},
        {"junk before", Bytes{0x00, 0x12, 0xFF, 0x00} + frames_of({0xFF, 0xFD, 0x94, 0x00}, 2), hdr_ok, 8},
        {"FF FF never a header", Bytes{0xFF} + frames_of(layer3, 2), hdr_ok, 5},
        {"MPEG-1 layer I without CRC searched past", frames_of({0xFF, 0xFF, 0x90, 0x64}, 2), hdr_end_of_stream, 0},
        {"MPEG-1 layer I with CRC", frames_of({0xFF, 0xFE, 0x90, 0x64}, 2), hdr_layer1, 0},
        {"MPEG-2 layer I", frames_of({0xFF, 0xF7, 0x90, 0x64}, 2), hdr_layer1, 0},
        {"MPEG 2.5", frames_of({0xFF, 0xE3, 0x90, 0x64}, 2), hdr_mpeg25, 0},
        {"reserved version (FFE, ID 1) searched past", frames_of({0xFF, 0xEB, 0x90, 0x64}, 2), hdr_end_of_stream, 0},
        {"free format", frames_of(free_layer2, 2), hdr_free_format, 0},
        {"free format, one frame padded", frames_of(free_layer2, 1) + frames_of({0xFF, 0xFD, 0x02, 0x64}, 1, 418) +
                                             frames_of(free_layer2, 2), hdr_free_format, 0},
        {"free format, every frame padded", frames_of({0xFF, 0xFD, 0x02, 0x64}, 3, 418), hdr_free_format, 0},
        {"free-format headers at distances that do not repeat are junk",
         frames_of(free_layer2, 1, 100) + frames_of(free_layer2, 1, 300) + frames_of(free_layer2, 1, 200) + frames_of(layer3, 2),
         hdr_ok, 604},
        {"free format layer I is layer I", frames_of({0xFF, 0xFE, 0x00, 0x64}, 2), hdr_layer1, 0},
        {"layer 0 searched past", frames_of({0xFF, 0xF9, 0x90, 0x64}, 2), hdr_end_of_stream, 0},
        {"bitrate 15 searched past", frames_of({0xFF, 0xFB, 0xF0, 0x64}, 2), hdr_end_of_stream, 0},
        {"frequency 3 searched past", frames_of({0xFF, 0xFB, 0x9C, 0x64}, 2), hdr_end_of_stream, 0},
        {"sync inside a rejected candidate", Bytes{0xFF, 0xFB} + frames_of(layer3, 2), hdr_ok, 6},
        {"only junk", Bytes(300, 0x55), hdr_end_of_stream, 0},
        // Unconfirmed candidates are junk, unsupported kinds included.
        {"layer I header before a stream", Bytes{0xFF, 0xF7, 0x90, 0x00} + frames_of(layer3, 2), hdr_ok, 8},
        {"MPEG 2.5 header before a stream", Bytes{0xFF, 0xE3, 0x90, 0x64} + frames_of(layer3, 2), hdr_ok, 8},
        {"free format without a second header", frames_of({0xFF, 0xFD, 0x00, 0x64}, 1) + frames_of(layer3, 2), hdr_ok, 421},
        {"next header of another frequency", frame + frames_of({0xFF, 0xFB, 0x94, 0x64}, 1), hdr_ok, 421},
        {"next header of another layer", frame + frames_of({0xFF, 0xFD, 0x90, 0x64}, 1), hdr_ok, 421},
        {"next header of another version", frame + frames_of({0xFF, 0xF3, 0x90, 0x64}, 1), hdr_ok, 421},
        {"a tag after the frame", frame + Bytes{'T', 'A', 'G'} + Bytes(125, ' '), hdr_ok, 4},
        // Refused kinds that frame data emulates, met by the search in a
        // damaged stream: they confirm each other, but a stream that plays
        // lies ahead.
        {"free format emulated at the same place in every frame",
         first_header_damaged(with_emulated(frames_of(layer3, 4), free_layer2, 200, 417)), hdr_ok, 421},
        {"layer I frames emulated in a frame",
         first_header_damaged(with_emulated(frames_of(layer3, 4), {0xFF, 0xFE, 0x10, 0x00}, 200, 32)), hdr_ok, 421},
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

// Inside a stream a header is taken where the frame before it ended; a
// candidate anywhere else must be confirmed by the header after it. After each
// header the test reads the rest of the frame, as a decoder does.
TEST(Gethdr, CandidatesInsideAStream) {
    const Bytes false_layer1 = {0xFF, 0xF7, 0x90, 0x00};
    const Bytes at_48k = {0xFF, 0xFB, 0x94, 0x64};
    Bytes cut = frames_of(layer3, 1);
    cut.resize(200);
    const struct { const char* name; Bytes bytes; int frames; } cases[] = {
        {"false header between frames", frames_of(layer3, 2) + false_layer1 + frames_of(layer3, 2), 4},
        {"false header as the last bytes", frames_of(layer3, 2) + false_layer1, 2},
        {"junk between frames", frames_of(layer3, 2) + Bytes{0x00, 0xFF, 0x12} + frames_of(layer3, 2), 4},
        {"last frame cut short", frames_of(layer3, 3) + cut, 3},
        {"frequency changes", frames_of(layer3, 2) + frames_of(at_48k, 2), 4},
        {"one frame of another frequency at the end", frames_of(layer3, 2) + frames_of(at_48k, 1), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status;
        EXPECT_EQ(take_frames(c.bytes, status).size(), size_t(c.frames));
        EXPECT_EQ(status, hdr_end_of_stream);
    }
}

// Where the frame before it ended, a frame is believed when a header of any
// kind, a tag or the end of the input follows it, and otherwise only when no
// confirmed header starts inside it: a joined file's first part that ends in
// a frame a byte or a few short loses that frame, not the next part's first.
TEST(Gethdr, FrameAtThePreviousEndThatHidesAConfirmedHeader) {
    const Bytes at_48k = {0xFF, 0xFB, 0x94, 0x64};  // 384 bytes
    auto short_by = [](Bytes bytes, size_t n) {
        bytes.resize(bytes.size() - n);
        return bytes;
    };
    const struct { const char* name; Bytes bytes; std::vector<long> starts; } cases[] = {
        {"last frame a byte short, then the next part", short_by(frames_of(layer3, 3), 1) + frames_of(layer3, 2),
         {0, 417, 1250, 1667}},
        {"last frame three bytes short", short_by(frames_of(layer3, 3), 3) + frames_of(layer3, 2), {0, 417, 1248, 1665}},
        {"next part at another frequency", short_by(frames_of(layer3, 3), 1) + frames_of(at_48k, 2),
         {0, 417, 1250, 1634}},
        {"a damaged header after a frame", frames_of(layer3, 2) + first_header_damaged(frames_of(layer3, 3)),
         {0, 417, 1251, 1668}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status;
        EXPECT_EQ(take_frames(c.bytes, status), c.starts);
    }
}

// One wrong rate leaves every stream of that rate unplayable: no frame's length then
// confirms its header.
TEST(HeaderTables, BitRatesAndSamplingFrequenciesAreTheStandards) {
    for (int id = 0; id < 2; id++) {
        for (int row = 0; row < 3; row++)
            for (int index = 0; index < 15; index++)
                EXPECT_EQ(t_bitrate[id][row][index], frame_kbits[id][row][index])
                    << "ID " << id << ", Layer " << row + 1 << ", bitrate_index " << index;
        for (int sf = 0; sf < 3; sf++)
            EXPECT_EQ(t_sampling_frequency[id][sf], frame_hz[id][sf]) << "ID " << id << ", sampling_frequency " << sf;
    }
}

TEST(Gethdr, DecodesEveryField) {
    InputBytes input(frames_of(layer3, 2));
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
        InputBytes input(frames_of({0xFF, 0xFD, 0x94, c.last}, 2));
        FrameHeader h{};
        ASSERT_EQ(gethdr(h), hdr_ok);
        EXPECT_EQ(h.mode, c.mode);
        EXPECT_EQ(h.mode_extension, c.mode_extension);
    }
}

TEST(Gethdr, ReadErrorIsToldApartFromEndOfInput) {
    in_file = fopen(".", "rb");  // a directory opens but cannot be read
    ASSERT_NE(in_file, nullptr);
    reset_bitstream();
    FrameHeader h{};
    EXPECT_EQ(gethdr(h), hdr_read_error);
    fclose(in_file);
}

// A new stream after one left in the middle of a frame, with bytes read ahead:
// nothing of the old one is read or believed.
TEST(ResetBitstream, ForgetsTheInputAndTheFrameBefore) {
    FrameHeader h{};
    {
        InputBytes old(frames_of(layer3, 3));
        ASSERT_EQ(gethdr(h), hdr_ok);  // the next header is due at byte 417
        data = 1234;
        append = 99;
    }
    // An unconfirmed frame at byte 417 is junk in a stream of its own.
    InputBytes input(Bytes(417, 0) + frames_of(layer3, 1) + Bytes(4, 0));
    EXPECT_EQ(data, 0);
    EXPECT_EQ(append, 0);
    EXPECT_EQ(gethdr(h), hdr_end_of_stream);
    EXPECT_EQ(input.position(), long(417 + 417 + 4));
}

// Layer II keeps MPEG-1's 144000 in MPEG-2, Layer III halves it, Layer I
// counts four-byte slots; the values by hand from the standards' formulas.
TEST(FrameBytes, EachLayerAndVersion) {
    const struct {
        const char* name;
        int id, layer, protection_bit, bitrate_index, sampling_frequency, padding_bit;
        int frame_bytes, header_bytes;
    } cases[] = {
        {"MPEG-1 layer III 128 kbit/s 44.1 kHz", 1, 1, 1, 9, 0, 0, 417, 4},
        {"the same padded", 1, 1, 1, 9, 0, 1, 418, 4},
        {"MPEG-2 layer III 80 kbit/s 22.05 kHz", 0, 1, 1, 9, 0, 0, 261, 4},
        {"MPEG-2 layer II 80 kbit/s 22.05 kHz", 0, 2, 1, 9, 0, 0, 522, 4},
        {"MPEG-1 layer II 256 kbit/s 48 kHz with CRC", 1, 2, 0, 12, 1, 0, 768, 6},
        {"MPEG-1 layer I 288 kbit/s 44.1 kHz padded", 1, 3, 1, 9, 0, 1, 316, 4},
        {"free format", 1, 1, 0, 0, 2, 0, 0, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHeader h{};
        h.ID = c.id;
        h.layer = c.layer;
        h.protection_bit = c.protection_bit;
        h.bitrate_index = c.bitrate_index;
        h.sampling_frequency = c.sampling_frequency;
        h.padding_bit = c.padding_bit;
        EXPECT_EQ(frame_bytes(h), c.frame_bytes);
        EXPECT_EQ(header_bytes(h), c.header_bytes);
    }
}

TEST(Getcrc, ReadsTwoBytesAndToleratesTheEnd) {
    {
        Bytes frames = frames_of({0xFF, 0xFA, 0x90, 0x64}, 2);
        frames[4] = 0xAB;
        frames[5] = 0xCD;
        InputBytes input(frames);
        FrameHeader h{};
        ASSERT_EQ(gethdr(h), hdr_ok);
        EXPECT_EQ(h.protection_bit, 0);
        getcrc();
        EXPECT_EQ(input.position(), 6);
        EXPECT_EQ(hdr_bitpos, 16);
        EXPECT_EQ(hdr_buffer[0], 0xAB);
    }
    {
        InputBytes input({0xAB});
        getcrc();
        FrameHeader h{};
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
