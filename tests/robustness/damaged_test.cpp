// Damaged and hostile streams played in-process into the memory card: every
// run ends cleanly, releases every resource, and plays a sane amount of PCM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bit_writer.h"
#include "common/in_process.h"
#include "common/pcm.h"
#include "platform/platform.h"
#include "player/player.h"

namespace {

constexpr int exit_input_failed = 1;

// Runs the whole program on bytes; returns the PCM handed to the card.
class Player : public testing::Test {
  protected:
    std::string path = "/tmp/sonaplay-damaged-" + std::to_string(getpid()) + ".bin";

    void SetUp() override { setenv("SONAPLAY_CARD", "memory", 1); }
    void TearDown() override {
        unsetenv("SONAPLAY_CARD");
        remove(path.c_str());
    }

    std::vector<uint8_t> play_bytes(const std::vector<uint8_t>& bytes) {
        FILE* file = fopen(path.c_str(), "wb");
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
        int code = run_quietly(path);
        EXPECT_EQ(platform_outstanding(), 0) << "every resource released";
        std::vector<uint8_t> pcm;
        for (const CardBuffer& b : memory_card_buffers()) pcm.insert(pcm.end(), b.bytes.begin(), b.bytes.end());
        // 1 only for a run that played nothing (frames whose reservoir never
        // filled play nothing too, and end normally).
        if (!pcm.empty()) EXPECT_EQ(code, 0);
        else EXPECT_TRUE(code == 0 || code == exit_input_failed) << code;
        // Whole blocks of 576 one-channel or two-channel sample frames; no
        // more than two blocks for every 24 bytes of input.
        EXPECT_EQ(pcm.size() % 1152, 0u);
        EXPECT_LE(pcm.size(), (bytes.size() / 24 + 1) * 2 * 2304);
        return pcm;
    }
};

TEST_F(Player, TinyAndJunkInputs) {
    std::vector<std::vector<uint8_t>> inputs = {{}, {0xFF}, {0xFF, 0xFB}, {0xFF, 0xFB, 0x90}};
    std::mt19937 random(7);
    std::vector<uint8_t> junk(20000);
    for (uint8_t& b : junk) b = uint8_t(random());
    inputs.push_back(junk);
    inputs.push_back(std::vector<uint8_t>(20000, 0xFF));
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        play_bytes(input);
    }
}

// Cut at every byte of the first frames: the complete frames before the cut
// play exactly as in the whole stream. (The synthesis filterbank keeps the
// last 16 time slots of an earlier run in this process, so the first 16 slots
// of each run are not compared.)
TEST_F(Player, StreamsCutAtEveryByteOfTheirFirstFrames) {
    const struct { const char* name; size_t frame_bytes; size_t frames; size_t block_bytes; size_t blocks_per_frame; } streams[] = {
        {"l2_mono_32k_48.mp2", 216, 3, 1152, 2},
        {"l3_lsf_16k_mono_32.mp3", 144, 4, 1152, 1},
    };
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> whole = read_bytes(std::string(SONAPLAY_TEST_DATA) + "/" + s.name);
        ASSERT_GT(whole.size(), s.frame_bytes * (s.frames + 1));
        std::vector<uint8_t> full = play_bytes(whole);
        for (size_t cut = 0; cut <= s.frame_bytes * s.frames; cut++) {
            std::vector<uint8_t> pcm = play_bytes(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
            size_t complete = std::min(cut / s.frame_bytes * s.blocks_per_frame * s.block_bytes, full.size());
            const size_t history = 16 * 32 * 2;  // bytes of 16 one-channel slots
            ASSERT_GE(pcm.size(), complete) << "cut at " << cut;
            if (complete > history) {
                ASSERT_TRUE(std::equal(pcm.begin() + history, pcm.begin() + long(complete), full.begin() + history)) << "cut at " << cut;
            }
        }
    }
}

TEST_F(Player, RandomBitFlips) {
    std::mt19937 random(2026);
    for (const char* name : {"l2_joint_48k_128_crc.mp2", "l2_lsf_24k_joint_96_crc.mp2", "l3_joint_44k_128.mp3",
                             "l3_attacks_48k_160_crc.mp3", "l3_lsf_22k_joint_64.mp3"}) {
        std::vector<uint8_t> whole = read_bytes(std::string(SONAPLAY_TEST_DATA) + "/" + name);
        whole.resize(std::min<size_t>(whole.size(), 12000));
        for (int variant = 0; variant < 40; variant++) {
            SCOPED_TRACE(std::string(name) + " variant " + std::to_string(variant));
            std::vector<uint8_t> damaged = whole;
            int flips = 1 + variant * 4;
            for (int f = 0; f < flips; f++) damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            play_bytes(damaged);
        }
    }
}

// Frames whose side information asks for the most of every field.
std::vector<uint8_t> greedy_frames(bool mpeg1, int mode_extension, int block_variant, std::mt19937& random) {
    const int channels = 2;
    std::vector<uint8_t> stream;
    for (int frame = 0; frame < 12; frame++) {
        BitWriter b;
        b.put(0xFFF, 12);
        b.put(mpeg1 ? 1 : 0, 1);
        b.put(1, 2);                    // Layer III
        b.put(1, 1);                    // no CRC
        b.put(mpeg1 ? 14 : 14, 4);      // 320 or 144 kbit/s
        b.put(mpeg1 ? 2 : 1, 2);        // 32 kHz or 24 kHz: long frames
        b.put(0, 1);
        b.put(0, 1);
        b.put(1, 2);                    // joint stereo
        b.put(uint32_t(mode_extension), 2);
        b.put(0, 4);
        b.put(511, mpeg1 ? 9 : 8);      // main_data_begin
        b.put(0, mpeg1 ? 3 : 2);
        if (mpeg1) b.put(frame % 2 ? 0xF : 0x5, 8);
        for (int gr = 0; gr < (mpeg1 ? 2 : 1); gr++) {
            for (int ch = 0; ch < channels; ch++) {
                b.put(4095, 12);
                b.put(511, 9);
                b.put(frame * 23 % 256, 8);
                b.put(mpeg1 ? 15 : 510 + (frame + ch) % 2, mpeg1 ? 4 : 9);
                bool switching = block_variant != 0;
                b.put(switching, 1);
                if (switching) {
                    b.put(block_variant == 1 ? 0 : uint32_t(block_variant - 1), 2);  // block_type 0 with switching, or 1..3
                    b.put(frame % 2, 1);
                    b.put((frame * 7 + ch) % 32, 5);
                    b.put((frame * 11 + gr) % 32, 5);
                    for (int w = 0; w < 3; w++) b.put(7, 3);
                } else {
                    for (int r = 0; r < 3; r++) b.put((frame * 3 + r + ch) % 32, 5);
                    b.put(15, 4);
                    b.put(7, 3);
                }
                if (mpeg1) b.put(1, 1);
                b.put(1, 1);
                b.put(frame % 2, 1);
            }
        }
        size_t frame_bytes = mpeg1 ? 144000 * 320 / 32000 : 72000 * 144 / 24000;
        while (b.bytes.size() < frame_bytes) b.bytes.push_back(uint8_t(random()));
        stream.insert(stream.end(), b.bytes.begin(), b.bytes.end());
    }
    return stream;
}

TEST_F(Player, SideInformationAskingForTheMost) {
    std::mt19937 random(99);
    for (bool mpeg1 : {true, false})
        for (int mode_extension = 0; mode_extension < 4; mode_extension++)
            for (int block_variant = 0; block_variant < 5; block_variant++) {
                SCOPED_TRACE(testing::Message() << "MPEG-" << (mpeg1 ? 1 : 2) << " mode extension " << mode_extension
                                                << " block variant " << block_variant);
                play_bytes(greedy_frames(mpeg1, mode_extension, block_variant, random));
            }
}

// The fuzzer's kept corpus: every input that added coverage, in this build too.
TEST_F(Player, FuzzCorpus) {
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(SONAPLAY_FUZZ_CORPUS)) inputs.push_back(entry.path());
    ASSERT_FALSE(inputs.empty());
    std::sort(inputs.begin(), inputs.end());
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        play_bytes(read_bytes(input.string()));
    }
}

}  // namespace
