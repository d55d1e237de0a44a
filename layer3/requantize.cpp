// Layer III requantization of one channel: x^(4/3) from a table, times a gain formed
// once per band (and window) from quarter powers of two; short blocks are scattered
// into the IMDCT's window order through t_reorder on the way.

#include <algorithm>
#include <cmath>

#include "layer3/internal.h"
#include "layer3/layer3.h"

double xr[2][576];
int32_t no_of_imdcts[2];

// The exponent is the decimal 1.33333333333, not 4/3: bit pattern 0x3FF5555555551AB1.
constexpr double t43_exponent = 1.33333333333;

// Beyond the 8192 entries of the table's own range: 8192 to 8206, which 15 plus 13
// escape bits can still reach, built by the same rule. The table holds the negated
// powers below its middle, so that a line's sign needs no work of its own.
constexpr int t43_middle = t43_size - 1;
#if defined(__GNUC__) && !defined(__clang__)
// GCC evaluates pow in constant expressions correctly rounded, so the table has the
// same bits on every host, whatever its C library's pow does (glibc's is not always
// correctly rounded), and the program needs no maths library.
namespace {

struct t43_table {
    double values[2 * t43_size - 1];
};

constexpr t43_table build_t43() {
    t43_table table{};
    for (int i = 0; i < t43_size; i++) {
        double power = std::pow(double(i), t43_exponent);
        table.values[t43_middle - i] = -power;
        table.values[t43_middle + i] = power;
    }
    return table;
}

constexpr t43_table t43_values = build_t43();

}  // namespace

const double (&t_43_signed)[2 * t43_size - 1] = t43_values.values;

void calculate_t43() {}
#else
// Compilers that cannot evaluate pow at compile time build the table at start-up.
static double t43_values[2 * t43_size - 1];
const double (&t_43_signed)[2 * t43_size - 1] = t43_values;

void calculate_t43() {
    for (int i = 0; i < t43_size; i++) {
        double power = pow(double(i), t43_exponent);
        t43_values[t43_middle - i] = -power;
        t43_values[t43_middle + i] = power;
    }
}
#endif

const double (&t_43)[t43_size] = *reinterpret_cast<const double (*)[t43_size]>(t_43_signed + t43_middle);

constexpr double t_pow2q[4] = {1.0, 1.189207115, 1.414213562, 1.6817928301};
constexpr double t_pow2q_inv[4] = {1.0, 0.840896415, 0.707106781, 0.594603557};
const int32_t t_pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Gain of quarter-step exponent e: an exact power of two times a stored quarter power,
// for every e the fields can give (-326 to 45), with no floor. 2^k is a normal double
// for these k, so a product with 2^-k built from its exponent bits equals the quotient
// by 2^k, without a division; exponents below the normal range are held at its edge.
static constexpr double power_of_two(int k) { return std::bit_cast<double>(uint64_t(1023 + k) << 52); }

static constexpr double computed_gain(int e) {
    e = std::max(e, -4 * 1022);
    if (e >= 0) return t_pow2q[e & 3] * power_of_two(e >> 2);
    int n = -e;
    return t_pow2q_inv[n & 3] * power_of_two(-(n >> 2));
}

// The gains of the exponents -326 (global_gain 0, the largest subblock gain and short
// scale factor) to 45, computed at compile time by the same rule; the rare others (long
// scale factors above 15) are computed.
constexpr int gains_lowest = -326, gains_highest = 45;
struct gain_table {
    double values[gains_highest - gains_lowest + 1];
};
static constexpr gain_table build_gains() {
    gain_table table{};
    for (int e = gains_lowest; e <= gains_highest; e++) table.values[e - gains_lowest] = computed_gain(e);
    return table;
}
static constexpr gain_table t_gains = build_gains();

static double gain_of(int e) {
    return e >= gains_lowest && e <= gains_highest ? t_gains.values[e - gains_lowest] : computed_gain(e);
}

double long_gain(int band, int global_gain, int scalefac_scale, int scalefac, int preflag) {
    int shift = 1 + (scalefac_scale & 1);
    int e = global_gain - 210 - (scalefac << shift);
    if (preflag) e -= t_pretab[band] << shift;
    return gain_of(e);
}

double short_gain(int global_gain, int subblock_gain, int scalefac_scale, int scalefac) {
    int shift = 1 + (scalefac_scale & 1);
    return gain_of(global_gain - 210 - 8 * subblock_gain - (scalefac << shift));
}

void scale_lines(const int32_t* values, const double* gains, const int32_t* last, double* out, int count) {
    if (count > 0) scale_path(values, gains, last, out, count);
}

void long_band_gains(int gr, int ch, const SideInfo& info, int to, int preflag, double* gains) {
    const int32_t* sf = scalefac_l[gr][ch];
    int gg = info.global_gain[gr][ch];
    int scale = info.scalefac_scale[gr][ch];
    for (int b = 0; b < 22 && (b == 0 || t_l[b - 1] + 1 < to); b++) gains[b] = long_gain(b, gg, scale, sf[b], preflag);
}

// Long lines 0..to-1 of one channel with their band gains.
static void requantize_long(int gr, int ch, const SideInfo& info, int to, int preflag) {
    double gains[22];
    long_band_gains(gr, ch, info, to, preflag, gains);
    scale_lines(is[ch], gains, t_l, xr[ch], to);
}

void clear_short_part(double* x, int first) { std::fill(x + first, x + 576, 0.0); }

// Short bands from band b (bitstream position j) while j < limit, each band completed
// in all three windows, scaled in bitstream order and then scattered to the window
// order; the positions left over get 0.0.
static void requantize_short(int gr, int ch, const SideInfo& info, const FrameHeader& header,
                             int j, int b) {
    const int16_t* reorder = t_reorder[header.ID & 1][header.sampling_frequency % 3];
    double* out = xr[ch];
    int gg = info.global_gain[gr][ch];
    int scale = info.scalefac_scale[gr][ch];
    int limit = non_zero[ch];
    int first = j;
    double gains[39], values[576];
    int32_t last[39];
    int runs = 0;
    for (; b < 13 && j < limit; b++) {
        int width = short_band_width(b);
        for (int w = 0; w < 3; w++) {
            gains[runs] = short_gain(gg, info.subblock_gain[gr][ch][w], scale, scalefac_s[gr][ch][b][w]);
            j += width;
            last[runs++] = j - first - 1;
        }
    }
    scale_lines(is[ch] + first, gains, last, values + first, j - first);
    // The positions left over cleared at once, before the scattered ones are written.
    if (j < 576) clear_short_part(out, first);
    for (int k = first; k < j; k++) out[reorder[k]] = values[k];
}

void requantize_mono(int gr, int ch, const SideInfo& info, const FrameHeader& header) {
    no_of_imdcts[0] = no_of_imdcts[1] = 32;
    if (!is_short_block(info, gr, ch)) {
        int n = non_zero[ch];
        requantize_long(gr, ch, info, n, info.preflag[gr][ch]);
        for (int i = n; i < 576; i++) xr[ch][i] = 0.0;
    } else if (info.mixed_block_flag[gr][ch] == 0) {
        requantize_short(gr, ch, info, header, 0, 0);
    } else {
        // Lines 0..35 are the long bands up to the one that ends at line 35.
        requantize_long(gr, ch, info, 36, 0);
        requantize_short(gr, ch, info, header, 36, 3);
    }
}
