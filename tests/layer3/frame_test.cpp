// The Layer III frame driver on whole frames read through the header reader: the
// main-data byte count, the reservoir's start-up rule and the joint-stereo choice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/frames.h"
#include "granule_fixture.h"

namespace {

// Silent Layer III frames, MPEG-1, 128 kbit/s, 44.1 kHz unless changed.
const FrameShape silent_layer3 = {.layer = 1};

struct FrameResult {
    int main_data_bytes;  // how far the ring's append position moved
    uint32_t output_bytes;
    int f_bdirty, bclean_bytes;
};

// Plays the frames from the start of a stream; one result per frame.
std::vector<FrameResult> play_frames(const std::vector<FrameShape>& frames) {
    build_layer3_tables();
    std::vector<uint8_t> bytes;
    for (const FrameShape& f : frames) {
        const std::vector<uint8_t> frame = silent_frame(f);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    const std::vector<uint8_t> after = silent_frame(frames.back());  // the header after the last frame
    bytes.insert(bytes.end(), after.begin(), after.end());

    static uint8_t play_buffer[play_buffer_bytes];
    PlayBuffer[0] = PlayBuffer[1] = play_buffer;
    reset_play_buffers();
    reset_layer3();

    in_file = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), in_file);
    rewind(in_file);
    reset_bitstream();
    skip_id3v2_tag();
    std::vector<FrameResult> results;
    for (size_t k = 0; k < frames.size(); k++) {
        FrameHeader header;
        EXPECT_EQ(gethdr(header), hdr_ok) << "frame " << k;
        if (header.protection_bit == 0) getcrc();
        int before = append;
        uint32_t fill = BufferFill;
        EXPECT_EQ(layer3_frame(header), 0);
        results.push_back({(append - before) & 4095, BufferFill - fill, f_bdirty, bclean_bytes});
    }
    FrameHeader next;
    EXPECT_EQ(gethdr(next), hdr_ok) << "the input ends up on the next header";
    fclose(in_file);
    in_file = nullptr;
    return results;
}

TEST(Layer3Frame, MainDataByteCounts) {
    struct Case {
        FrameShape frame;
        int main_data_bytes;
    };
    FrameShape stereo128 = silent_layer3;  // MPEG-1, 128 kbit/s, 44.1 kHz: 417 bytes
    FrameShape padded = stereo128;
    padded.padding = 1;
    FrameShape mono = stereo128;
    mono.mode = 3;
    FrameShape crc = stereo128;
    crc.crc = true;
    FrameShape lsf = silent_layer3;  // MPEG-2, 64 kbit/s, 22.05 kHz: 208 bytes
    lsf.id = 0;
    lsf.bitrate_index = 8;
    FrameShape lsf_mono = lsf;
    lsf_mono.mode = 3;
    FrameShape largest = silent_layer3;  // 320 kbit/s at 32 kHz, padded: 1441 bytes
    largest.bitrate_index = 14;
    largest.sampling_frequency = 2;
    largest.padding = 1;
    const Case cases[] = {
        {stereo128, 381}, {padded, 382}, {mono, 396}, {crc, 379}, {lsf, 187}, {lsf_mono, 195}, {largest, 1405},
    };
    for (const Case& c : cases) {
        std::vector<FrameResult> r = play_frames({c.frame, c.frame});
        EXPECT_EQ(r[0].main_data_bytes, c.main_data_bytes);
        EXPECT_EQ(r[1].main_data_bytes, c.main_data_bytes);
        uint32_t block = (c.frame.mode == 3 ? 1152 : 2304) * (c.frame.id == 1 ? 2 : 1);
        EXPECT_EQ(r[0].output_bytes, block) << "decoded from the first frame with main_data_begin 0";
    }
}

TEST(Layer3Frame, ReservoirStartUpCollectsUntilTheDataReachesBack) {
    // 48 kHz, 80 kbit/s, two channels: 240-byte frames with 204 bytes of main data.
    FrameShape f = silent_layer3;
    f.bitrate_index = 6;
    f.sampling_frequency = 1;
    for (int reach : {300, 408}) {
        f.main_data_begin = reach;
        std::vector<FrameResult> r = play_frames({f, f, f, f});
        ASSERT_EQ(r[0].main_data_bytes, 204);
        EXPECT_EQ(r[0].output_bytes, 0u);
        EXPECT_EQ(r[0].bclean_bytes, 204);
        EXPECT_EQ(r[1].output_bytes, 0u);
        EXPECT_EQ(r[1].bclean_bytes, 408);
        EXPECT_EQ(r[1].f_bdirty, 1);
        EXPECT_EQ(r[2].output_bytes, 4608u) << reach << ": 408 bytes collected reach back far enough";
        EXPECT_EQ(r[2].f_bdirty, 0);
        EXPECT_EQ(r[2].bclean_bytes, 0);
        EXPECT_EQ(r[3].output_bytes, 4608u);
    }
}

TEST(Layer3Frame, OnceValidTheReservoirIsNotCheckedAgain) {
    FrameShape first = silent_layer3;
    FrameShape far = first;
    far.main_data_begin = 511;
    std::vector<FrameResult> r = play_frames({first, far});
    EXPECT_EQ(r[0].output_bytes, 4608u);
    EXPECT_EQ(r[1].output_bytes, 4608u);
}

// An encoder's information frame at the start is neither played nor main data: its
// tag after the side information, or with a CRC word also two bytes earlier (where
// lame writes it), in both versions; VBRI 32 bytes after the header.
TEST(Layer3Frame, InformationFrameIsSkipped) {
    struct Case {
        int id, mode, protection_bit;
        const char* tag;
        int tag_at;
        bool skipped;
    };
    const Case cases[] = {
        {1, 0, 1, "Info", 36, true},  {1, 0, 0, "Info", 38, true},  {1, 0, 0, "Info", 36, true},
        {1, 3, 0, "Xing", 21, true},  {0, 0, 0, "Xing", 21, true},  {0, 3, 0, "Info", 13, true},
        {0, 3, 1, "Info", 13, true},  {1, 0, 0, "VBRI", 36, true},  {1, 0, 0, "Info", 37, false},
        {1, 0, 0, "Info", 34, false}, {1, 0, 1, "Info", 34, false}, {1, 0, 0, "Xin", 36, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.mode << " " << c.protection_bit << " " << c.tag_at);
        FrameShape music = silent_layer3;
        music.id = c.id;
        music.mode = c.mode;
        music.crc = c.protection_bit == 0;
        if (c.id == 0) music.bitrate_index = 8;
        FrameShape information = music;
        information.tag = c.tag;
        information.tag_at = c.tag_at;
        std::vector<FrameResult> r = play_frames({information, music});
        uint32_t block = (c.mode == 3 ? 1152 : 2304) * (c.id == 1 ? 2 : 1);
        EXPECT_EQ(r[0].output_bytes, c.skipped ? 0u : block);
        EXPECT_EQ(r[0].main_data_bytes == 0, c.skipped);
        EXPECT_EQ(r[1].output_bytes, block);
    }
}

TEST(Layer3Frame, JointStereoUsesTheJointPathOnlyWithAModeExtension) {
    FrameShape joint = silent_layer3;
    joint.mode = 1;
    play_frames({joint});
    EXPECT_EQ(no_of_imdcts[0], 32) << "per-channel requantization";
    joint.mode_extension = 2;
    play_frames({joint});
    EXPECT_EQ(no_of_imdcts[0], 1) << "mid/side of two silent channels";
    FrameShape dual = silent_layer3;
    dual.mode = 2;
    dual.mode_extension = 2;
    play_frames({dual});
    EXPECT_EQ(no_of_imdcts[0], 32);
}

}  // namespace
