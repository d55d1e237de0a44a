// Joint stereo: mid/side, the intensity ratios of both versions, the intensity bound
// of long, short and mixed blocks, and the IMDCT count.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "granule_fixture.h"
#include "reference_trig.h"

namespace {

constexpr double f = 0.707106781188;

// Right-channel scale factors 3 (the positions below) with this global_gain give gain 1.
constexpr int right_gain_one = 216;

double left(int id, int sf, int j) { return xr[0][t_reorder[id][sf][j]]; }
double right(int id, int sf, int j) { return xr[1][t_reorder[id][sf][j]]; }

TEST(Stereo, MidSideBelowTheSpectrumsEndAndCountEight) {
    Granule g(1, 0, 1, 2);
    for (int i = 0; i < 100; i++) is[0][i] = 2;
    for (int i = 0; i < 130; i++) is[1][i] = 1;
    non_zero[0] = 100;
    non_zero[1] = 130;
    requantize_ms(0, g.info, g.header);
    double two = scale_sample(2, 1.0);
    for (int i = 0; i < 576; i++) {
        double l = i < 100 ? two : 0.0, r = i < 130 ? 1.0 : 0.0;
        ASSERT_EQ(xr[0][i], i < 130 ? (l + r) * f : 0.0) << i;
        ASSERT_EQ(xr[1][i], i < 130 ? (l - r) * f : 0.0) << i;
    }
    EXPECT_EQ(xr[0][110], f);  // the factor as stored
    EXPECT_EQ(no_of_imdcts[0], 8);
    EXPECT_EQ(no_of_imdcts[1], 8);
}

// Every mid/side path and width computes exactly (l + r) f and (l - r) f on every line
// of the range, for counts that leave lanes over and starts off the vectors' edges, and
// leaves the lines around it alone.
TEST(Stereo, EveryMidSidePathAsItsFormula) {
    std::mt19937 random(9);
    std::uniform_real_distribution<double> value(-1e4, 1e4);
    double left0[64], right0[64];
    for (int i = 0; i < 64; i++) {
        left0[i] = value(random);
        right0[i] = value(random);
    }
    for (KernelPaths<MidSidePath> table : {t_mid_side_paths, t_mid_side_widths})
        for (const auto& path : table) {
            if (!processor_runs(path.level)) continue;
            for (int first : {0, 1, 3})
                for (int count : {0, 1, 2, 5, 8, 15, 17, 40}) {
                    double l[64], r[64];
                    std::copy(left0, left0 + 64, l);
                    std::copy(right0, right0 + 64, r);
                    path.function(l + first, r + first, count, f);
                    for (int i = 0; i < 64; i++) {
                        bool in = i >= first && i < first + count;
                        ASSERT_EQ(std::bit_cast<uint64_t>(l[i]),
                                  std::bit_cast<uint64_t>(in ? (left0[i] + right0[i]) * f : left0[i]))
                            << path.name << " " << first << " " << count << " " << i;
                        ASSERT_EQ(std::bit_cast<uint64_t>(r[i]),
                                  std::bit_cast<uint64_t>(in ? (left0[i] - right0[i]) * f : right0[i]))
                            << path.name << " " << first << " " << count << " " << i;
                    }
                }
        }
}

// Long lines at and above a channel's count of decoded values are 0.0, whatever the
// values array still holds there.
TEST(Stereo, LongLinesAboveEachChannelsCountAreZero) {
    Granule g(1, 0, 1, 2);
    for (int i = 0; i < 576; i++) is[0][i] = is[1][i] = 3;
    non_zero[0] = 300;
    non_zero[1] = 130;
    requantize_ms(0, g.info, g.header);
    double three = scale_sample(3, 1.0);
    for (int i = 0; i < 576; i++) {
        double l = i < 300 ? three : 0.0, r = i < 130 ? three : 0.0;
        ASSERT_EQ(xr[0][i], i < 300 ? (l + r) * f : 0.0) << i;
        ASSERT_EQ(xr[1][i], i < 300 ? (l - r) * f : 0.0) << i;
    }
}

TEST(Stereo, MpegOneIntensityRatios) {
    struct Case {
        int position;
        double left, right;  // legal positions; illegal ones are stereo-coded
    };
    const Case cases[] = {
        {3, 0.5, 0.5}, {0, 0.0, 1.0}, {6, 1.0, 0.0}, {1, 1.0 - 0.788675134596, 0.788675134596},
        {5, 1.0 - 0.211324865405, 0.211324865405}, {7, 0, 0}, {8, 0, 0}, {15, 0, 0},
    };
    // 7 is illegal and 8..15 count like it: left/right under mode extension 1,
    // mid/side (of a silent side channel) under 3.
    for (int mode_extension : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "mode extension " << mode_extension);
        Granule g(1, 0, 1, mode_extension);
        int b = 0;
        for (const Case& c : cases) scalefac_l[0][1][b++] = c.position;
        for (int i = 0; i < 576; i++) is[0][i] = 1;
        non_zero[0] = 576;
        requantize_ms(0, g.info, g.header);  // the right channel is silent: all lines intensity-coded
        b = 0;
        for (const Case& c : cases) {
            const bool legal = c.position < 7;
            const double l = legal ? c.left : mode_extension == 3 ? f : 1.0;
            const double r = legal ? c.right : mode_extension == 3 ? f : 0.0;
            int first = b == 0 ? 0 : t_l[b - 1] + 1;
            EXPECT_EQ(xr[0][first], l) << "position " << c.position;
            EXPECT_EQ(xr[1][first], r) << "position " << c.position;
            EXPECT_EQ(xr[1][t_l[b]], r) << "position " << c.position;
            b++;
        }
        EXPECT_EQ(no_of_imdcts[0], 32);
    }
}

TEST(Stereo, MpegTwoIntensityPowers) {
    struct Case {
        int scale, position, is_max;
        double left, right;
    };
    const double lsf_13 = std::bit_cast<double>(uint64_t(0x3F86A098915BDD77));
    const Case cases[] = {
        {0, 5, 7, 0.594604, 1.0}, {0, 4, 7, 1.0, 0.707107}, {1, 4, 7, 1.0, 0.5},
        {1, 26, 31, 1.0, lsf_13}, {1, 31, 63, 0.0, 1.0},  // entries 16..31 are 0.0
        {0, 7, 7, 1.0, 0.0},                              // at is_max: plain left/right
        {0, 0, 0, 1.0, 0.0},
    };
    EXPECT_EQ(lsf_13, std::nextafter(0.0110485, 1.0));
    for (const Case& c : cases) {
        Granule g(0, 2, 1, 1);
        intensity_scale = c.scale;
        for (int b = 0; b < 21; b++) {
            scalefac_l[0][1][b] = c.position;
            is_max[b] = c.is_max;
        }
        for (int i = 0; i < 576; i++) is[0][i] = 1;
        non_zero[0] = 576;
        requantize_ms(0, g.info, g.header);
        EXPECT_EQ(xr[0][100], c.left) << c.scale << " " << c.position;
        EXPECT_EQ(xr[1][100], c.right) << c.scale << " " << c.position;
    }
}

// Every stored ratio against its rule: 1/(1 + tan(k pi/12)) to twelve decimals (entry 1
// is 1.2e-12 off as stored), and
// 2^(-k/4), 2^(-k/2) to six significant digits (0 from k = 16 on).
TEST(Stereo, IntensityTablesFollowTheirRules) {
    for (int k = 0; k < 7; k++) {
        Granule g(1, 0, 1, 1);
        for (int b = 0; b < 22; b++) scalefac_l[0][1][b] = k;
        is[0][0] = 1;
        non_zero[0] = 1;
        requantize_ms(0, g.info, g.header);
        double ratio = k == 6 ? 0.0 : double(ref_cos_pi(k, 12) / (ref_cos_pi(k, 12) + ref_sin_pi(k, 12)));
        EXPECT_NEAR(xr[1][0], ratio, 2e-12) << k;
        EXPECT_EQ(xr[0][0], 1.0 - xr[1][0]) << k;
    }
    for (int scale = 0; scale < 2; scale++)
        for (int k = 0; k < 32; k++) {
            Granule g(0, 1, 1, 3);
            intensity_scale = scale;
            for (int b = 0; b < 21; b++) {
                scalefac_l[0][1][b] = 2 * (k % 16) + (k >= 16);  // even: k; odd 2k' - 1 reads entry k'
                is_max[b] = 63;
            }
            is[0][0] = 1;
            non_zero[0] = 1;
            requantize_ms(0, g.info, g.header);
            int entry = k < 16 ? k : (2 * (k % 16) + 2) / 2;
            double power = entry >= 16 ? 0.0 : pow(2.0, -entry / (scale ? 2.0 : 4.0));
            double got = k < 16 ? xr[1][0] : xr[0][0];
            EXPECT_NEAR(got, power, 5e-6 * power) << scale << " entry " << entry;
        }
}

TEST(Stereo, LongBoundIsTheEndOfTheBandHoldingTheLastRightValue) {
    Granule g(1, 0, 1, 3);
    g.info.global_gain[0][1] = right_gain_one;
    for (int b = 0; b < 22; b++) scalefac_l[0][1][b] = 3;
    for (int i = 0; i < 100; i++) is[0][i] = 1;
    is[1][40] = 1;
    non_zero[0] = 100;
    non_zero[1] = 42;
    requantize_ms(0, g.info, g.header);
    EXPECT_EQ(xr[0][40], 2 * f);  // mid/side below the bound 44 (band 8 ends at 43)
    EXPECT_EQ(xr[1][40], 0.0);
    EXPECT_EQ(xr[0][43], f);
    EXPECT_EQ(xr[1][43], f);
    EXPECT_EQ(xr[0][44], 0.5);  // intensity from 44 on
    EXPECT_EQ(xr[1][44], 0.5);
    EXPECT_EQ(xr[1][99], 0.5);
    EXPECT_EQ(xr[0][100], 0.0);
    EXPECT_EQ(xr[1][575], 0.0);
    EXPECT_EQ(no_of_imdcts[0], 6);  // from the longer spectrum, the left channel's 100 lines
}

TEST(Stereo, EmptyLeftChannelWithIntensityTransformsOneSubband) {
    Granule g(1, 1, 1, 1);
    requantize_ms(0, g.info, g.header);
    EXPECT_EQ(no_of_imdcts[0], 1);
    EXPECT_EQ(no_of_imdcts[1], 1);
    for (int i = 0; i < 576; i++) ASSERT_TRUE(xr[0][i] == 0.0 && xr[1][i] == 0.0) << i;
}

// The right channel has one value, in band 0 of window 1 (bitstream position 4).
void short_block_with_one_right_value(Granule& g) {
    g.short_blocks(false);
    g.info.global_gain[0][1] = right_gain_one;
    for (int b = 0; b < 13; b++)
        for (int w = 0; w < 3; w++) scalefac_s[0][1][b][w] = 3;
    for (int j = 0; j < 36; j++) is[0][j] = 1;
    is[1][4] = 1;
    non_zero[0] = 36;
    non_zero[1] = 5;
}

TEST(Stereo, ShortBoundsArePerWindowInMpegOne) {
    Granule g(1, 0, 1, 3);
    short_block_with_one_right_value(g);
    requantize_ms(0, g.info, g.header);
    EXPECT_EQ(left(1, 0, 0), 0.5);  // window 0 has no right value: intensity, position 3
    EXPECT_EQ(right(1, 0, 0), 0.5);
    EXPECT_EQ(left(1, 0, 4), 2 * f);  // window 1: mid/side below its bound 4
    EXPECT_EQ(right(1, 0, 4), 0.0);
    EXPECT_EQ(left(1, 0, 8), 0.5);    // window 2: intensity
    EXPECT_EQ(left(1, 0, 12), 0.5);   // band 1: intensity in every window
    EXPECT_EQ(right(1, 0, 23), 0.5);
    EXPECT_EQ(left(1, 0, 36), 0.0);
    EXPECT_EQ(no_of_imdcts[0], 3);  // 36 values reach band 3, which ends at window line 15
}

TEST(Stereo, ShortBoundsArePerWindowInMpegTwo) {
    Granule g(0, 0, 1, 3);
    short_block_with_one_right_value(g);
    for (int b = 0; b < 21; b++) is_max[b] = 7;
    requantize_ms(0, g.info, g.header);
    EXPECT_EQ(left(0, 0, 0), 0.707107);  // window 0 has no right value: intensity, position 3
    EXPECT_EQ(right(0, 0, 0), 1.0);
    EXPECT_EQ(left(0, 0, 4), 2 * f);  // window 1: mid/side below its bound
    EXPECT_EQ(right(0, 0, 4), 0.0);
    EXPECT_EQ(left(0, 0, 8), 0.707107);
    EXPECT_EQ(left(0, 0, 12), 0.707107);
}

// MPEG-1 44.1 kHz, left all 1, right positions 3 (gain 1 on the right).
void mixed_block(Granule& g) {
    g.short_blocks(true);
    g.info.global_gain[0][1] = right_gain_one;
    for (int b = 0; b < 22; b++) scalefac_l[0][1][b] = 3;
    for (int b = 0; b < 13; b++)
        for (int w = 0; w < 3; w++) scalefac_s[0][1][b][w] = 3;
    for (int j = 0; j < 576; j++) is[0][j] = 1;
    non_zero[0] = 576;
}

// A right value in any window's short bands leaves all long lines stereo-coded; the
// window keeps its bands up to that one, and the others are intensity-coded from band 3.
TEST(Stereo, MixedBlockWithShortRightValuesCodesTheLongPartInStereo) {
    Granule g(1, 0, 1, 1);
    mixed_block(g);
    is[1][66] = 1;  // short band 5 (window lines 22..29), window 0
    non_zero[1] = 67;
    requantize_ms(0, g.info, g.header);
    for (int i = 30; i < 36; i++) {  // long band 7, position 3: still left/right
        EXPECT_EQ(xr[0][i], 1.0) << i;
        EXPECT_EQ(xr[1][i], 0.0) << i;
    }
    EXPECT_EQ(left(1, 0, 36), 1.0);  // band 3, window 0: left/right
    EXPECT_EQ(right(1, 0, 36), 0.0);
    EXPECT_EQ(right(1, 0, 66), 1.0);  // band 5, window 0
    EXPECT_EQ(left(1, 0, 90), 0.5);   // band 6, window 0: intensity
    EXPECT_EQ(right(1, 0, 90), 0.5);
    EXPECT_EQ(left(1, 0, 40), 0.5);  // band 3, windows 1 and 2: intensity
    EXPECT_EQ(right(1, 0, 44), 0.5);
}

TEST(Stereo, MixedBlockWithoutShortRightValuesTakesTheLongBand) {
    Granule g(1, 0, 1, 1);
    mixed_block(g);
    for (int b = 0; b < 13; b++)
        for (int w = 0; w < 3; w++) scalefac_s[0][1][b][w] = 0;
    is[1][20] = 2;
    non_zero[1] = 22;
    requantize_ms(0, g.info, g.header);
    // Long band 5 (lines 20..23) holds it: lines below 24 are left/right.
    EXPECT_EQ(xr[0][23], 1.0);
    EXPECT_EQ(xr[1][20], scale_sample(2, 1.0));
    EXPECT_EQ(xr[0][24], 0.5);
    EXPECT_EQ(xr[1][35], 0.5);
    // Every window is intensity-coded from short band 3 (position 0).
    for (int j : {36, 40, 44, 66, 100}) {
        EXPECT_EQ(left(1, 0, j), 0.0) << j;
        EXPECT_EQ(right(1, 0, j), 1.0) << j;
    }
}

TEST(Stereo, MixedBlockWindowsWithoutRightValuesAreIntensityCodedFromBandThree) {
    Granule g(0, 0, 1, 1);
    mixed_block(g);
    for (int b = 0; b < 21; b++) is_max[b] = 7;
    is[1][35] = 1;
    is[1][60] = 1;  // short band 4 (window lines 18..23), window 1
    non_zero[1] = 61;
    requantize_ms(0, g.info, g.header);
    EXPECT_EQ(xr[1][35], 1.0);        // long part: left/right
    EXPECT_EQ(left(0, 0, 42), 1.0);   // band 3, window 1: below its bound 24
    EXPECT_EQ(right(0, 0, 60), 1.0);  // band 4, window 1
    EXPECT_EQ(right(0, 0, 80), 1.0);  // band 5, window 1: intensity (position 3)
    EXPECT_EQ(left(0, 0, 80), 0.707107);
    EXPECT_EQ(left(0, 0, 36), 0.707107);  // band 3, windows 0 and 2: intensity
    EXPECT_EQ(right(0, 0, 36), 1.0);
    EXPECT_EQ(left(0, 0, 48), 0.707107);
    EXPECT_EQ(left(0, 0, 72), 0.707107);
}

// The top band (long 21, short 12 of each window) has no scale factor: it takes the
// position of the band below with that band's test, or the neutral position where the
// band below is stereo-coded. Left 1, right silent but where stated (mode extension 1).
TEST(Stereo, TopBandTakesThePositionOfTheBandBelow) {
    struct Case {
        int id;
        int position;    // of the band below (long 20, short 11)
        int right_band;  // the band down from the top that holds a right value, 0: none
        double left, right;
    };
    const Case cases[] = {
        {0, 3, 0, 0.707107, 1.0},  // odd: left scaled, right L
        {0, 7, 0, 1.0, 0.0},       // 7 is is_max of the band below: left/right
        {0, 3, 1, 1.0, 1.0},       // the band below is stereo-coded: position 0, both L
        {0, 3, 2, 0.707107, 1.0},  // the band below is intensity-coded from its first line
        {1, 0, 0, 0.0, 1.0},
        {1, 7, 0, 1.0, 0.0},  // illegal in MPEG-1
        {1, 0, 1, 0.5, 0.5},  // the band below is stereo-coded: position 3, an equal split
        {1, 0, 2, 0.0, 1.0},
    };
    for (bool short_block : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.id << " " << c.position << " " << c.right_band << " short "
                                            << short_block);
            Granule g(c.id, 0, 1, 1);
            for (int b = 0; b < 21; b++) is_max[b] = 7;
            for (int j = 0; j < 576; j++) is[0][j] = 1;
            non_zero[0] = 576;
            if (!short_block) {
                scalefac_l[0][1][20] = c.position;
                if (c.right_band > 0) {
                    int b = 21 - c.right_band;
                    is[1][t_l[b - 1] + 1] = 1;
                    non_zero[1] = t_l[b] + 1;
                }
                requantize_ms(0, g.info, g.header);
                for (int i : {t_l[20] + 1, 575}) {
                    EXPECT_EQ(xr[0][i], c.left) << i;
                    EXPECT_EQ(xr[1][i], c.right) << i;
                }
            } else {
                // Window 1 holds the case; windows 0 and 2 have position 6 (MPEG-2:
                // left L, right 0.594604 L; MPEG-1: left L, right 0).
                g.short_blocks(false);
                for (int w = 0; w < 3; w++) scalefac_s[0][1][11][w] = w == 1 ? c.position : 6;
                if (c.right_band > 0) {
                    int b = 12 - c.right_band;
                    is[1][3 * (t_s[b - 1] + 1) + (t_s[b] - t_s[b - 1])] = 1;
                    non_zero[1] = 3 * (t_s[b] + 1);
                }
                requantize_ms(0, g.info, g.header);
                int width = t_s[12] - t_s[11];
                int top = 3 * (t_s[11] + 1);
                for (int k : {0, width - 1}) {
                    EXPECT_EQ(left(c.id, 0, top + width + k), c.left) << k;
                    EXPECT_EQ(right(c.id, 0, top + width + k), c.right) << k;
                    EXPECT_EQ(left(c.id, 0, top + k), 1.0);
                    EXPECT_EQ(right(c.id, 0, top + 2 * width + k), c.id == 0 ? 0.594604 : 0.0);
                }
            }
        }
}

// The transform count follows the longer spectrum: a right channel coded beyond the
// left one is transformed, with intensity on or off.
TEST(Stereo, CountCoversTheLongerOfBothChannels) {
    for (int mode_extension : {1, 2, 3})
        for (bool short_block : {false, true}) {
            SCOPED_TRACE(testing::Message() << mode_extension << " short " << short_block);
            Granule g(1, 0, 1, mode_extension);
            if (short_block) g.short_blocks(false);
            for (int j = 0; j < 100; j++) is[0][j] = 1;
            is[1][300] = 1;
            non_zero[0] = 100;
            non_zero[1] = 302;
            requantize_ms(0, g.info, g.header);
            // Long: 302 lines and the subband alias reduction carries them into; short:
            // position 301 lies in band 10, which ends at window line 105 (subband 17).
            EXPECT_EQ(no_of_imdcts[0], 18);
            EXPECT_EQ(no_of_imdcts[1], no_of_imdcts[0]);
        }
}

// Alias reduction carries a subband's last eight lines into the next one, which must
// then be transformed too: the count covers it, so skipping changes nothing.
TEST(Stereo, CountCoversTheLinesThatAliasReductionReaches) {
    for (int top : {99, 107, 125, 575}) {
        Granule g(1, 0, 1, 2);
        is[0][top] = 5;
        is[1][top] = 3;
        non_zero[0] = non_zero[1] = top + 1;
        requantize_ms(0, g.info, g.header);
        int expected = std::min((top + 8) / 18 + 1, 32);
        EXPECT_EQ(no_of_imdcts[0], expected) << top;

        double spectrum[576];
        std::copy(xr[0], xr[0] + 576, spectrum);
        double counted[32][18];
        memset(s, 0, sizeof s);
        hybrid_synthesis(0, 0, g.info, res);
        memcpy(counted, res, sizeof res);

        std::copy(spectrum, spectrum + 576, xr[0]);
        memset(s, 0, sizeof s);
        no_of_imdcts[0] = 32;
        hybrid_synthesis(0, 0, g.info, res);
        for (int sb = 0; sb < 32; sb++)
            for (int i = 0; i < 18; i++) ASSERT_EQ(counted[sb][i], res[sb][i]) << top << " " << sb << " " << i;
    }
}

// Damaged side information and scale factors: every layout, position and extent.
TEST(Stereo, HostileGranulesStayInsideTheirArrays) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 3000; trial++) {
        int id = trial & 1, sf = (trial >> 1) % 3;
        Granule g(id, sf, 1, 1 + (trial >> 3) % 3);
        int layout = (trial >> 5) % 3;
        if (layout > 0) g.short_blocks(layout == 2);
        for (int ch = 0; ch < 2; ch++) {
            g.info.global_gain[0][ch] = int(random() % 256);
            g.info.scalefac_scale[0][ch] = int(random() % 2);
            g.info.preflag[0][ch] = int(random() % 2);
            for (int w = 0; w < 3; w++) g.info.subblock_gain[0][ch][w] = int(random() % 8);
            for (int b = 0; b < 22; b++) scalefac_l[0][ch][b] = int(random() % 32);
            for (int b = 0; b < 13; b++)
                for (int w = 0; w < 3; w++) scalefac_s[0][ch][b][w] = int(random() % 32);
            non_zero[ch] = int(random() % 577);
            for (int i = 0; i < 576; i++) is[ch][i] = i < non_zero[ch] && random() % 3 ? int(random() % 16413) - 8206 : 0;
        }
        for (int b = 0; b < 21; b++) is_max[b] = int(random() % 32);
        intensity_scale = int(random() % 2);
        requantize_ms(0, g.info, g.header);
        ASSERT_GE(no_of_imdcts[0], 1);
        ASSERT_LE(no_of_imdcts[0], 32);
        ASSERT_EQ(no_of_imdcts[0], no_of_imdcts[1]);
        for (int ch = 0; ch < 2; ch++)
            for (int i = 0; i < 576; i++) ASSERT_TRUE(std::isfinite(xr[ch][i])) << trial << " " << ch << " " << i;
    }
}

}  // namespace
