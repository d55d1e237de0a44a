// Requantization of one channel: the gain rule, x^(4/3) with its stored exponent,
// and the long, short and mixed layouts of xr.

#include <gtest/gtest.h>
#include <algorithm>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "granule_fixture.h"

namespace {

const double t43_exponent = std::bit_cast<double>(uint64_t(0x3FF5555555551AB1));

TEST(Gain, StoredQuarterPowersAndExactPowersOfTwo) {
    build_layer3_tables();
    struct Case {
        int global_gain;
        double gain;
    };
    const Case cases[] = {
        {210, 1.0},
        {211, 1.189207115},
        {212, 1.414213562},
        {213, 1.6817928301},
        {214, 2.0},
        {255, 1.189207115 * 2048},  // e = 45
        {209, 0.840896415},
        {207, 0.594603557},
        {206, 0.5},
        {83, 0.594603557 / 2147483648.0},  // e = -127
        // No floor below: quiet granules with large values keep their sound.
        {82, 1.0 / 4294967296.0},               // e = -128
        {68, 0.707106781 / 34359738368.0},      // e = -142
        {0, std::ldexp(0.707106781, -52)},      // e = -210
    };
    for (const Case& c : cases) EXPECT_EQ(long_gain(0, c.global_gain, 0, 0, 0), c.gain) << c.global_gain;
}

// Every exponent the fields can give: down to -326, global_gain 0 with the largest
// subblock gain and short scale factor (long bands reach -282 with pre-emphasis).
TEST(Gain, QuarterPowersFollowTheirRule) {
    build_layer3_tables();
    for (int e = -326; e <= 45; e++) {
        double gain = e >= -210 ? long_gain(0, 210 + e, 0, 0, 0) : short_gain(e + 326, 7, 1, 15);
        EXPECT_NEAR(gain, pow(2.0, e / 4.0), 2e-9 * pow(2.0, e / 4.0)) << e;
    }
    EXPECT_EQ(long_gain(17, 0, 1, 15, 1), std::ldexp(0.707106781, -70));  // e = -282
    EXPECT_EQ(short_gain(0, 7, 1, 15), std::ldexp(0.707106781, -81));     // e = -326
    // Below those, from scale factors beyond four bits, by the same rule.
    const double inverse[4] = {1.0, 0.840896415, 0.707106781, 0.594603557};
    for (int sf = 29; sf <= 40; sf++)
        for (int scale = 0; scale < 2; scale++) {
            int n = 210 + (sf << (1 + scale)) + (3 << (1 + scale));
            EXPECT_EQ(long_gain(17, 0, scale, sf, 1), std::ldexp(inverse[n & 3], -(n >> 2))) << sf << " " << scale;
        }
}

TEST(Gain, ScaleFactorsSubblockGainAndPreEmphasis) {
    build_layer3_tables();
    // A scale-factor step is 2 quarter steps, or 4 with scalefac_scale 1.
    EXPECT_EQ(long_gain(0, 210, 0, 1, 0), 0.707106781);
    EXPECT_EQ(long_gain(0, 210, 1, 1, 0), 0.5);
    EXPECT_EQ(short_gain(210, 0, 0, 3), 0.707106781 / 2);
    EXPECT_EQ(short_gain(210, 1, 0, 0), 0.25);  // 8 quarter steps per subblock_gain step
    EXPECT_EQ(short_gain(100, 7, 1, 15), std::ldexp(0.707106781, -56));  // e = -226
    EXPECT_EQ(short_gain(210, 7, 1, 15), 1.0 / (1 << 29));  // e = -116
    // Band 17 has pretab 3: 12 quarter steps with scalefac_scale 1, 6 without.
    EXPECT_EQ(long_gain(17, 210, 1, 0, 1), 0.125);
    EXPECT_EQ(long_gain(17, 210, 0, 0, 1), 0.707106781 / 2);
    EXPECT_EQ(long_gain(17, 210, 1, 0, 0), 1.0);
    EXPECT_EQ(long_gain(10, 210, 1, 0, 1), 1.0);  // pretab 0
    EXPECT_EQ(long_gain(20, 210, 0, 0, 1), 0.5);  // pretab 2
}

// The whole pre-emphasis row as the standard prints it (bands 0 to 20; band 21 has
// none): with scalefac_scale 1 each step halves the gain exactly.
TEST(Gain, PreEmphasisOfEveryLongBand) {
    build_layer3_tables();
    const int pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
    for (int band = 0; band < 22; band++) {
        EXPECT_EQ(long_gain(band, 210, 1, 0, 1), std::ldexp(1.0, -pretab[band])) << band;
        EXPECT_EQ(long_gain(band, 210, 1, 0, 0), 1.0) << band;
    }
}

TEST(ScaleSample, PowerFourThirdsFromTheStoredExponent) {
    build_layer3_tables();
    EXPECT_EQ(t43_exponent, 1.33333333333);
    EXPECT_EQ(scale_sample(0, 1.0), 0.0);
    EXPECT_EQ(scale_sample(1, 1.0), 1.0);
    EXPECT_EQ(scale_sample(-1, 1.0), -1.0);
    EXPECT_EQ(scale_sample(-8, 1.0), -15.999999999889093);  // not -16
    EXPECT_EQ(t_43[8], 15.999999999889093);
    EXPECT_EQ(t_43[t43_size - 1], -scale_sample(-9000, 1.0));
    // Powers that a C library's pow (glibc's with FMA) misses by a unit in the last
    // place; the table holds the correctly rounded values on every host.
    const struct {
        int v;
        uint64_t bits;
    } rounded[] = {
        {138, 0x40864915b3c85c9f},  {1267, 0x40cac6f80bf047cd}, {1537, 0x40d1526fe585ca8d},
        {2097, 0x40da363ce555038f}, {2886, 0x40e41028abaa19be}, {3350, 0x40e879b3c920f529},
        {5816, 0x40f98902cf9d50ca}, {6030, 0x40facbab057c2e6b},
    };
    for (const auto& r : rounded) EXPECT_EQ(std::bit_cast<uint64_t>(scale_sample(r.v, 1.0)), r.bits) << r.v;
    for (int v = 0; v <= 8206; v++) {
        double power = scale_sample(v, 1.0);
        ASSERT_EQ(scale_sample(-v, 0.5), -power * 0.5) << v;
        double ulp = std::nextafter(power, INFINITY) - power;
        ASSERT_NEAR(power, pow(double(v), t43_exponent), ulp) << v;
        // Where long double is wider, the power is within half a unit of the exact one.
        if constexpr (LDBL_MANT_DIG > 53) {
            long double exact = powl(v, static_cast<long double>(t43_exponent));
            ASSERT_LE(fabsl(exact - power), 0.501L * ulp) << v;
        }
    }
}

TEST(ScaleSample, MagnitudesBeyondTheHuffmanRangeStayInTheTable) {
    build_layer3_tables();
    EXPECT_EQ(scale_sample(100000, 1.0), scale_sample(8206, 1.0));
    EXPECT_EQ(scale_sample(INT32_MIN, 1.0), -scale_sample(8206, 1.0));
}

TEST(RequantizeMono, LongBlockFollowsTheBandsAndClearsTheRest) {
    Granule g(1, 0);
    for (int b = 0; b < 22; b++) scalefac_l[0][0][b] = b % 4;
    for (int i = 0; i < 576; i++) is[0][i] = 1;
    non_zero[0] = 500;
    requantize_mono(0, 0, g.info, g.header);
    int b = 0;
    for (int i = 0; i < 576; i++) {
        double expected = i < 500 ? long_gain(b, 210, 0, b % 4, 0) : 0.0;
        ASSERT_EQ(xr[0][i], expected) << i;
        if (i == t_l[b]) b++;
    }
    EXPECT_EQ(no_of_imdcts[0], 32);
    EXPECT_EQ(no_of_imdcts[1], 32);
}

TEST(RequantizeMono, NothingDecodedGivesZerosInEveryLayout) {
    for (int layout = 0; layout < 3; layout++) {
        Granule g(0, 1);
        if (layout > 0) g.short_blocks(layout == 2);
        requantize_mono(0, 1, g.info, g.header);
        for (int i = 0; i < 576; i++) ASSERT_EQ(xr[1][i], 0.0) << layout << " line " << i;
        EXPECT_EQ(xr[0][0], 99.0);  // the other channel is left alone
    }
}

TEST(RequantizeMono, ShortBlockLandsInWindowOrder) {
    Granule g(1, 0);
    g.short_blocks(false);
    const int sources[] = {4, 21, 23};
    const int targets[] = {6, 17, 31};
    for (int k = 0; k < 3; k++) is[0][sources[k]] = k + 2;
    non_zero[0] = 24;
    requantize_mono(0, 0, g.info, g.header);
    for (int i = 0; i < 576; i++) {
        double expected = 0.0;
        for (int k = 0; k < 3; k++)
            if (targets[k] == i) expected = scale_sample(k + 2, 1.0);
        ASSERT_EQ(xr[0][i], expected) << i;
    }
}

TEST(RequantizeMono, ShortBandOnceStartedIsCompletedWithWindowGains) {
    Granule g(1, 0);
    g.short_blocks(false);
    g.info.subblock_gain[0][0][1] = 1;
    scalefac_s[0][0][1][2] = 1;
    // non_zero ends in window 0 of band 1 (lines 12..23); the whole band is still
    // read, but band 2 is not.
    for (int j = 0; j < 36; j++) is[0][j] = 1;
    non_zero[0] = 13;
    requantize_mono(0, 0, g.info, g.header);
    const int16_t* reorder = t_reorder[1][0];
    for (int j = 0; j < 576; j++) {
        double expected = 0.0;
        if (j < 24) {
            int w = (j % 12) / 4;
            int b = j / 12;
            expected = short_gain(210, w == 1 ? 1 : 0, 0, b == 1 && w == 2 ? 1 : 0);
        }
        ASSERT_EQ(xr[0][reorder[j]], expected) << j;
    }
}

TEST(RequantizeMono, MixedBlockHasLongLinesWithoutPreEmphasisThenShortBands) {
    Granule g(1, 0);
    g.short_blocks(true);
    g.info.preflag[0][0] = 1;
    for (int b = 0; b < 8; b++) scalefac_l[0][0][b] = 1;
    scalefac_s[0][0][3][1] = 2;
    for (int j = 0; j < 576; j++) is[0][j] = 1;
    non_zero[0] = 37;  // inside band 3: band 3 in full, nothing above
    requantize_mono(0, 0, g.info, g.header);
    for (int i = 0; i < 36; i++) ASSERT_EQ(xr[0][i], long_gain(0, 210, 0, 1, 0)) << i;
    const int16_t* reorder = t_reorder[1][0];
    for (int j = 36; j < 576; j++) {
        double expected = 0.0;
        if (j < 48) expected = (j - 36) / 4 == 1 ? short_gain(210, 0, 0, 2) : 1.0;
        ASSERT_EQ(xr[0][reorder[j]], expected) << j;
    }
}

}  // namespace

// The path chosen for this processor and the portable loop give the same bits for every
// magnitude (beyond the table too), both signs, every gain, runs of gains of every
// width (one line each, several ending within one vector, ending on or off its edge)
// and counts of every length; so does every other path that the processor can run,
// and the body at every width.
TEST(ScaleSample, EveryPathMatchesThePortableBitForBit) {
    build_layer3_tables();
    std::mt19937 random(7);
    // Tiny magnitudes: the upper half all within -8..7, as above a spectrum's last
    // large value, the lower half at times beyond.
    std::uniform_int_distribution<int32_t> tiny(-9, 9), within(-8, 7), small(-20, 20), large(-9000, 9000);
    const double gain_set[] = {1.0, 0.594603557 / 2147483648.0, 1.6817928301 * 2048.0, 0.0, 0.707106781};
    std::vector<int32_t> values(576);
    for (int pattern = 0; pattern < 4; pattern++) {
        // Tiny magnitudes, small ones with a few large ones, large ones throughout, or
        // magnitudes within -8..7 with a large one every 61 lines (at every place in the
        // vectors that the search for the range's start tests together).
        for (size_t i = 0; i < values.size(); i++)
            values[i] = pattern == 0                 ? i < 288 ? tiny(random) : within(random)
                        : pattern == 1 && i % 11     ? small(random)
                        : pattern == 3 && i % 61 != 0 ? within(random)
                                                     : large(random);
        values[5] = INT32_MIN;
        values[6] = INT32_MAX;
        values[7] = -8206;
        values[8] = 8207;
        values[9] = 15;
        values[10] = -16;
        values[11] = 31;
        values[12] = -32;
        // Runs of one line, of up to 24 lines, of 8 lines on the vectors' edges.
        std::vector<int32_t> last;
        std::vector<double> gains;
        for (int end = 0; end < 576;) {
            end += pattern == 0 ? 1 : pattern == 2 ? 8 : 1 + int(random() % 24);
            last.push_back(std::min(end, 576) - 1);
            gains.push_back(gain_set[random() % 5]);
        }
        for (int first : {0, 3})
            for (int count : {0, 1, 3, 4, 7, 8, 9, 64, 571, 573}) {
                std::vector<double> want(577, -1.0), got(577, -1.0);
                t_scale_lines_paths[0].function(values.data() + first, gains.data(), last.data(), want.data(), count);
                scale_lines(values.data() + first, gains.data(), last.data(), got.data(), count);
                EXPECT_EQ(memcmp(want.data(), got.data(), want.size() * sizeof(double)), 0)
                    << pattern << " " << first << " " << count;
                for (int i = 0; i < count; i++) {
                    const size_t r = std::lower_bound(last.begin(), last.end(), i) - last.begin();
                    ASSERT_EQ(std::bit_cast<uint64_t>(want[i]),
                              std::bit_cast<uint64_t>(scale_sample(values[first + i], gains[r])))
                        << pattern << " " << first << " " << i;
                }
                for (KernelPaths<ScaleLinesPath> table : {t_scale_lines_paths, t_scale_lines_widths})
                    for (const auto& path : table) {
                        if (!processor_runs(path.level)) continue;
                        std::vector<double> out(577, -1.0);
                        path.function(values.data() + first, gains.data(), last.data(), out.data(), count);
                        EXPECT_EQ(memcmp(want.data(), out.data(), want.size() * sizeof(double)), 0)
                            << path.name << ": " << pattern << " " << first << " " << count;
                    }
            }
    }
}
