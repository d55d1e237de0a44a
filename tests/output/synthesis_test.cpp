// The synthesis filterbank against the standard's formula, its conversion to
// 16-bit big-endian samples, the channel layout and the ring's offset cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "output/output.h"
#include "output/synth_state.h"

namespace {

void prepare_window() { premultiply(); }

// Sixteen silent slots overwrite every column of a channel's ring.
void silence_history(int ch) {
    memset(res, 0, sizeof res);
    for (int slot = 0; slot < 16; slot++) poly(ch, slot % 18);
}

// D[0..511] unfolded from the program's 17 stored rows by the window's symmetry.
std::vector<long double> unfolded_window() {
    std::vector<long double> d(512);
    for (int j = 0; j <= 16; j++)
        for (int k = 0; k < 16; k++) d[j + 32 * k] = synth_window[j][k] / 16384.0L;
    for (int j = 17; j < 32; j++)
        for (int k = 0; k < 16; k++) {
            int i = j + 32 * k;
            d[i] = -d[512 - i];  // i is never a multiple of 64 here
        }
    return d;
}

// The standard's synthesis of one channel: the V shift register, U and the window.
struct DirectSynthesis {
    std::vector<long double> v = std::vector<long double>(1024, 0.0L);
    std::vector<long double> d = unfolded_window();

    // Window sums in 16-bit steps: 32768 x the standard's sample.
    std::vector<long double> slot(const double x[32]) {
        for (int i = 1023; i >= 64; i--) v[i] = v[i - 64];
        const long double pi = 3.141592653589793238462643383279502884L;
        for (int i = 0; i < 64; i++) {
            long double sum = 0.0L;
            for (int k = 0; k < 32; k++) sum += cosl((16 + i) * (2 * k + 1) * pi / 64) * x[k];
            v[i] = sum;
        }
        std::vector<long double> out(32);
        for (int j = 0; j < 32; j++) {
            long double sum = 0.0L;
            for (int i = 0; i < 8; i++) {
                sum += v[128 * i + j] * d[64 * i + j];
                sum += v[128 * i + 96 + j] * d[64 * i + 32 + j];
            }
            out[j] = 32768.0L * sum;
        }
        return out;
    }
};

long double truncated_and_clipped(long double sum) {
    long double t = truncl(sum);
    return t > 32767 ? 32767 : t < -32768 ? -32768 : t;
}

}  // namespace

TEST(Synthesis, PolyFollowsTheStandardsFormula) {
    prepare_window();
    nch = 2;
    silence_history(0);
    silence_history(1);
    DirectSynthesis direct[2];
    std::mt19937 random(1152);
    int compared = 0;
    for (int block = 0; block < 4; block++) {
        // Quiet blocks first, then loud ones that clip.
        std::uniform_real_distribution<double> amplitude(-0.03 * (1 + 20 * (block / 2)), 0.03 * (1 + 20 * (block / 2)));
        for (int ch = 0; ch < 2; ch++) {
            for (auto& row : res)
                for (double& x : row) x = amplitude(random);
            for (int slot = 0; slot < 18; slot++) {
                double x[32];
                for (int i = 0; i < 32; i++) x[i] = res[i][slot];
                std::vector<long double> expected = direct[ch].slot(x);
                poly(ch, slot);
                for (int j = 0; j < 32; j++) {
                    long double sum = expected[j];
                    // A sum within rounding of an integer may truncate either way.
                    if (fabsl(sum - roundl(sum)) < 1e-6L) continue;
                    ASSERT_EQ(sample_at(64 * slot + 2 * j + ch), truncated_and_clipped(sum))
                        << "block " << block << " ch " << ch << " slot " << slot << " j " << j;
                    compared++;
                }
            }
        }
    }
    EXPECT_GT(compared, 4000);
}

TEST(Synthesis, SilenceAfterSilenceIsZero) {
    prepare_window();
    nch = 2;
    silence_history(0);
    memset(sample_buffer, 0x55, sizeof sample_buffer);
    for (int slot = 0; slot < 18; slot++) poly(0, slot);
    for (int slot = 0; slot < 18; slot++)
        for (int j = 0; j < 32; j++) ASSERT_EQ(sample_at(64 * slot + 2 * j), 0);
}

TEST(Synthesis, SumsAreTruncatedTowardZeroThenClipped) {
    struct Case {
        double sum;
        int sample;
    };
    const Case cases[] = {
        {2.9, 2},           {-2.9, -2},          {0.999, 0},           {-0.999, 0},
        {32767.9, 32767},   {-32768.9, -32768},  {40000.0, 32767},     {-40000.0, -32768},
        {32766.5, 32766},   {-32767.5, -32767},  {1e300, 32767},       {-1e300, -32768},
        {INFINITY, 32767},  {-INFINITY, -32768},
    };
    for (const Case& c : cases) EXPECT_EQ(pcm_from_sum(c.sum), c.sample) << c.sum;
    int nan_sample = pcm_from_sum(NAN);
    EXPECT_TRUE(nan_sample >= -32768 && nan_sample <= 32767);
}

TEST(Synthesis, SamplesAreStoredBigEndian) {
    const int values[] = {0x1234, -2, 32767, -32768, 0};
    for (int i = 0; i < 5; i++) put_sample(100 + i, values[i]);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sample_buffer) + 200;
    const uint8_t expected[] = {0x12, 0x34, 0xFF, 0xFE, 0x7F, 0xFF, 0x80, 0x00, 0x00, 0x00};
    for (int i = 0; i < 10; i++) EXPECT_EQ(bytes[i], expected[i]) << i;
    for (int i = 0; i < 5; i++) EXPECT_EQ(sample_at(100 + i), values[i]);
}

// A mark in every entry shows which ones a call wrote (silence writes 0).
TEST(Synthesis, ChannelLayoutInTheBlock) {
    prepare_window();
    struct Case {
        int channels, ch, slot;
    };
    const Case cases[] = {{2, 0, 0}, {2, 1, 0}, {2, 0, 17}, {2, 1, 5}, {1, 0, 0}, {1, 0, 17}};
    for (const Case& c : cases) {
        nch = c.channels;
        for (auto& row : res)
            for (double& x : row) x = 0.0;
        for (int slot = 0; slot < 18; slot++) poly(c.ch, slot);
        const int mark = 0x2B2B;
        for (int i = 0; i < 1152; i++) put_sample(i, mark);
        poly(c.ch, c.slot);
        for (int i = 0; i < 1152; i++) {
            bool written = c.channels == 2 ? (i / 64 == c.slot && i % 2 == c.ch) : (i / 32 == c.slot);
            if (written)
                EXPECT_NE(sample_at(i), mark) << "channels " << c.channels << " ch " << c.ch << " i " << i;
            else
                EXPECT_EQ(sample_at(i), mark) << "channels " << c.channels << " ch " << c.ch << " i " << i;
        }
    }
}

TEST(Synthesis, OffsetStepsDownAndHalfToggles) {
    prepare_window();
    nch = 2;
    memset(res, 0, sizeof res);
    while (synth_offset[1] != 0) poly(1, 0);
    EXPECT_EQ(synth_half[1], 0);
    const int channel0 = synth_offset[0];
    std::vector<int> offsets;
    for (int call = 0; call < 16; call++) {
        EXPECT_EQ(synth_half[1], synth_offset[1] & 1);
        poly(1, call % 18);
        offsets.push_back(synth_offset[1]);
    }
    const std::vector<int> expected = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(offsets, expected);
    EXPECT_EQ(synth_half[1], 0);
    EXPECT_EQ(synth_offset[0], channel0);  // the other channel's ring stays where it was
}

TEST(Synthesis, CosinesAreTwiceTheCosinesToNineDecimals) {
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int k = 1; k <= 31; k++) {
        const long double exact = 2 * cosl(k * pi / 64);
        const long double stored = synth_cos[k - 1];
        if (k == 3 || k == 4)
            EXPECT_NEAR(double(stored), double(floorl(exact * 1e9L) / 1e9L), 1e-15) << k;  // cut off, not rounded
        else
            EXPECT_NEAR(double(stored), double(exact), 0.5e-9 + 1e-15) << k;
        EXPECT_NEAR(double(stored * 1e9L), double(roundl(stored * 1e9L)), 1e-4) << k;
    }
    EXPECT_EQ(synth_cos[15], 1.414213562);
}

TEST(Synthesis, WindowMatchesTheStandardsTable) {
    prepare_window();
    std::ifstream file(std::string(SONAPLAY_SHARED_DIR) + "/tables/synthesis_window.txt");
    if (!file) GTEST_SKIP() << "no " SONAPLAY_SHARED_DIR "/tables/synthesis_window.txt beside the checkout";
    std::vector<double> d;
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != '#') d.push_back(std::stod(line));
    ASSERT_EQ(d.size(), 512u);
    for (int j = 0; j <= 16; j++)
        for (int k = 0; k < 16; k++) {
            EXPECT_EQ(synth_window[j][k], d[j + 32 * k] * 16384.0) << j << " " << k;
            EXPECT_EQ(synth_window[j][16 + k], d[j + 32 * k] * 16384.0) << j << " " << k;
        }
}

// Without the shared table: the rows' first coefficients as the standard prints
// them, at the output scale of 32768 (2 from the matrixing, 16384 here).
TEST(Synthesis, WindowIsScaledToSixteenBitFullScale) {
    prepare_window();
    const double row0[] = {0.0,         -0.000442505, 0.003250122, -0.007003784, 0.031082153,
                           -0.07862854, 0.100311279,  -0.572036743, 1.144989014};
    const double row16[] = {-0.000076294, -0.001586914, 0.002227783};
    for (int k = 0; k < 9; k++) EXPECT_EQ(synth_window[0][k], row0[k] * 16384.0) << k;
    for (int k = 0; k < 3; k++) EXPECT_EQ(synth_window[16][k], row16[k] * 16384.0) << k;
}

namespace {

struct SynthSnapshot {
    double ring[2][2][16][synth_rows];
    double middle[2][2][16];
    int offset[2], half[2];
    int16_t block[1152];

    void take() {
        memcpy(ring, synth_buffer, sizeof ring);
        memcpy(middle, synth_middle, sizeof middle);
        memcpy(offset, synth_offset, sizeof offset);
        memcpy(half, synth_half, sizeof half);
        memcpy(block, sample_buffer, sizeof block);
    }
    void restore() const {
        memcpy(synth_buffer, ring, sizeof ring);
        memcpy(synth_middle, middle, sizeof middle);
        memcpy(synth_offset, offset, sizeof offset);
        memcpy(synth_half, half, sizeof half);
        memcpy(sample_buffer, block, sizeof block);
    }
    bool operator==(const SynthSnapshot& o) const {
        return memcmp(ring, o.ring, sizeof ring) == 0 && memcmp(middle, o.middle, sizeof middle) == 0 &&
               memcmp(offset, o.offset, sizeof offset) == 0 &&
               memcmp(half, o.half, sizeof half) == 0 && memcmp(block, o.block, sizeof block) == 0;
    }
};

}  // namespace

// Every path of synthesize_granule leaves the same bits as poly slot by slot:
// the block, with the other channel's entries untouched, and the whole state.
// The paths read res or, as Layer II hands them over, half of a wider array.
TEST(Synthesis, EveryGranulePathGivesPolysBits) {
    prepare_window();
    std::mt19937 random(576);
    static double wide[32][36];
    int compared = 0;
    // Granules of 18 slots walk the ring through every offset of a parity; loud ones clip.
    for (int granule = 0; granule < 24; granule++) {
        nch = granule % 3 == 2 ? 1 : 2;
        const int ch = nch == 1 ? 0 : granule % 2;
        const double scale = granule % 4 == 3 ? 3.0 : 0.05;
        std::uniform_real_distribution<double> amplitude(-scale, scale);
        for (auto& row : res)
            for (double& x : row) x = amplitude(random);
        if (granule == 7) res[3][5] = INFINITY, res[9][11] = -1e300;
        if (granule == 22) res[20][2] = NAN;  // NaN sums for a slot and the next fifteen
        for (int16_t& s : sample_buffer) s = int16_t(random());
        // Odd granules come from the second half of wide, its first half noise.
        const int first = granule % 2 == 1 ? 18 : 0;
        for (int sb = 0; sb < 32; sb++)
            for (int i = 0; i < 36; i++) wide[sb][i] = i - first >= 0 && i - first < 18 ? res[sb][i - first] : amplitude(random);

        // One slot more moves the channel's later granules to offsets of the
        // other parity, where the paths' pairs of slots start at odd offsets.
        if (granule == 12 || granule == 13) poly(ch, 0);

        SynthSnapshot before, expected;
        before.take();
        for (int slot = 0; slot < 18; slot++) poly(ch, slot);
        expected.take();
        before.restore();
        synthesize_granule(ch);
        SynthSnapshot from_res;
        from_res.take();
        EXPECT_TRUE(from_res == expected) << "synthesize_granule granule " << granule;
        for (const auto& path : t_synth_granule_paths) {
            if (!processor_runs(path.level)) continue;
            before.restore();
            path.function(ch, &wide[0][first], 36);
            SynthSnapshot got;
            got.take();
            EXPECT_TRUE(got == expected) << path.name << " granule " << granule;
            compared++;
        }
        expected.restore();
    }
    EXPECT_GE(compared, 24);
}

// Every path of synthesize_granules_from leaves the bits of the two channels
// synthesised one after the other, slot by slot through poly. Each case starts
// from random rings at the offsets it gives the two channels and runs granules
// in a row, which walk the rings through more offsets; where the offsets
// differ, the paths fall back to one channel at a time.
TEST(Synthesis, EveryPairPathGivesTheBitsOfOneChannelAtATime) {
    prepare_window();
    nch = 2;
    struct Case {
        const char* name;
        int offset0, offset1;
        double scale;  // of the subband samples; 3 clips
        int stride;    // 36: half of a wider array, as Layer II hands it over
        bool extremes;  // an infinity, a huge value and a NaN among them
    };
    const Case cases[] = {
        {"same offset", 0, 0, 0.05, 18, false},
        {"same odd offset", 7, 7, 0.05, 36, false},
        {"loud", 12, 12, 3.0, 18, false},
        {"extremes", 5, 5, 0.05, 36, true},
        {"offsets differ", 4, 9, 0.05, 36, false},
        {"offsets a granule apart", 14, 0, 3.0, 18, false},
    };
    std::mt19937 random(1152);
    static double input[2][32 * 36];
    for (const Case& c : cases) {
        std::uniform_real_distribution<double> ring_value(-500.0, 500.0), amplitude(-c.scale, c.scale);
        for (auto& half : synth_buffer)
            for (auto& column : half)
                for (auto& row : column)
                    for (double& v : row) v = ring_value(random);
        for (auto& channel : synth_middle)
            for (auto& half : channel)
                for (double& v : half) v = ring_value(random);
        synth_offset[0] = c.offset0, synth_half[0] = c.offset0 & 1;
        synth_offset[1] = c.offset1, synth_half[1] = c.offset1 & 1;
        for (int granule = 0; granule < 9; granule++) {
            // With stride 36 the odd granules come from the second half, the first half noise.
            const int first = c.stride == 36 ? 18 * (granule % 2) : 0;
            for (auto& channel : input)
                for (double& x : channel) x = amplitude(random);
            if (c.extremes) {
                input[0][c.stride * 3 + first + 5] = INFINITY;
                input[1][c.stride * 9 + first + 11] = -1e300;
                input[1][c.stride * 20 + first + 2] = NAN;  // NaN sums for a slot and the next fifteen
            }
            for (int16_t& s : sample_buffer) s = int16_t(random());

            SynthSnapshot before, expected;
            before.take();
            for (int ch = 0; ch < 2; ch++) {
                for (int sb = 0; sb < 32; sb++)
                    for (int slot = 0; slot < 18; slot++) res[sb][slot] = input[ch][c.stride * sb + first + slot];
                for (int slot = 0; slot < 18; slot++) poly(ch, slot);
            }
            expected.take();
            for (const auto& path : t_synth_pair_paths) {
                if (!processor_runs(path.level)) continue;
                before.restore();
                path.function(input[0] + first, input[1] + first, c.stride);
                SynthSnapshot got;
                got.take();
                EXPECT_TRUE(got == expected) << path.name << ", " << c.name << ", granule " << granule;
            }
            expected.restore();
        }
    }
}
