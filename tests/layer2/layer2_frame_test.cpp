// Layer II frame decoding: bytes read per frame, the channel layout of its
// blocks, joint stereo sharing codes but not scale factors, the joint-stereo
// bound past sblimit, frames without an allocation pair, and arbitrary payloads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "layer2/layer2.h"
#include "layer2/layer2_decode.h"
#include "common/bit_writer.h"
#include "header_fixture.h"
#include "output/output.h"

namespace {

// One grouped sample code requantized, in the standard's order of operations.
double requantize_sample(uint16_t code, uint16_t nlevels, double c, double d, double sf) {
    return sf * (c * (((code * 2.0) / double(nlevels + 1) + (-1.0)) + d));
}

// Play buffers in memory: a few frames never fill one, so the card is not called.
class Layer2FrameInput : public ::testing::Test {
protected:
    void SetUp() override {
        premultiply();
        static uint8_t play[2][play_buffer_bytes];
        PlayBuffer[0] = play[0];
        PlayBuffer[1] = play[1];
        reset_play_buffers();
    }
    void TearDown() override {
        if (in_file) fclose(in_file);
        in_file = nullptr;
    }
    // An input of `bytes` bytes after the header (the header itself is not read here).
    void input(const std::vector<uint8_t>& bytes) {
        in_file = tmpfile();
        ASSERT_NE(in_file, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), in_file);
        rewind(in_file);
        reset_bitstream();
    }
};

}  // namespace

TEST_F(Layer2FrameInput, ReadsTheFrameAfterItsHeaderAndCrcWord) {
    struct Case {
        int id, sampling_frequency, bitrate_index, mode, padding, protection;
        long bytes;
    };
    const Case cases[] = {
        {1, 0, 8, 0, 0, 1, 413},   // 44.1 kHz 128 kbit/s: 417-byte frame
        {1, 0, 8, 0, 1, 1, 414},   // padding slot: one more
        {1, 0, 8, 0, 0, 0, 411},   // CRC word: two fewer after the header
        {1, 0, 8, 0, 1, 0, 412},
        {0, 1, 8, 0, 0, 1, 380},   // MPEG-2 24 kHz 64 kbit/s: 384-byte frame
        {1, 2, 14, 3, 1, 1, 1725},  // the longest: 32 kHz 384 kbit/s, padded
        {0, 2, 1, 3, 0, 1, 68},    // MPEG-2 16 kHz 8 kbit/s: 72-byte frame
    };
    for (const Case& c : cases) {
        input(std::vector<uint8_t>(2048, 0));
        FrameHeader h = layer2_header(c.id, c.sampling_frequency, c.bitrate_index, c.mode);
        h.padding_bit = c.padding;
        h.protection_bit = c.protection;
        data = 1234;
        append = 999;
        EXPECT_EQ(layer2_frame(h), 0);
        EXPECT_EQ(lseek(fileno(in_file), 0, SEEK_CUR), c.bytes) << c.id << " " << c.bitrate_index << " " << c.padding << c.protection;
        EXPECT_EQ(append, c.bytes);  // filled from byte 0, whatever was left before
        fclose(in_file);
        in_file = nullptr;
    }
}

TEST_F(Layer2FrameInput, EveryFrameHandsOverTwoBlocks) {
    struct Case {
        int mode;
        int channels;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 1}};
    for (const Case& c : cases) {
        input(std::vector<uint8_t>(2048, 0));
        BufferPointer = PlayBuffer[0];
        BufferFill = 0;
        layer2_frame(layer2_header(1, 1, 8, c.mode));
        EXPECT_EQ(nch, c.channels);
        EXPECT_EQ(BufferFill, 2u * 576 * 2 * c.channels) << c.mode;
        fclose(in_file);
        in_file = nullptr;
    }
}

// Joint stereo at 48 kHz, 128 kbit/s (pair 0, 27 subbands), bound 4: subband 1
// of the right channel below the bound, subband 5 above it.
TEST(Layer2Decode, JointStereoSharesCodesButNotScaleFactors) {
    const FrameHeader h = layer2_header(1, 1, 8, 1, 0);
    const AllocationPair* pair = choose_allocation(h);
    ASSERT_EQ(pair, &pair0);
    clear_ring();
    BitWriter w;
    for (int sb = 0; sb < 4; sb++)
        for (int ch = 0; ch < 2; ch++) w.put(sb == 1 && ch == 1 ? 2 : 0, 4);  // code 2: 7 steps, 3 bits
    for (int sb = 4; sb < 27; sb++) w.put(sb == 5 ? 1 : 0, pair0.nbal[sb]);  // code 1: 3 steps, grouped
    w.put(2, 2);  // scfsi: subband 1 right, one scale factor
    w.put(0, 2);  // subband 5 left, three
    w.put(1, 2);  // subband 5 right, first two shared
    w.put(9, 6);             // subband 1 right: 0.25
    w.put(3, 6);             // subband 5 left: 1.0, 0.5, 0.25
    w.put(6, 6);
    w.put(9, 6);
    w.put(0, 6);             // subband 5 right: 2.0 twice, then 0.125
    w.put(12, 6);
    for (int gr = 0; gr < 12; gr++) {
        for (int s = 0; s < 3; s++) w.put((gr + s) % 7, 3);
        w.put(5 + gr % 2, 5);  // three codes at once: 5 = {2, 1, 0}, 6 = {0, 2, 0}
    }
    w.put(0x3F, 6);  // past the frame's fields
    write_ring(w);

    Layer2Frame frame{};
    decode_layer2(h, *pair, frame);
    EXPECT_EQ(data, w.bit_count - 6);
    EXPECT_EQ(frame.bound, 4);
    EXPECT_EQ(frame.allocation[0][5], 1);
    EXPECT_EQ(frame.allocation[1][5], 1);
    EXPECT_EQ(frame.scfsi[0][5], 0);
    EXPECT_EQ(frame.scfsi[1][5], 1);
    const double left[3] = {1.0, 0.5, 0.25}, right[3] = {2.0, 2.0, 0.125};
    for (int part = 0; part < 3; part++) {
        EXPECT_EQ(frame.scalefactor[0][5][part], left[part]);
        EXPECT_EQ(frame.scalefactor[1][5][part], right[part]);
        EXPECT_EQ(frame.scalefactor[1][1][part], 0.25);
    }
    for (int gr = 0; gr < 12; gr++) {
        const uint16_t codes[2][3] = {{2, 1, 0}, {0, 2, 0}};
        for (int s = 0; s < 3; s++) {
            const int i = 3 * gr + s;
            for (int ch = 0; ch < 2; ch++) {
                const double sf = (ch == 0 ? left : right)[gr / 4];
                EXPECT_EQ(frame.sb_sample[ch][5][i], requantize_sample(codes[gr % 2][s], 3, t_c[1], t_d[1], sf)) << i;
            }
            const double v = (gr + s) % 7;
            EXPECT_EQ(frame.sb_sample[1][1][i], ((v * t_nli[3] + t_dd[3]) * t_c[3]) * 0.25) << i;
            EXPECT_EQ(frame.sb_sample[0][1][i], 0.0);
        }
    }
    for (int ch = 0; ch < 2; ch++)
        for (int sb = 0; sb < 32; sb++)
            for (int i = 0; i < 36; i++)
                if (sb != 5 && !(sb == 1 && ch == 1)) {
                    EXPECT_EQ(frame.sb_sample[ch][sb][i], 0.0) << ch << " " << sb;
                }
}

// Joint stereo with the 8- and 12-subband pairs: bounds of 12 and 16 stop at sblimit.
TEST(Layer2Decode, BoundPastSblimitIsSblimit) {
    struct Case {
        int sampling_frequency, bitrate_index, mode_extension, sblimit, allocation_bits;
    };
    const Case cases[] = {
        {0, 4, 2, 8, 2 * (2 * 4 + 6 * 3)},   // 44.1 kHz 64 kbit/s: pair 2, bound 12
        {0, 4, 3, 8, 2 * (2 * 4 + 6 * 3)},   // bound 16
        {2, 4, 3, 12, 2 * (2 * 4 + 10 * 3)},  // 32 kHz: pair 3, bound 16
        {2, 4, 1, 12, 2 * (2 * 4 + 6 * 3) + 4 * 3},  // bound 8 stays
    };
    for (const Case& c : cases) {
        const FrameHeader h = layer2_header(1, c.sampling_frequency, c.bitrate_index, 1, c.mode_extension);
        const AllocationPair* pair = choose_allocation(h);
        ASSERT_NE(pair, nullptr);
        clear_ring();  // all codes 0: only the allocation is read
        Layer2Frame frame{};
        decode_layer2(h, *pair, frame);
        EXPECT_EQ(frame.sblimit, c.sblimit);
        EXPECT_EQ(frame.bound, std::min(4 * (c.mode_extension + 1), c.sblimit));
        EXPECT_EQ(data, c.allocation_bits) << c.mode_extension;
    }
}

TEST(Layer2Decode, DualChannelDecodesLikeStereo) {
    std::mt19937 random(2);
    clear_ring();
    for (int i = 0; i < 1500; i++) buffer[i] = uint8_t(random());
    Layer2Frame stereo{}, dual{};
    decode_layer2(layer2_header(1, 0, 11, 0), pair1, stereo);
    const int stereo_end = data;
    data = 0;
    decode_layer2(layer2_header(1, 0, 11, 2), pair1, dual);
    EXPECT_EQ(data, stereo_end);
    EXPECT_EQ(memcmp(stereo.sb_sample, dual.sb_sample, sizeof stereo.sb_sample), 0);
}

// Whatever the payload holds, every sample is finite and bounded, and nothing
// above sblimit sounds (run under the sanitizers, also no stray access).
TEST(Layer2Decode, AnyPayloadDecodesToBoundedSamples) {
    std::mt19937 random(3);
    const AllocationPair* pairs[] = {&pair0, &pair1, &pair2, &pair3, &pairMPG2};
    for (int round = 0; round < 400; round++) {
        for (uint8_t& byte : buffer) byte = uint8_t(random());
        data = int32_t(random() % 32768);
        const AllocationPair& pair = *pairs[round % 5];
        const FrameHeader h = layer2_header(1, 0, 8, int(random() % 4), int(random() % 4));
        Layer2Frame frame{};
        decode_layer2(h, pair, frame);
        const int channels = h.mode == 3 ? 1 : 2;
        for (int ch = 0; ch < channels; ch++)
            for (int sb = 0; sb < 32; sb++)
                for (double sample : frame.sb_sample[ch][sb]) {
                    ASSERT_TRUE(std::isfinite(sample));
                    ASSERT_LE(std::fabs(sample), 2.0 * 2.0);  // largest scale factor x largest C x |s'' + D|
                    if (sb >= pair.sblimit) {
                        ASSERT_EQ(sample, 0.0);
                    }
                }
    }
}

TEST(Layer2Decode, GroupedCodewordsSplitIntoThreeCodes) {
    struct Case {
        uint32_t code, steps;
        uint16_t out[3];
    };
    const Case cases[] = {
        {0, 3, {0, 0, 0}},  {26, 3, {2, 2, 2}},  {5, 3, {2, 1, 0}},   {31, 3, {1, 1, 0}},  // 27..31 stay below 3
        {124, 5, {4, 4, 4}}, {7, 5, {2, 1, 0}},  {728, 9, {8, 8, 8}}, {1023, 9, {6, 5, 3}},
    };
    for (const Case& c : cases) {
        uint16_t out[3];
        convert_samplecode(c.code, c.steps, out);
        for (int s = 0; s < 3; s++) EXPECT_EQ(out[s], c.out[s]) << c.code << " " << c.steps;
    }
    // 3 steps: -2/3, 0 and 2/3 of the scale factor, through C = 4/3 and D = 1/2.
    EXPECT_EQ(requantize_sample(1, 3, t_c[1], t_d[1], 2.0), 0.0);
    EXPECT_DOUBLE_EQ(requantize_sample(0, 3, t_c[1], t_d[1], 1.0), -1.33333333333 * 0.5);
    EXPECT_DOUBLE_EQ(requantize_sample(2, 3, t_c[1], t_d[1], 1.0), 1.33333333333 * 0.5);
    EXPECT_DOUBLE_EQ(requantize_sample(8, 15, t_c[4], t_d[4], 1.0), 1.77777777777 * 0.5);
}

// Free format is the one MPEG-1 kind whose rate chooses no pair (the header
// reader refuses it, so only a caller that passes one meets the message).
TEST_F(Layer2FrameInput, FrameWithoutAllocationPairIsReportedAndSilent) {
    struct Case {
        int sampling_frequency, mode;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, " bit alloc info no gud "},  // 44.1 kHz stereo
        {1, 3, " bit alloc info no gud "},  // 48 kHz single channel
        {2, 2, "bit alloc info not ok\n"},  // 32 kHz dual channel
    };
    for (const Case& c : cases) {
        input(std::vector<uint8_t>(2048, 0x5A));  // a payload that would not be silent
        BufferPointer = PlayBuffer[0];
        BufferFill = 0;
        memset(PlayBuffer[0], 0x77, 4 * 2304);
        const FrameHeader h = layer2_header(1, c.sampling_frequency, 0, c.mode);
        ASSERT_EQ(choose_allocation(h), nullptr);
        // Enough silence first that the synthesis history holds no sound.
        memset(res, 0, sizeof res);
        nch = 2;
        for (int k = 0; k < 16; k++) poly(0, 0), poly(1, 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(layer2_frame(h), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(lseek(fileno(in_file), 0, SEEK_CUR), 0) << "the length is unknown: nothing is read";
        const uint32_t block = c.mode == 3 ? 1152 : 2304;
        ASSERT_EQ(BufferFill, 2 * block);
        for (uint32_t i = 0; i < 2 * block; i++) ASSERT_EQ(PlayBuffer[0][i], 0) << i;
        fclose(in_file);
        in_file = nullptr;
    }
}

// Every requantization path gives the portable path's values, bit for bit,
// and stops at the same bit, on random allocations, scale factors and codes of
// every class, read from anywhere in the ring (also across its end).
TEST(Layer2Decode, RequantizationPathsMatchThePortableOne) {
    std::mt19937 random(4);
    const AllocationPair* pairs[] = {&pair0, &pair1, &pair2, &pair3, &pairMPG2};
    for (int round = 0; round < 200; round++) {
        const AllocationPair& pair = *pairs[round % 5];
        static Layer2Frame frame;
        frame = Layer2Frame{};
        frame.sblimit = pair.sblimit;
        frame.bound = round % 3 == 0 ? std::min(8, pair.sblimit) : pair.sblimit;
        for (int ch = 0; ch < 2; ch++)
            for (int sb = 0; sb < pair.sblimit; sb++) {
                const int a = int(random() % (1u << pair.nbal[sb]));
                frame.allocation[ch][sb] = uint8_t(round % 7 == 0 ? 0 : a);
                for (double& sf : frame.scalefactor[ch][sb]) sf = t_scalefactor[random() % 64];
            }
        // Samples left by a last decode: every path zeroes the same silent subbands.
        for (int ch = 0; ch < 2; ch++) {
            frame.written[ch] = round % 4 == 1 ? 0 : ~0u;
            for (int sb = 0; sb < 32; sb++)
                for (int i = 0; i < 36; i++) frame.sb_sample[ch][sb][i] = 7.0;
        }
        for (int i = 0; i < ring_size; i++) buffer[i] = uint8_t(random());
        memcpy(buffer + ring_size, buffer, 4);
        const int start = round % 2 == 0 ? int(random() % 32768) : 8 * (ring_size - 200) + int(random() % 1600);
        const int channels = 1 + round % 2;
        static Layer2Frame portable, other;
        portable = frame;
        data = start;
        t_requantize_layer2_paths[0].function(pair, channels, portable);
        const int end = data;
        for (const auto& path : t_requantize_layer2_paths) {
            if (!processor_runs(path.level)) continue;
            other = frame;
            data = start;
            path.function(pair, channels, other);
            EXPECT_EQ(data, end) << round << " " << path.name;
            ASSERT_EQ(memcmp(portable.sb_sample, other.sb_sample, sizeof portable.sb_sample), 0)
                << round << " " << path.name;
        }
    }
}

// A record kept from frame to frame (as layer2_frame keeps it) holds after each
// decode what a fresh one would: the subbands that fall silent are zeroed.
TEST(Layer2Decode, KeptFrameDecodesAsAFreshOne) {
    std::mt19937 random(6);
    const AllocationPair* pairs[] = {&pair0, &pair1, &pair2, &pair3, &pairMPG2};
    static Layer2Frame kept{}, fresh;
    for (int round = 0; round < 60; round++) {
        const AllocationPair& pair = *pairs[random() % 5];
        const FrameHeader h = layer2_header(1, 0, 8, int(random() % 4), int(random() % 4));
        clear_ring();
        // Sparse allocations: some frames leave most subbands silent.
        const int density = 1 + int(random() % 8);
        for (int i = 0; i < 1500; i++) buffer[i] = random() % density == 0 ? uint8_t(random()) : 0;
        data = 0;
        decode_layer2(h, pair, kept);
        fresh = Layer2Frame{};
        data = 0;
        decode_layer2(h, pair, fresh);
        const int channels = h.mode == 3 ? 1 : 2;
        ASSERT_EQ(memcmp(kept.sb_sample, fresh.sb_sample, channels * sizeof kept.sb_sample[0]), 0) << round;
    }
}

// A payload that runs across the ring's end is read through the ring and
// decodes as the same payload lying clear of it.
TEST(Layer2Decode, PayloadAcrossTheRingEndDecodesAsOneInside) {
    std::mt19937 random(5);
    const AllocationPair* pairs[] = {&pair0, &pair1, &pair3, &pairMPG2};
    for (int round = 0; round < 40; round++) {
        std::vector<uint8_t> payload(4096);
        for (uint8_t& byte : payload) byte = uint8_t(random());
        const AllocationPair& pair = *pairs[round % 4];
        const FrameHeader h = layer2_header(1, 0, 8, int(random() % 4), int(random() % 4));
        clear_ring();
        memcpy(buffer, payload.data(), payload.size());
        memcpy(buffer + ring_size, buffer, 4);
        Layer2Frame inside{};
        decode_layer2(h, pair, inside);
        const int used = data;
        // The same bytes from 300 before the ring's end (the codes wrap to its
        // start) or from 40 before it (the scale factors wrap, too).
        const int start = ring_size - (round % 2 == 0 ? 300 : 40) + int(random() % 8);
        for (int i = 0; i < ring_size; i++) buffer[(start + i) % ring_size] = payload[i];
        memcpy(buffer + ring_size, buffer, 4);
        data = 8 * start;
        Layer2Frame across{};
        decode_layer2(h, pair, across);
        EXPECT_EQ(data, (8 * start + used) % 32768) << round;
        ASSERT_EQ(memcmp(inside.sb_sample, across.sb_sample, sizeof inside.sb_sample), 0) << round;
    }
}
