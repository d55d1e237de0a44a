// The Layer II tables against the standard's rules: the allocation pair for
// every rate and frequency, the allocation rows, the scale factors and the
// constants of the quantization classes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "layer2/layer2_decode.h"
#include "header_fixture.h"

namespace {


char pair_name(const AllocationPair* pair) {
    if (!pair) return '-';
    if (pair == &pair0) return '0';
    if (pair == &pair1) return '1';
    if (pair == &pair2) return '2';
    if (pair == &pair3) return '3';
    if (pair == &pairMPG2) return 'M';
    return '?';
}

// The classes' numbers of quantization steps, as the standard names them.
const int steps[18] = {0,   3,   5,    7,    9,    15,   31,    63,    127,
                       255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

// Rounded to six significant digits, halves away from zero.
double six_digits(double v) {
    double scale = std::pow(10.0, 5 - std::floor(std::log10(std::fabs(v))));
    return std::round(v * scale) / scale;
}

}  // namespace

// One character per bitrate_index 0..14 (MPEG-1 Layer II: free format, 32 ...
// 384 kbit/s). The rates Layer II does not allow for the mode (two channels at
// 32, 48, 56 and 80 kbit/s, one at 224 and up) take the pair of the nearest
// allowed rate per channel, as other decoders play them.
TEST(Layer2Tables, AllocationPairForEveryRateAndFrequency) {
    struct Case {
        int sampling_frequency;
        bool single_channel;
        const char* pairs;
    };
    const Case cases[] = {
        {0, false, "-22222200011111"}, {1, false, "-22222200000000"}, {2, false, "-33333300011111"},
        {0, true, "-22000111111111"},  {1, true, "-22000000000000"},  {2, true, "-33000111111111"},
    };
    for (const Case& c : cases) {
        std::string got;
        for (int index = 0; index <= 14; index++)
            got += pair_name(choose_allocation(layer2_header(1, c.sampling_frequency, index, c.single_channel ? 3 : 0)));
        EXPECT_EQ(got, c.pairs) << "frequency " << c.sampling_frequency << " single " << c.single_channel;
        if (c.single_channel) {
            continue;
        }
        for (int mode = 1; mode <= 2; mode++) {  // joint stereo and dual channel halve the rate too
            std::string other;
            for (int index = 0; index <= 14; index++)
                other += pair_name(choose_allocation(layer2_header(1, c.sampling_frequency, index, mode)));
            EXPECT_EQ(other, c.pairs) << "mode " << mode;
        }
    }
    for (int sf = 0; sf < 3; sf++)
        for (int index = 1; index <= 14; index++)
            for (int mode = 0; mode < 4; mode += 3) EXPECT_EQ(pair_name(choose_allocation(layer2_header(0, sf, index, mode))), 'M');
    EXPECT_EQ(pair0.sblimit, 27);
    EXPECT_EQ(pair1.sblimit, 30);
    EXPECT_EQ(pair2.sblimit, 8);
    EXPECT_EQ(pair3.sblimit, 12);
    EXPECT_EQ(pairMPG2.sblimit, 30);
}

// The standard's allocation tables in its own terms: for runs of subbands, the
// steps of codes 1, 2, ...; their count is 2^nbal - 1.
TEST(Layer2Tables, AllocationRowsAreTheStandardsTables) {
    using Steps = std::vector<int>;
    const Steps b2a_low = {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
    const Steps b2a_mid = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
    const Steps b2a_high = {3, 5, 7, 9, 15, 31, 65535};
    const Steps b2a_top = {3, 5, 65535};
    const Steps b2c_low = {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
    const Steps b2c_high = {3, 5, 9, 15, 31, 63, 127};
    const Steps lsf_low = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
    const Steps lsf_mid = {3, 5, 9, 15, 31, 63, 127};
    const Steps lsf_high = {3, 5, 9};
    struct Run {
        int first, last;
        const Steps* steps;
    };
    struct Case {
        const AllocationPair* pair;
        std::vector<Run> runs;
    };
    const Case cases[] = {
        {&pair0, {{0, 2, &b2a_low}, {3, 10, &b2a_mid}, {11, 22, &b2a_high}, {23, 26, &b2a_top}}},
        {&pair1, {{0, 2, &b2a_low}, {3, 10, &b2a_mid}, {11, 22, &b2a_high}, {23, 29, &b2a_top}}},
        {&pair2, {{0, 1, &b2c_low}, {2, 7, &b2c_high}}},
        {&pair3, {{0, 1, &b2c_low}, {2, 11, &b2c_high}}},
        {&pairMPG2, {{0, 3, &lsf_low}, {4, 10, &lsf_mid}, {11, 29, &lsf_high}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.runs.back().last + 1, c.pair->sblimit);
        for (const Run& run : c.runs)
            for (int sb = run.first; sb <= run.last; sb++) {
                const int codes = (1 << c.pair->nbal[sb]) - 1;
                ASSERT_EQ(codes, int(run.steps->size())) << "sb " << sb;
                const AllocRow& row = c.pair->alloc[sb];
                EXPECT_EQ(row[0], 0);
                for (int a = 1; a <= codes; a++) EXPECT_EQ(steps[row[a]], (*run.steps)[a - 1]) << "sb " << sb << " code " << a;
                for (int a = codes + 1; a < 16; a++) EXPECT_EQ(row[a], 0) << "sb " << sb << " code " << a;
            }
    }
}

// 2.0 x 2^(-i/3) rounded half up to fourteen decimals; entry 63 is 1e-20.
TEST(Layer2Tables, ScaleFactorsAreTheRuleRoundedToFourteenDecimals) {
    for (int i = 0; i < 63; i++) {
        const long double exact = 2.0L * powl(2.0L, -i / 3.0L) * 1e14L;
        const long double stored = (long double)t_scalefactor[i] * 1e14L;
        const long double digits = roundl(stored);
        EXPECT_NEAR(double(stored - digits), 0.0, 0.05) << i;  // fourteen decimals, no more
        EXPECT_LE(fabsl(digits - exact), 0.5L + 0.05L) << i;
    }
    // Powers of two are exact: the halves among them go up.
    for (int i = 0; i < 63; i += 3) {
        const double exact = std::ldexp(1.0, 1 - i / 3);
        const double tenth_units = exact * 1e15;  // a power of two times 10^15 fits a double
        const long double digits = floorl((long double)tenth_units / 10.0L + 0.5L);
        EXPECT_EQ(roundl((long double)t_scalefactor[i] * 1e14L), digits) << i;
    }
    EXPECT_EQ(t_scalefactor[0], 2.0);
    EXPECT_EQ(t_scalefactor[48], 0.00003051757813);  // 0.0000305175781250 exactly: rounded up
    EXPECT_EQ(t_scalefactor[62], 0.00000120155435);
    EXPECT_EQ(t_scalefactor[63], 1e-20);
}

TEST(Layer2Tables, ClassConstantsFollowTheirSteps) {
    for (int q = 1; q < 18; q++) {
        const bool grouped = q == 1 || q == 2 || q == 4;
        EXPECT_EQ(t_grouping[q], grouped ? steps[q] : 0) << q;
        const int bits = int(std::ceil(std::log2(steps[q] + 1)));  // of one sample, ungrouped
        EXPECT_EQ(t_nlevels[q], (1 << bits) - 1) << q;
        const int codeword = grouped ? int(std::ceil(std::log2(double(steps[q]) * steps[q] * steps[q]))) : bits;
        EXPECT_EQ(t_bpc[q], codeword) << q;
        const double c = double(t_nlevels[q] + 1) / steps[q];
        EXPECT_NEAR(t_c[q], c, 1e-11) << q;  // eleven decimals, 9 and 15 steps cut off
        const double d = grouped ? 0.5 : 2.0 / (t_nlevels[q] + 1);
        EXPECT_NEAR(t_d[q], d, 0.5e-11) << q;
        EXPECT_EQ(t_nli[q], six_digits(2.0 / (t_nlevels[q] + 1))) << q;
        EXPECT_EQ(t_dd[q], six_digits(t_d[q] - 1.0)) << q;
    }
    EXPECT_EQ(t_c[4], 1.77777777777);
    EXPECT_EQ(t_c[5], 1.06666666666);
    EXPECT_EQ(t_d[14], 0.00024414063);
    EXPECT_EQ(t_dd[0], -1.0);
    EXPECT_EQ(t_nli[0], 0.0);
}
