// Layer II tables: the five allocation pairs with the rule that picks one for
// a frame, the scale factors, and the quantization classes with their
// requantization constants.
#include "layer2/layer2_decode.h"

namespace {

// Classes of the codes 0, 1, 2, ... of one subband; entries past 2^nbal - 1 stay 0.
constexpr AllocRow row_b2a_low = {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr AllocRow row_b2a_mid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17};
constexpr AllocRow row_b2a_high = {0, 1, 2, 3, 4, 5, 6, 17};
constexpr AllocRow row_b2a_top = {0, 1, 2, 17};
constexpr AllocRow row_b2c_low = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr AllocRow row_b2c_high = {0, 1, 2, 4, 5, 6, 7, 8};
constexpr AllocRow row_mpg2_low = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr AllocRow row_mpg2_mid = {0, 1, 2, 4, 5, 6, 7, 8};
constexpr AllocRow row_mpg2_high = {0, 1, 2, 4};

// Subbands first..last share one nbal and one row of classes.
struct Band {
    int first, last;
    int8_t nbal;
    AllocRow classes;
};

template <size_t sblimit, size_t bands>
constexpr std::array<int8_t, sblimit> nbal_table(const Band (&layout)[bands]) {
    std::array<int8_t, sblimit> table{};
    for (const Band& band : layout)
        for (int sb = band.first; sb <= band.last; sb++) table[sb] = band.nbal;
    return table;
}

template <size_t sblimit, size_t bands>
constexpr std::array<AllocRow, sblimit> alloc_table(const Band (&layout)[bands]) {
    std::array<AllocRow, sblimit> table{};
    for (const Band& band : layout)
        for (int sb = band.first; sb <= band.last; sb++) table[sb] = band.classes;
    return table;
}

constexpr Band layout0[] = {{0, 2, 4, row_b2a_low}, {3, 10, 4, row_b2a_mid}, {11, 22, 3, row_b2a_high},
                            {23, 26, 2, row_b2a_top}};
constexpr Band layout1[] = {{0, 2, 4, row_b2a_low}, {3, 10, 4, row_b2a_mid}, {11, 22, 3, row_b2a_high},
                            {23, 29, 2, row_b2a_top}};
constexpr Band layout2[] = {{0, 1, 4, row_b2c_low}, {2, 7, 3, row_b2c_high}};
constexpr Band layout3[] = {{0, 1, 4, row_b2c_low}, {2, 11, 3, row_b2c_high}};
constexpr Band layoutMPG2[] = {{0, 3, 4, row_mpg2_low}, {4, 10, 3, row_mpg2_mid}, {11, 29, 2, row_mpg2_high}};

}  // namespace

const std::array<int8_t, 27> t_nbal0 = nbal_table<27>(layout0);
const std::array<int8_t, 30> t_nbal1 = nbal_table<30>(layout1);
const std::array<int8_t, 8> t_nbal2 = nbal_table<8>(layout2);
const std::array<int8_t, 12> t_nbal3 = nbal_table<12>(layout3);
const std::array<int8_t, 30> t_nbalMPG2 = nbal_table<30>(layoutMPG2);
const std::array<AllocRow, 27> t_alloc0 = alloc_table<27>(layout0);
const std::array<AllocRow, 30> t_alloc1 = alloc_table<30>(layout1);
const std::array<AllocRow, 8> t_alloc2 = alloc_table<8>(layout2);
const std::array<AllocRow, 12> t_alloc3 = alloc_table<12>(layout3);
const std::array<AllocRow, 30> t_allocMPG2 = alloc_table<30>(layoutMPG2);

const AllocationPair pair0 = {t_nbal0.data(), t_alloc0.data(), 27};
const AllocationPair pair1 = {t_nbal1.data(), t_alloc1.data(), 30};
const AllocationPair pair2 = {t_nbal2.data(), t_alloc2.data(), 8};
const AllocationPair pair3 = {t_nbal3.data(), t_alloc3.data(), 12};
const AllocationPair pairMPG2 = {t_nbalMPG2.data(), t_allocMPG2.data(), 30};

// By the rate per channel: below 56 kbit/s the low-rate pair, 56 to 80 pair 0,
// above that the high-rate pair. The ranges also take the rates Layer II does
// not allow for the mode (16 to 40 kbit/s per channel of two channels, 224 and
// up of one), which encoders write: other decoders play them with the pair of
// the nearest allowed rate. Free format gives no rate to choose by.
const AllocationPair* choose_allocation(const FrameHeader& header) {
    if (header.ID == 0) return &pairMPG2;
    int rate = t_bitrate[header.ID][3 - header.layer][header.bitrate_index];
    if (rate == 0) return nullptr;
    if (header.mode != 3) rate /= 2;
    if (rate < 56) return header.sampling_frequency == 2 ? &pair3 : &pair2;
    if (rate <= 80) return &pair0;
    return header.sampling_frequency == 1 ? &pair0 : &pair1;
}

// 2.0 x 2^(-i/3) to fourteen decimals; index 63 is forbidden and scales to nearly nothing.
const double t_scalefactor[64] = {
    2.00000000000000, 1.58740105196820, 1.25992104989487, 1.00000000000000,
    0.79370052598410, 0.62996052494744, 0.50000000000000, 0.39685026299205,
    0.31498026247372, 0.25000000000000, 0.19842513149602, 0.15749013123686,
    0.12500000000000, 0.09921256574801, 0.07874506561843, 0.06250000000000,
    0.04960628287401, 0.03937253280921, 0.03125000000000, 0.02480314143700,
    0.01968626640461, 0.01562500000000, 0.01240157071850, 0.00984313320230,
    0.00781250000000, 0.00620078535925, 0.00492156660115, 0.00390625000000,
    0.00310039267963, 0.00246078330058, 0.00195312500000, 0.00155019633981,
    0.00123039165029, 0.00097656250000, 0.00077509816991, 0.00061519582514,
    0.00048828125000, 0.00038754908495, 0.00030759791257, 0.00024414062500,
    0.00019377454248, 0.00015379895629, 0.00012207031250, 0.00009688727124,
    0.00007689947814, 0.00006103515625, 0.00004844363562, 0.00003844973907,
    0.00003051757813, 0.00002422181781, 0.00001922486954, 0.00001525878906,
    0.00001211090890, 0.00000961243477, 0.00000762939453, 0.00000605545445,
    0.00000480621738, 0.00000381469727, 0.00000302772723, 0.00000240310869,
    0.00000190734863, 0.00000151386361, 0.00000120155435, 1e-20,
};

// Class 0 transmits nothing and is never looked up; classes 1..17 are the
// 3, 5, 7, 9, 15, 31, ... 65535-step classes. Grouped: 3, 5 and 9 steps.
const int8_t t_grouping[18] = {0, 3, 5, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const int32_t t_bpc[18] = {0, 5, 7, 3, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const int32_t t_nlevels[18] = {0,   3,   7,    7,    15,   15,   31,    63,    127,
                               255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
const double t_c[18] = {
    0.0,           1.33333333333, 1.6,           1.14285714286, 1.77777777777, 1.06666666666,
    1.03225806452, 1.01587301587, 1.00787401575, 1.00392156863, 1.00195694716, 1.00097751711,
    1.00048851979, 1.00024420024, 1.00012208522, 1.00006103888, 1.00003051851, 1.00001525902,
};
const double t_d[18] = {
    0.0,        0.5,         0.5,          0.25,          0.5,           0.125,
    0.0625,     0.03125,     0.015625,     0.0078125,     0.00390625,    0.001953125,
    0.0009765625, 0.00048828125, 0.00024414063, 0.00012207031, 0.00006103516, 0.00003051758,
};
// 2 / (nlevels + 1) and d - 1, six significant digits, for the ungrouped classes.
const double t_nli[18] = {
    0.0,        0.5,        0.25,        0.25,        0.125,       0.125,
    0.0625,     0.03125,    0.015625,    0.0078125,   0.00390625,  0.00195313,
    0.000976563, 0.000488281, 0.000244141, 0.00012207, 0.0000610352, 0.0000305176,
};
const double t_dd[18] = {
    -1.0,      -0.5,      -0.5,      -0.75,     -0.5,      -0.875,
    -0.9375,   -0.96875,  -0.984375, -0.992188, -0.996094, -0.998047,
    -0.999023, -0.999512, -0.999756, -0.999878, -0.999939, -0.999969,
};
