// The hybrid filterbank: alias butterflies, the fast IMDCTs against their defining
// sums, windows, overlap hand-over and the block types chosen per subband.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <vector>

#include "granule_fixture.h"
#include "reference_trig.h"

namespace {

// The cosines and the short window of the defining sums.
struct DirectTables {
    double long_cos[36][18], short_cos[12][6], short_window[12];
    DirectTables() {
        for (int i = 0; i < 36; i++)
            for (int k = 0; k < 18; k++) long_cos[i][k] = double(ref_cos_pi((2 * i + 19) * (2 * k + 1), 72));
        for (int i = 0; i < 12; i++) {
            for (int k = 0; k < 6; k++) short_cos[i][k] = double(ref_cos_pi((2 * i + 7) * (2 * k + 1), 24));
            short_window[i] = double(ref_sin_pi(2 * i + 1, 24));
        }
    }
};

// The defining sums: 36 windowed outputs of one subband for the block type.
std::vector<double> direct_imdct(int block_type, const double* x) {
    static const DirectTables t;
    std::vector<double> y(36, 0.0);
    if (block_type != 2) {
        for (int i = 0; i < 36; i++) {
            double sum = 0;
            for (int k = 0; k < 18; k++) sum += x[k] * t.long_cos[i][k];
            y[i] = sum * win[block_type][i];
        }
        return y;
    }
    for (int w = 0; w < 3; w++)
        for (int i = 0; i < 12; i++) {
            double sum = 0;
            for (int k = 0; k < 6; k++) sum += x[6 * w + k] * t.short_cos[i][k];
            y[6 + 6 * w + i] += sum * t.short_window[i];
        }
    return y;
}

// Runs imdct on x with the overlap `previous` and returns res[sb] then the new overlap.
std::vector<double> run_imdct(int block_type, int sb, const double* x, const double* previous) {
    std::copy(x, x + 18, xr[1] + 18 * sb);
    for (int k = 0; k < 18; k++) s[1][k][sb] = previous[k];
    imdct(block_type, sb, 1);
    std::vector<double> out(res[sb], res[sb] + 18);
    for (int k = 0; k < 18; k++) out.push_back(s[1][k][sb]);
    return out;
}

// About 2.5e-7 per unit of input with the single-precision constants: 2.35e-7 at most
// under the normal window, 2.53e-7 where the stop window's flat part meets the
// largest error (unit input 9, output 9).
constexpr double imdct_tolerance = 2.6e-7;

TEST(Imdct, AgreesWithTheDefiningSums) {
    build_layer3_tables();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    const double zero[18] = {};
    double worst = 0;
    for (int block_type = 0; block_type < 4; block_type++)
        for (int trial = 0; trial < 18 + 200; trial++) {
            double x[18] = {};
            if (trial < 18)
                x[trial] = 1.0;  // each unit input alone
            else
                for (double& v : x) v = value(random);
            double units = 0;
            for (double v : x) units += std::fabs(v);
            int sb = trial % 32;
            std::vector<double> y = direct_imdct(block_type, x);
            std::vector<double> got = run_imdct(block_type, sb, x, zero);
            for (int i = 0; i < 36; i++) {
                double expected = i < 18 && (sb & i & 1) ? -y[i] : y[i];
                double error = std::fabs(got[i] - expected) / units;
                worst = std::max(worst, error);
                ASSERT_LE(error, imdct_tolerance) << "type " << block_type << " trial " << trial << " i " << i;
            }
        }
    RecordProperty("worst_error_per_unit", std::to_string(worst));
}

TEST(Imdct, LongImpulseInSubbandOneIsInvertedAtOddSlots) {
    build_layer3_tables();
    const double x[18] = {1.0};
    const double zero[18] = {};
    std::vector<double> even = run_imdct(0, 0, x, zero);
    std::vector<double> odd = run_imdct(0, 1, x, zero);
    for (int i = 0; i < 18; i++) {
        EXPECT_NEAR(even[i], double(ref_cos_pi(2 * i + 19, 72)) * win[0][i], imdct_tolerance) << i;
        EXPECT_EQ(odd[i], i % 2 ? -even[i] : even[i]) << i;
        EXPECT_EQ(odd[18 + i], even[18 + i]) << i;  // the overlap is stored uninverted
    }
}

TEST(Imdct, WindowEdgesOfStartStopAndShortBlocks) {
    build_layer3_tables();
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    double x[18], previous[18];
    for (double& v : x) v = value(random);
    for (double& v : previous) v = value(random);

    // Start: window entries 30..35 are zero, so the overlap ends in six zeros.
    std::vector<double> start = run_imdct(1, 4, x, previous);
    for (int i = 12; i < 18; i++) EXPECT_EQ(start[18 + i], 0.0) << i;
    // Stop: entries 0..5 are zero, so the first six outputs are the old overlap alone.
    std::vector<double> stop = run_imdct(3, 4, x, previous);
    for (int i = 0; i < 6; i++) EXPECT_EQ(stop[i], previous[i]) << i;
    // Short, only the lowest line of window 0: outputs 6..17 only, no overlap.
    const double impulse[18] = {1.0};
    std::vector<double> shorts = run_imdct(2, 4, impulse, previous);
    for (int i = 0; i < 6; i++) EXPECT_EQ(shorts[i], previous[i]) << i;
    for (int i = 6; i < 18; i++) EXPECT_NE(shorts[i], previous[i]) << i;
    for (int i = 18; i < 36; i++) EXPECT_EQ(shorts[i], 0.0) << i;

    // The windows are sines of angles formed in double from single-precision steps.
    const double a36 = 0.0872664600610733, a12 = 0.2617993950843811;
    EXPECT_TRUE(nearest_single(a36, ref_pi / 36));
    EXPECT_TRUE(nearest_single(a12, ref_pi / 12));
    for (int i = 0; i < 36; i++) {
        long double normal = ref_sin((i + 0.5) * a36);
        long double rising = ref_sin((i + 0.5 - 6) * a12), falling = ref_sin((i + 0.5 - 18) * a12);
        long double start = i < 18 ? normal : i < 24 ? 1.0L : i < 30 ? falling : 0.0L;
        long double stop = i < 6 ? 0.0L : i < 12 ? rising : i < 18 ? 1.0L : normal;
        EXPECT_TRUE(nearest_double(win[0][i], normal)) << i;
        EXPECT_TRUE(nearest_double(win[1][i], start)) << i;
        EXPECT_EQ(win[2][i], 0.0);
        EXPECT_TRUE(nearest_double(win[3][i], stop)) << i;
    }
}

TEST(Imdct, TransformConstantsAreSinglePrecisionRoundings) {
    for (int m = 0; m < 9; m++) EXPECT_TRUE(nearest_single(t_imdct36[0][m], 2 * ref_cos_pi(m, 18))) << m;
    for (int j = 0; j < 9; j++) {
        long double times = j == 4 ? 2 : 4;
        EXPECT_TRUE(nearest_single(t_imdct36[1][j], 1 / (2 * ref_cos_pi(2 * j + 1, 36)))) << j;
        EXPECT_TRUE(nearest_single(t_imdct36[2][j], -1 / (times * ref_cos_pi(2 * j + 1, 72)))) << j;
        EXPECT_TRUE(nearest_single(t_imdct36[3][j], -1 / (times * ref_cos_pi(35 - 2 * j, 72)))) << j;
    }
    for (int k = 0; k < 3; k++) EXPECT_TRUE(nearest_single(t_imdct12[0][k], ref_cos_pi(k, 6))) << k;
    for (int j = 0; j < 3; j++) {
        EXPECT_TRUE(nearest_single(t_imdct12[1][j], 1 / (2 * ref_cos_pi(2 * j + 1, 12)))) << j;
        EXPECT_TRUE(nearest_single(t_imdct12[2][j], 1 / (2 * ref_cos_pi(2 * j + 1, 24)))) << j;
        EXPECT_TRUE(nearest_single(t_imdct12[3][j], 1 / (2 * ref_cos_pi(11 - 2 * j, 24)))) << j;
    }
    for (int i = 0; i < 12; i++) EXPECT_TRUE(nearest_single(t_sigma12[i], ref_sin_pi(2 * i + 1, 24))) << i;
}

TEST(AliasReduction, OneButterflyAtOneBoundary) {
    build_layer3_tables();
    memset(xr, 0, sizeof xr);
    xr[0][17] = 1.0;
    alias_reduction(0);
    EXPECT_EQ(xr[0][17], 0.857492925712);
    EXPECT_EQ(xr[0][18], -0.514495755427);
    for (int i = 0; i < 576; i++) ASSERT_EQ(xr[0][i], i == 17 || i == 18 ? xr[0][i] : 0.0) << i;

    // Butterfly 5 of the last boundary gives its coefficient as stored.
    memset(xr, 0, sizeof xr);
    xr[1][18 * 31 - 6] = 1.0;
    alias_reduction(1);
    EXPECT_EQ(std::bit_cast<uint64_t>(xr[1][18 * 31 + 5]), 0xBFA4F970DD81CC3Du);
    EXPECT_EQ(xr[1][18 * 31 - 6], 0.999160558175);
}

// Every path this processor runs (lanes of several subbands) and the body at every
// width gives the portable one's bits for every block type and every run of
// subbands; the runs leave each width's remainders to the narrower ones.
TEST(Imdct, EveryPathMatchesThePortableBitForBit) {
    build_layer3_tables();
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-30000.0, 30000.0);
    const int ranges[][2] = {{0, 32}, {0, 2}, {2, 32}, {2, 3}, {1, 8}, {3, 10}, {5, 30}, {7, 7}};
    for (int t = 0; t < 4; t++)
        for (const auto& range : ranges) {
            double spectrum[576], overlap[18][32], previous_res[32][18];
            for (double& v : spectrum) v = value(random);
            for (auto& row : overlap)
                for (double& v : row) v = value(random);
            for (auto& row : previous_res)
                for (double& v : row) v = value(random);

            std::copy(spectrum, spectrum + 576, xr[1]);
            memcpy(s[1], overlap, sizeof overlap);
            memcpy(res, previous_res, sizeof res);
            t_imdct_paths[0].function(t, range[0], range[1], 1, res);
            double want[32][18], want_overlap[18][32];
            memcpy(want, res, sizeof res);
            memcpy(want_overlap, s[1], sizeof overlap);

            for (KernelPaths<ImdctPath> table : {t_imdct_paths, t_imdct_widths})
                for (const auto& path : table) {
                    if (!processor_runs(path.level)) continue;
                    // Into an array of its own, res left as it was.
                    std::copy(spectrum, spectrum + 576, xr[1]);
                    memcpy(s[1], overlap, sizeof overlap);
                    memcpy(res, previous_res, sizeof res);
                    double out[32][18];
                    memcpy(out, previous_res, sizeof out);
                    path.function(t, range[0], range[1], 1, out);
                    EXPECT_EQ(memcmp(want, out, sizeof out), 0) << path.name << " type " << t << " from " << range[0];
                    EXPECT_EQ(memcmp(previous_res, res, sizeof res), 0) << path.name;
                    EXPECT_EQ(memcmp(want_overlap, s[1], sizeof overlap), 0)
                        << path.name << " type " << t << " from " << range[0];
                }
        }
}

// Every butterfly of every boundary computes exactly a cs - ca b and b cs + a ca,
// on every path this processor runs and at every width.
TEST(AliasReduction, EveryButterflyAsItsFormula) {
    build_layer3_tables();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    double before[576];
    for (double& v : before) v = value(random);
    double want[576];
    std::copy(before, before + 576, want);
    for (int sb = 1; sb < 32; sb++)
        for (int i = 0; i < 8; i++) {
            double a = before[18 * sb - 1 - i], b = before[18 * sb + i];
            want[18 * sb - 1 - i] = a * t_cs[i] - t_ca[i] * b;
            want[18 * sb + i] = b * t_cs[i] + a * t_ca[i];
        }
    for (KernelPaths<AliasPath> table : {t_alias_paths, t_alias_widths})
        for (const auto& path : table) {
            if (!processor_runs(path.level)) continue;
            std::copy(before, before + 576, xr[0]);
            path.function(0, 1, 32);
            EXPECT_EQ(memcmp(want, xr[0], sizeof want), 0) << path.name;
        }
}

TEST(AliasReduction, CoefficientsFollowTheStandardsRule) {
    build_layer3_tables();
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; i++) {
        memset(xr, 0, sizeof xr);
        xr[0][18 * 5 - 1 - i] = 1.0;
        alias_reduction(0);
        // cs = 1/sqrt(1 + c^2) and ca = c/sqrt(1 + c^2): ca/cs = c, cs^2 + ca^2 = 1.
        double cs = xr[0][18 * 5 - 1 - i], ca = xr[0][18 * 5 + i];
        EXPECT_GT(cs, 0.0);
        EXPECT_NEAR(ca / cs, c[i], 1e-11) << i;
        EXPECT_NEAR(cs * cs + ca * ca, 1.0, 1e-11) << i;
    }
}

// Per subband: res and the new overlap of a granule through hybrid_synthesis, against
// the stages called one by one.
enum Alias { no_alias, first_boundary, every_boundary };

struct BlockCase {
    int window_switching_flag, block_type, mixed_block_flag;
    Alias alias;
    int type01, type_rest;
};

// The butterflies of the boundary between subbands 0 and 1 alone (entries 10..25): each
// boundary has entries of its own, so the others are put back after a full reduction.
void alias_reduction_first_boundary(int ch) {
    double original[576];
    std::copy(xr[ch], xr[ch] + 576, original);
    alias_reduction(ch);
    std::copy(original, original + 10, xr[ch]);
    std::copy(original + 26, original + 576, xr[ch] + 26);
}

TEST(HybridSynthesis, BlockTypesAliasReductionAndSkippedSubbands) {
    build_layer3_tables();
    const BlockCase cases[] = {
        {0, 0, 0, every_boundary, 0, 0},
        {1, 1, 0, every_boundary, 1, 1},
        {1, 3, 0, every_boundary, 3, 3},
        {1, 2, 0, no_alias, 2, 2},
        {1, 2, 1, first_boundary, 0, 2},  // mixed: two long subbands, reduced between them
        {1, 1, 1, every_boundary, 0, 1},  // a start or stop block with the flag: normal window below
        {1, 3, 1, every_boundary, 0, 3},
        {0, 0, 1, every_boundary, 0, 0},  // the flag means nothing without window switching
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (const BlockCase& c : cases)
        for (int count : {0, 1, 2, 3, 17, 32}) {
            SideInfo info{};
            info.window_switching_flag[1][0] = c.window_switching_flag;
            info.block_type[1][0] = c.block_type;
            info.mixed_block_flag[1][0] = c.mixed_block_flag;
            double spectrum[576], overlap[18][32];
            for (double& v : spectrum) v = value(random);
            for (auto& row : overlap)
                for (double& v : row) v = value(random);

            std::copy(spectrum, spectrum + 576, xr[0]);
            memcpy(s[0], overlap, sizeof overlap);
            no_of_imdcts[0] = count;
            hybrid_synthesis(1, 0, info, res);
            double got[32][18], got_overlap[18][32];
            memcpy(got, res, sizeof res);
            memcpy(got_overlap, s[0], sizeof overlap);

            std::copy(spectrum, spectrum + 576, xr[0]);
            memcpy(s[0], overlap, sizeof overlap);
            if (c.alias == every_boundary) alias_reduction(0);
            if (c.alias == first_boundary) alias_reduction_first_boundary(0);
            int transformed = std::max(count, 2);
            for (int sb = 0; sb < 32; sb++) {
                if (sb < transformed) {
                    imdct(sb < 2 ? c.type01 : c.type_rest, sb, 0);
                } else {
                    // A skipped subband is one whose spectrum is zero.
                    for (int i = 0; i < 18; i++) xr[0][18 * sb + i] = 0.0;
                    imdct(c.type_rest, sb, 0);
                }
                for (int i = 0; i < 18; i++) {
                    ASSERT_EQ(got[sb][i], res[sb][i]) << c.block_type << c.mixed_block_flag << " count " << count
                                                      << " sb " << sb << " i " << i;
                    ASSERT_EQ(got_overlap[i][sb], s[0][i][sb] + 0.0);
                }
            }
        }
}

// A mixed block's only butterflies lie between its two long subbands: a lone line 17
// becomes 0.857492925712 and, in line 18, -0.514495755427, while lines 35 and 36, on
// the boundary into the short part, stay as they are.
TEST(HybridSynthesis, MixedBlockAliasReducesOnlyItsLongBoundary) {
    build_layer3_tables();
    SideInfo info{};
    info.window_switching_flag[0][0] = 1;
    info.block_type[0][0] = 2;
    info.mixed_block_flag[0][0] = 1;
    memset(xr, 0, sizeof xr);
    memset(s, 0, sizeof s);
    xr[0][17] = 1.0;
    xr[0][35] = 0.25;
    xr[0][36] = 0.5;
    no_of_imdcts[0] = 32;
    hybrid_synthesis(0, 0, info, res);
    double got[32][18];
    memcpy(got, res, sizeof res);

    memset(xr, 0, sizeof xr);
    memset(s, 0, sizeof s);
    xr[0][17] = 0.857492925712;
    xr[0][18] = -0.514495755427;
    xr[0][35] = 0.25;
    xr[0][36] = 0.5;
    for (int sb = 0; sb < 32; sb++) imdct(sb < 2 ? 0 : 2, sb, 0);
    for (int sb = 0; sb < 32; sb++)
        for (int i = 0; i < 18; i++) ASSERT_EQ(got[sb][i], res[sb][i]) << sb << " " << i;
}

TEST(HybridSynthesis, SilentSubbandHandsOverItsOverlap) {
    build_layer3_tables();
    SideInfo info{};
    memset(xr, 0, sizeof xr);
    for (int sb = 0; sb < 32; sb++)
        for (int i = 0; i < 18; i++) s[0][i][sb] = sb * 100 + i + 1;
    no_of_imdcts[0] = 1;
    hybrid_synthesis(0, 0, info, res);
    for (int sb = 0; sb < 32; sb++)
        for (int i = 0; i < 18; i++) {
            double previous = sb * 100 + i + 1;
            ASSERT_EQ(res[sb][i], (sb & i & 1) ? -previous : previous) << sb << " " << i;
            ASSERT_EQ(s[0][i][sb], 0.0);
        }
}

}  // namespace

// Every hand-over path and width from subbands of either parity, with lanes left over,
// on overlaps of values, of zero bits only, and of zeros with a few negative zeros or one
// value among them: the overlap moves to the slots with the inversion (bit for bit, zeros'
// signs included), only at first..31, and leaves 0.0 behind.
TEST(HybridSynthesis, EveryHandOverPathMovesOnlyTheSilentSubbands) {
    build_layer3_tables();
    enum Fill { values, zeros, negative_zeros, one_value };
    const auto previous = [](Fill fill, int sb, int i) {
        if (fill == values) return sb * 100.0 + i + 1;
        if (fill == negative_zeros && (sb * 18 + i) % 7 == 3) return -0.0;
        if (fill == one_value && sb == 29 && i == 13) return 5.0;
        return 0.0;
    };
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    for (KernelPaths<HandOverPath> table : {t_hand_over_paths, t_hand_over_widths})
        for (const auto& path : table) {
            if (!processor_runs(path.level)) continue;
            for (Fill fill : {values, zeros, negative_zeros, one_value})
                for (int first : {0, 2, 3, 7, 21, 30, 31, 32}) {
                    for (int sb = 0; sb < 32; sb++)
                        for (int i = 0; i < 18; i++) s[1][i][sb] = previous(fill, sb, i);
                    double out[32][18];
                    for (auto& row : out) std::fill(row, row + 18, -7.0);
                    path.function(first, 1, out);
                    for (int sb = 0; sb < 32; sb++)
                        for (int i = 0; i < 18; i++) {
                            double p = previous(fill, sb, i);
                            bool silent = sb >= first;
                            ASSERT_EQ(bits(out[sb][i]), bits(!silent ? -7.0 : (sb & i & 1) ? -p : p))
                                << path.name << " fill " << fill << " from " << first << " sb " << sb << " i " << i;
                            ASSERT_EQ(bits(s[1][i][sb]), bits(silent ? 0.0 : p)) << path.name << " from " << first;
                        }
                }
        }
}
