// Layer III hybrid filterbank, frequency to time, for one channel: alias-reduction
// butterflies, a fast 36-point or three 12-point IMDCTs per subband, windowing,
// overlap-add with the previous granule and the inversion of odd subbands.

#include <algorithm>

#include "layer3/internal.h"
#include "layer3/layer3.h"
#include "output/output.h"

double s[2][32][18];
double win[4][36];

const double t_cs[8] = {0.857492925712, 0.881741997318, 0.949628649103, 0.983314592492,
                        0.995517816065, 0.999160558175, 0.999899195243, 0.999993155067};
const double t_ca[8] = {-0.514495755427, -0.471731968565, -0.313377454204, -0.181913199611,
                        -0.0945741925262, -0.040965582885200004, -0.0141985685725, -0.00369997467375};

namespace {

// The windows and transform constants are built at compile time in double-double
// arithmetic (a value held as the unevaluated sum hi + lo), exactly enough to round
// every sine and cosine correctly, and without the C library's trigonometry, which
// emulated PowerPCs cannot always run.
struct dd {
    double hi, lo;
};

constexpr dd quick_two_sum(double a, double b) {
    double sum = a + b;
    return {sum, b - (sum - a)};
}

constexpr dd two_sum(double a, double b) {
    double sum = a + b, v = sum - a;
    return {sum, (a - (sum - v)) + (b - v)};
}

// Dekker's split and product: exact as long as products are not fused.
constexpr dd split(double a) {
    double t = 134217729.0 * a;
    double hi = t - (t - a);
    return {hi, a - hi};
}

constexpr dd two_prod(double a, double b) {
    double p = a * b;
    dd x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr dd operator-(dd a) { return {-a.hi, -a.lo}; }

constexpr dd operator+(dd a, dd b) {
    dd sum = two_sum(a.hi, b.hi), low = two_sum(a.lo, b.lo);
    sum = quick_two_sum(sum.hi, sum.lo + low.hi);
    return quick_two_sum(sum.hi, sum.lo + low.lo);
}

constexpr dd operator*(dd a, dd b) {
    dd p = two_prod(a.hi, b.hi);
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr dd operator/(dd a, dd b) {
    double q1 = a.hi / b.hi;
    dd r = a + -(b * dd{q1, 0});
    double q2 = r.hi / b.hi;
    r = r + -(b * dd{q2, 0});
    return quick_two_sum(q1, q2) + dd{r.hi / b.hi, 0};
}

constexpr dd pi = {3.141592653589793116, 1.2246467991473532e-16};

// sin (odd) or cos by the Taylor series; arguments up to pi.
constexpr dd series(dd x, bool odd) {
    dd x2 = x * x, term = odd ? x : dd{1, 0}, sum = term;
    for (int n = odd ? 2 : 1; n < 64; n += 2) {
        term = -(term * x2 / dd{double(n) * (n + 1), 0});
        sum = sum + term;
    }
    return sum;
}

constexpr double sin_of(double x) { return series({x, 0}, true).hi; }
// The single-precision value of f(m pi / n).
constexpr double single_of(dd value) { return double(float(value.hi)); }
constexpr dd cos_pi(int m, int n) { return series(pi * dd{double(m), 0} / dd{double(n), 0}, false); }
constexpr dd sin_pi(int m, int n) { return series(pi * dd{double(m), 0} / dd{double(n), 0}, true); }
constexpr dd reciprocal(double factor, dd x) { return dd{1, 0} / (dd{factor, 0} * x); }

struct imdct_tables {
    double win[4][36];
    double c36[4][9];
    double c12[4][3];
    double sigma12[12];
};

constexpr imdct_tables build_tables() {
    imdct_tables t{};
    // The single-precision values of pi/36 and pi/12; the angles are formed in double.
    const double a36 = single_of(pi / dd{36, 0});
    const double a12 = single_of(pi / dd{12, 0});
    for (int i = 0; i < 36; i++) {
        double normal = sin_of((i + 0.5) * a36);
        t.win[0][i] = normal;
        t.win[1][i] = i < 18 ? normal : i < 24 ? 1.0 : i < 30 ? sin_of((i + 0.5 - 18) * a12) : 0.0;
        t.win[2][i] = 0.0;
        t.win[3][i] = i < 6 ? 0.0 : i < 12 ? sin_of((i + 0.5 - 6) * a12) : i < 18 ? 1.0 : normal;
    }

    for (int m = 0; m < 9; m++) t.c36[0][m] = single_of(dd{2, 0} * cos_pi(m, 18));
    for (int j = 0; j < 9; j++) {
        t.c36[1][j] = single_of(reciprocal(2, cos_pi(2 * j + 1, 36)));
        // E_4 and O_4 lack the factor 2 of the other outputs.
        double times = j == 4 ? 2 : 4;
        t.c36[2][j] = -single_of(reciprocal(times, cos_pi(2 * j + 1, 72)));
        t.c36[3][j] = -single_of(reciprocal(times, cos_pi(35 - 2 * j, 72)));
    }

    for (int k = 0; k < 3; k++) t.c12[0][k] = single_of(cos_pi(k, 6));
    for (int j = 0; j < 3; j++) {
        t.c12[1][j] = single_of(reciprocal(2, cos_pi(2 * j + 1, 12)));
        t.c12[2][j] = single_of(reciprocal(2, cos_pi(2 * j + 1, 24)));
        t.c12[3][j] = single_of(reciprocal(2, cos_pi(11 - 2 * j, 24)));
    }
    for (int i = 0; i < 12; i++) t.sigma12[i] = single_of(sin_pi(2 * i + 1, 24));
    return t;
}

constexpr imdct_tables imdct_constants = build_tables();

}  // namespace

const double (&t_imdct36)[4][9] = imdct_constants.c36;
const double (&t_imdct12)[4][3] = imdct_constants.c12;
const double (&t_sigma12)[12] = imdct_constants.sigma12;

void imdct_init() { std::copy(&imdct_constants.win[0][0], &imdct_constants.win[0][0] + 4 * 36, &win[0][0]); }

static inline void butterfly(double* x, int i) {
    double a = x[-1 - i];
    double b = x[i];
    x[-1 - i] = a * t_cs[i] - t_ca[i] * b;
    x[i] = b * t_cs[i] + a * t_ca[i];
}

void alias_reduction(int ch) {
    for (int sb = 1; sb < 32; sb++) {
        double* x = xr[ch] + 18 * sb;
        butterfly(x, 0);
        butterfly(x, 1);
        butterfly(x, 2);
        butterfly(x, 3);
        butterfly(x, 4);
        butterfly(x, 5);
        butterfly(x, 6);
        butterfly(x, 7);
    }
}

// The 9-point cosine sums E_j = 2 sum_k v_k cos((2j + 1) k pi/18) (E_4 without the 2),
// from the even-k and odd-k halves that the pairs (j, 8 - j) share.
static inline void sums9(double v0, double v1, double v2, double v3, double v4, double v5, double v6, double v7,
                         double v8, double (&out)[9]) {
    const double* c = imdct_constants.c36[0];
    double twice0 = v0 + v0;
    double base = twice0 + v6;  // 2cos(6 pi/18) is 1
    double even0 = base + c[2] * v2 + c[4] * v4 + c[8] * v8;
    double odd0 = c[1] * v1 + c[3] * v3 + c[5] * v5 + c[7] * v7;
    double even1 = twice0 - (v6 + v6) + (v2 - v4 - v8);
    double odd1 = c[3] * (v1 - v5 - v7);
    double even2 = base - c[8] * v2 - c[2] * v4 + c[4] * v8;
    double odd2 = c[5] * v1 - c[3] * v3 - c[7] * v5 + c[1] * v7;
    double even3 = base - c[4] * v2 + c[8] * v4 - c[2] * v8;
    double odd3 = c[7] * v1 - c[3] * v3 + c[1] * v5 - c[5] * v7;
    out[0] = even0 + odd0;
    out[8] = even0 - odd0;
    out[1] = even1 + odd1;
    out[7] = even1 - odd1;
    out[2] = even2 + odd2;
    out[6] = even2 - odd2;
    out[3] = even3 + odd3;
    out[5] = even3 - odd3;
    out[4] = v0 - v2 + v4 - v6 + v8;
}

// 36-point IMDCT of the 18 lines x, windowed, overlapped into out and the overlap.
static void imdct36(const double* x, const double* window, double* out, double* overlap) {
    // Running sums: x[k] += x[k - 1] from the top, then x[k] += x[k - 2] for odd k.
    double x0 = x[0], x1 = x[1] + x[0], x2 = x[2] + x[1], x3 = x[3] + x[2], x4 = x[4] + x[3];
    double x5 = x[5] + x[4], x6 = x[6] + x[5], x7 = x[7] + x[6], x8 = x[8] + x[7], x9 = x[9] + x[8];
    double x10 = x[10] + x[9], x11 = x[11] + x[10], x12 = x[12] + x[11], x13 = x[13] + x[12];
    double x14 = x[14] + x[13], x15 = x[15] + x[14], x16 = x[16] + x[15], x17 = x[17] + x[16];
    x17 += x15;
    x15 += x13;
    x13 += x11;
    x11 += x9;
    x9 += x7;
    x7 += x5;
    x5 += x3;
    x3 += x1;

    double ev[9], od[9];
    sums9(x0, x2, x4, x6, x8, x10, x12, x14, x16, ev);
    sums9(x1, x3, x5, x7, x9, x11, x13, x15, x17, od);

#pragma GCC unroll 9
    for (int j = 0; j < 9; j++) {
        double op = od[j] * imdct_constants.c36[1][j];
        double v = (ev[j] + op) * imdct_constants.c36[2][j];
        double u = (ev[j] - op) * imdct_constants.c36[3][j];
        out[9 + j] = u * window[9 + j] + overlap[9 + j];
        out[8 - j] = -u * window[8 - j] + overlap[8 - j];
        overlap[9 + j] = v * window[27 + j];
        overlap[8 - j] = v * window[26 - j];
    }
}

// 12-point IMDCT of the six lines x, with the short window folded in, into z.
static inline void imdct12(const double* x, double (&z)[12]) {
    double x0 = x[0], x1 = x[1] + x[0], x2 = x[2] + x[1], x3 = x[3] + x[2], x4 = x[4] + x[3], x5 = x[5] + x[4];
    x5 += x3;
    x3 += x1;

    const double c = imdct_constants.c12[0][1];
    double e0 = x0 + 0.5 * x4, e1 = c * x2;
    double o0 = x1 + 0.5 * x5, o1 = c * x3;
    double ee[3] = {e0 + e1, x0 - x4, e0 - e1};
    double oo[3] = {o0 + o1, x1 - x5, o0 - o1};
    double p[3], m[3];
    for (int j = 0; j < 3; j++) {
        double op = oo[j] * imdct_constants.c12[1][j];
        p[j] = (ee[j] + op) * imdct_constants.c12[2][j];
        m[j] = (ee[j] - op) * imdct_constants.c12[3][j];
    }
    const double* sg = imdct_constants.sigma12;
    z[0] = m[2] * sg[0];
    z[1] = m[1] * sg[1];
    z[2] = m[0] * sg[2];
    z[3] = -m[0] * sg[3];
    z[4] = -m[1] * sg[4];
    z[5] = -m[2] * sg[5];
    z[6] = -p[2] * sg[6];
    z[7] = -p[1] * sg[7];
    z[8] = -p[0] * sg[8];
    z[9] = -p[0] * sg[9];
    z[10] = -p[1] * sg[10];
    z[11] = -p[2] * sg[11];
}

// Three short windows at positions 6, 12 and 18 of the 36 outputs; 0..5 and 30..35 are 0.
static void imdct_short(const double* x, double* out, double* overlap) {
    double z0[12], z1[12], z2[12];
    imdct12(x, z0);
    imdct12(x + 6, z1);
    imdct12(x + 12, z2);
    for (int i = 0; i < 6; i++) {
        out[i] = overlap[i];
        out[6 + i] = z0[i] + overlap[6 + i];
        out[12 + i] = (z0[6 + i] + z1[i]) + overlap[12 + i];
    }
    for (int i = 0; i < 6; i++) {
        overlap[i] = z1[6 + i] + z2[i];
        overlap[6 + i] = z2[6 + i];
        overlap[12 + i] = 0.0;
    }
}

void imdct(int block_type, int sb, int ch) {
    sb &= 31;
    ch &= 1;
    double* x = xr[ch] + 18 * sb;
    double* out = res[sb];
    double* overlap = s[ch][sb];

    if ((block_type & 3) != 2) {
        imdct36(x, win[block_type & 3], out, overlap);
    } else {
        imdct_short(x, out, overlap);
    }
    if (sb & 1)
        for (int i = 1; i < 18; i += 2) out[i] = -out[i];
}

static bool subband_is_zero(const double* x) {
    for (int k = 0; k < 18; k++)
        if (x[k] != 0.0) return false;
    return true;
}

void hybrid_synthesis(int gr, int ch, const SideInfo& info) {
    int ws = info.window_switching_flag[gr][ch];
    int bt = info.block_type[gr][ch] & 3;
    // Short blocks, mixed ones included, get no alias reduction.
    if (!(ws == 1 && bt == 2)) alias_reduction(ch);

    // A mixed block transforms its two lowest subbands with the normal window and the
    // rest with the window of its block type, start and stop blocks included.
    int t01 = ws == 0 || info.mixed_block_flag[gr][ch] == 1 ? 0 : bt;
    int t = ws == 0 ? 0 : bt;
    imdct(t01, 0, ch);
    imdct(t01, 1, ch);
    // Zero subbands at the top transform to the hand-over below, so they join it.
    int n = std::clamp(int(no_of_imdcts[ch]), 2, 32);
    while (n > 2 && subband_is_zero(xr[ch] + 18 * (n - 1))) n--;
    for (int sb = 2; sb < n; sb++) imdct(t, sb, ch);

    // The spectrum above is zero: only the overlap remains.
    for (int sb = n; sb < 32; sb++) {
        double* overlap = s[ch][sb];
        for (int i = 0; i < 18; i++) {
            res[sb][i] = (sb & i & 1) ? -overlap[i] : overlap[i];
            overlap[i] = 0.0;
        }
    }
}
