// Layer III hybrid filterbank, frequency to time, for one channel: alias-reduction
// butterflies, a fast 36-point or three 12-point IMDCTs per subband, windowing,
// overlap-add with the previous granule and the inversion of odd subbands.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// ---- Lanes -------------------------------------------------------------------------
// The transforms are written once for a lane type V: double on every host, and on
// x86-64 also vectors of two (SSE2) and four (AVX2) doubles whose lane l holds
// subband sb + l. Each lane performs the portable path's operations in the same
// order, so every path yields the same bits.

#define HYBRID_INLINE [[gnu::always_inline]] inline

#if defined(__x86_64__)
#define HYBRID_LANES 1
typedef double lanes2 __attribute__((vector_size(16)));
typedef double lanes4 __attribute__((vector_size(32)));
// The helpers that pass lanes4 by value are only ever inlined into AVX2 code.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// ---- Columns: entry k of every lane's subband (18 entries apart) as one value.

#if defined(HYBRID_LANES)
HYBRID_INLINE lanes2 load2(const double* p) {
    lanes2 v;
    memcpy(&v, p, sizeof v);
    return v;
}

HYBRID_INLINE lanes4 load4(const double* p) {
    lanes4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

HYBRID_INLINE void store2(double* p, lanes2 v) { memcpy(p, &v, sizeof v); }
HYBRID_INLINE void store4(double* p, lanes4 v) { memcpy(p, &v, sizeof v); }

// Rows of four to columns of four, and back.
HYBRID_INLINE void transpose4(lanes4& m0, lanes4& m1, lanes4& m2, lanes4& m3) {
    lanes4 t0 = __builtin_shufflevector(m0, m1, 0, 4, 2, 6);
    lanes4 t1 = __builtin_shufflevector(m0, m1, 1, 5, 3, 7);
    lanes4 t2 = __builtin_shufflevector(m2, m3, 0, 4, 2, 6);
    lanes4 t3 = __builtin_shufflevector(m2, m3, 1, 5, 3, 7);
    m0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    m1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    m2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    m3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}
#endif

// c[k] holds p[18 l + k] in lane l, for k = 0..17.
template <class V>
HYBRID_INLINE void load_columns(const double* p, V (&c)[18]) {
    if constexpr (std::is_same_v<V, double>) {
        for (int k = 0; k < 18; k++) c[k] = p[k];
#if defined(HYBRID_LANES)
    } else if constexpr (std::is_same_v<V, lanes2>) {
        for (int k = 0; k < 18; k += 2) {
            lanes2 r0 = load2(p + k), r1 = load2(p + 18 + k);
            c[k] = __builtin_shufflevector(r0, r1, 0, 2);
            c[k + 1] = __builtin_shufflevector(r0, r1, 1, 3);
        }
    } else {
        for (int k = 0; k < 16; k += 4) {
            c[k] = load4(p + k);
            c[k + 1] = load4(p + 18 + k);
            c[k + 2] = load4(p + 36 + k);
            c[k + 3] = load4(p + 54 + k);
            transpose4(c[k], c[k + 1], c[k + 2], c[k + 3]);
        }
        lanes4 a = __builtin_shufflevector(load2(p + 16), load2(p + 52), 0, 1, 2, 3);
        lanes4 b = __builtin_shufflevector(load2(p + 34), load2(p + 70), 0, 1, 2, 3);
        c[16] = __builtin_shufflevector(a, b, 0, 4, 2, 6);
        c[17] = __builtin_shufflevector(a, b, 1, 5, 3, 7);
#endif
    }
}

// p[18 l + k] = lane l of c[k], for k = 0..17.
template <class V>
HYBRID_INLINE void store_columns(double* p, V (&c)[18]) {
    if constexpr (std::is_same_v<V, double>) {
        for (int k = 0; k < 18; k++) p[k] = c[k];
#if defined(HYBRID_LANES)
    } else if constexpr (std::is_same_v<V, lanes2>) {
        for (int k = 0; k < 18; k += 2) {
            store2(p + k, __builtin_shufflevector(c[k], c[k + 1], 0, 2));
            store2(p + 18 + k, __builtin_shufflevector(c[k], c[k + 1], 1, 3));
        }
    } else {
        for (int k = 0; k < 16; k += 4) {
            transpose4(c[k], c[k + 1], c[k + 2], c[k + 3]);
            store4(p + k, c[k]);
            store4(p + 18 + k, c[k + 1]);
            store4(p + 36 + k, c[k + 2]);
            store4(p + 54 + k, c[k + 3]);
        }
        lanes4 a = __builtin_shufflevector(c[16], c[17], 0, 4, 2, 6);
        lanes4 b = __builtin_shufflevector(c[16], c[17], 1, 5, 3, 7);
        store2(p + 16, __builtin_shufflevector(a, a, 0, 1));
        store2(p + 52, __builtin_shufflevector(a, a, 2, 3));
        store2(p + 34, __builtin_shufflevector(b, b, 0, 1));
        store2(p + 70, __builtin_shufflevector(b, b, 2, 3));
#endif
    }
}

// The frequency inversion: the sign bit of each lane's odd subband laid on odd time slots.
template <class V>
HYBRID_INLINE V inversion_mask(int sb) {
    if constexpr (std::is_same_v<V, double>) {
        return std::bit_cast<double>(uint64_t(sb & 1) << 63);
    } else {
        V mask;
        for (int l = 0; l < int(sizeof(V) / sizeof(double)); l++) mask[l] = ((sb + l) & 1) ? -0.0 : 0.0;
        return mask;
    }
}

template <class V>
HYBRID_INLINE void invert_odd_slots(V (&y)[18], const V& mask) {
    if constexpr (std::is_same_v<V, double>) {
        uint64_t m = std::bit_cast<uint64_t>(mask);
        for (int i = 1; i < 18; i += 2) y[i] = std::bit_cast<double>(std::bit_cast<uint64_t>(y[i]) ^ m);
    } else {
        typedef int64_t bits_t __attribute__((vector_size(sizeof(V))));
        for (int i = 1; i < 18; i += 2) y[i] = V(bits_t(y[i]) ^ bits_t(mask));
    }
}

// The 9-point cosine sums E_j = 2 sum_k v_k cos((2j + 1) k pi/18) (E_4 without the 2),
// from the even-k and odd-k halves that the pairs (j, 8 - j) share.
template <class V>
HYBRID_INLINE void sums9(const V (&v)[9], V (&out)[9]) {
    const double* c = imdct_constants.c36[0];
    V twice0 = v[0] + v[0];
    V base = twice0 + v[6];  // 2cos(6 pi/18) is 1
    V even0 = base + c[2] * v[2] + c[4] * v[4] + c[8] * v[8];
    V odd0 = c[1] * v[1] + c[3] * v[3] + c[5] * v[5] + c[7] * v[7];
    V even1 = twice0 - (v[6] + v[6]) + (v[2] - v[4] - v[8]);
    V odd1 = c[3] * (v[1] - v[5] - v[7]);
    V even2 = base - c[8] * v[2] - c[2] * v[4] + c[4] * v[8];
    V odd2 = c[5] * v[1] - c[3] * v[3] - c[7] * v[5] + c[1] * v[7];
    V even3 = base - c[4] * v[2] + c[8] * v[4] - c[2] * v[8];
    V odd3 = c[7] * v[1] - c[3] * v[3] + c[1] * v[5] - c[5] * v[7];
    out[0] = even0 + odd0;
    out[8] = even0 - odd0;
    out[1] = even1 + odd1;
    out[7] = even1 - odd1;
    out[2] = even2 + odd2;
    out[6] = even2 - odd2;
    out[3] = even3 + odd3;
    out[5] = even3 - odd3;
    out[4] = v[0] - v[2] + v[4] - v[6] + v[8];
}

// 36-point IMDCT of the 18 lines in, windowed and overlapped with prev: the subband's
// samples y and its next overlap.
template <class V>
HYBRID_INLINE void imdct36(const V (&in)[18], const double* window, V (&y)[18], V (&prev)[18]) {
    // Running sums: x[k] += x[k - 1] from the top, then x[k] += x[k - 2] for odd k.
    V sum[18];
    sum[0] = in[0];
    for (int k = 1; k < 18; k++) sum[k] = in[k] + in[k - 1];
    V even[9], odd[9];
    for (int k = 0; k < 9; k++) even[k] = sum[2 * k];
    odd[0] = sum[1];
    for (int k = 1; k < 9; k++) odd[k] = sum[2 * k + 1] + sum[2 * k - 1];

    V ev[9], od[9];
    sums9(even, ev);
    sums9(odd, od);

    for (int j = 0; j < 9; j++) {
        V op = od[j] * imdct_constants.c36[1][j];
        V v = (ev[j] + op) * imdct_constants.c36[2][j];
        V u = (ev[j] - op) * imdct_constants.c36[3][j];
        y[9 + j] = u * window[9 + j] + prev[9 + j];
        y[8 - j] = -u * window[8 - j] + prev[8 - j];
        prev[9 + j] = v * window[27 + j];
        prev[8 - j] = v * window[26 - j];
    }
}

// 12-point IMDCT of the six lines in, with the short window folded in, into z.
template <class V>
HYBRID_INLINE void imdct12(const V* in, V (&z)[12]) {
    V x0 = in[0], x1 = in[1] + in[0], x2 = in[2] + in[1], x3 = in[3] + in[2], x4 = in[4] + in[3];
    V x5 = in[5] + in[4];
    x5 += x3;
    x3 += x1;

    const double c = imdct_constants.c12[0][1];
    V e0 = x0 + 0.5 * x4, e1 = c * x2;
    V o0 = x1 + 0.5 * x5, o1 = c * x3;
    V ee[3] = {e0 + e1, x0 - x4, e0 - e1};
    V oo[3] = {o0 + o1, x1 - x5, o0 - o1};
    V p[3], m[3];
    for (int j = 0; j < 3; j++) {
        V op = oo[j] * imdct_constants.c12[1][j];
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
template <class V>
HYBRID_INLINE void imdct_short(const V (&in)[18], V (&y)[18], V (&prev)[18]) {
    V z0[12], z1[12], z2[12];
    imdct12(in, z0);
    imdct12(in + 6, z1);
    imdct12(in + 12, z2);
    for (int i = 0; i < 6; i++) {
        y[i] = prev[i];
        y[6 + i] = z0[i] + prev[6 + i];
        y[12 + i] = (z0[6 + i] + z1[i]) + prev[12 + i];
    }
    for (int i = 0; i < 6; i++) {
        prev[i] = z1[6 + i] + z2[i];
        prev[6 + i] = z2[6 + i];
        prev[12 + i] = V{};
    }
}

// The lanes' subbands from sb on, of block type t (0..3), frequency inversion included.
template <class V>
HYBRID_INLINE void imdct_lanes(int t, int sb, int ch) {
    V in[18], y[18], overlap[18];
    load_columns(xr[ch] + 18 * sb, in);
    load_columns(s[ch][sb], overlap);
    if (t != 2)
        imdct36<V>(in, win[t], y, overlap);
    else
        imdct_short<V>(in, y, overlap);
    invert_odd_slots(y, inversion_mask<V>(sb));
    store_columns(res[sb], y);
    store_columns(s[ch][sb], overlap);
}

}  // namespace

void imdct_range_portable(int t, int first, int end, int ch) {
    for (int sb = first; sb < end; sb++) imdct_lanes<double>(t, sb, ch);
}

#if defined(HYBRID_LANES)

static void imdct_range_sse2(int t, int first, int end, int ch) {
    int sb = first;
    for (; sb + 2 <= end; sb += 2) imdct_lanes<lanes2>(t, sb, ch);
    if (sb < end) imdct_lanes<double>(t, sb, ch);
}

__attribute__((target("avx2"))) static void imdct_range_avx2(int t, int first, int end, int ch) {
    int sb = first;
    for (; sb + 4 <= end; sb += 4) imdct_lanes<lanes4>(t, sb, ch);
    if (sb + 2 <= end) {
        imdct_lanes<lanes2>(t, sb, ch);
        sb += 2;
    }
    if (sb < end) imdct_lanes<double>(t, sb, ch);
}

#endif

namespace {

using ImdctPath = void (*)(int, int, int, int);

// Chosen once by what the processor can do.
ImdctPath choose_imdct_path() {
#if defined(HYBRID_LANES)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? imdct_range_avx2 : imdct_range_sse2;
#else
    return imdct_range_portable;
#endif
}

const ImdctPath imdct_path = choose_imdct_path();

}  // namespace

void imdct_range(int t, int first, int end, int ch) {
    first = std::clamp(first, 0, 32);
    end = std::clamp(end, first, 32);
    imdct_path(t & 3, first, end, ch & 1);
}

void imdct(int block_type, int sb, int ch) { imdct_range_portable(block_type & 3, sb & 31, (sb & 31) + 1, ch & 1); }

// ---- Alias reduction ---------------------------------------------------------------

// The eight butterflies of the boundary below the subband at x, in lanes of V.
template <class V>
HYBRID_INLINE void alias_boundary(double* x) {
    if constexpr (std::is_same_v<V, double>) {
        for (int i = 0; i < 8; i++) {
            double a = x[-1 - i];
            double b = x[i];
            x[-1 - i] = a * t_cs[i] - t_ca[i] * b;
            x[i] = b * t_cs[i] + a * t_ca[i];
        }
#if defined(HYBRID_LANES)
    } else if constexpr (std::is_same_v<V, lanes2>) {
        for (int i = 0; i < 8; i += 2) {
            lanes2 b = load2(x + i), a = load2(x - 2 - i), cs = load2(t_cs + i), ca = load2(t_ca + i);
            a = __builtin_shufflevector(a, a, 1, 0);
            lanes2 low = a * cs - ca * b;
            lanes2 high = b * cs + a * ca;
            store2(x - 2 - i, __builtin_shufflevector(low, low, 1, 0));
            store2(x + i, high);
        }
    } else {
        for (int i = 0; i < 8; i += 4) {
            lanes4 b = load4(x + i), a = load4(x - 4 - i), cs = load4(t_cs + i), ca = load4(t_ca + i);
            a = __builtin_shufflevector(a, a, 3, 2, 1, 0);
            lanes4 low = a * cs - ca * b;
            lanes4 high = b * cs + a * ca;
            store4(x - 4 - i, __builtin_shufflevector(low, low, 3, 2, 1, 0));
            store4(x + i, high);
        }
#endif
    }
}

// The butterflies of the boundaries first..end-1 (within 1..31).
static void alias_boundaries_portable(int ch, int first, int end) {
    for (int sb = first; sb < end; sb++) alias_boundary<double>(xr[ch] + 18 * sb);
}

#if defined(HYBRID_LANES)
static void alias_boundaries_sse2(int ch, int first, int end) {
    for (int sb = first; sb < end; sb++) alias_boundary<lanes2>(xr[ch] + 18 * sb);
}

__attribute__((target("avx2"))) static void alias_boundaries_avx2(int ch, int first, int end) {
    for (int sb = first; sb < end; sb++) alias_boundary<lanes4>(xr[ch] + 18 * sb);
}
#endif

namespace {

using AliasPath = void (*)(int, int, int);

AliasPath choose_alias_path() {
#if defined(HYBRID_LANES)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? alias_boundaries_avx2 : alias_boundaries_sse2;
#else
    return alias_boundaries_portable;
#endif
}

const AliasPath alias_path = choose_alias_path();

}  // namespace

// The portable path; hybrid_synthesis runs the one chosen for this processor.
void alias_reduction(int ch) { alias_boundaries_portable(ch & 1, 1, 32); }

// ---- One channel's granule ----------------------------------------------------------

// Zeros of either sign; the bits are ORed without the sign so that the loop vectorises.
static bool subband_is_zero(const double* x) {
    uint64_t bits = 0;
    for (int k = 0; k < 18; k++) bits |= std::bit_cast<uint64_t>(x[k]) << 1;
    return bits == 0;
}

// Subbands below the returned one hold the last non-zero value of xr[ch].
static int spectrum_end(int ch, int n) {
    while (n > 0 && subband_is_zero(xr[ch] + 18 * (n - 1))) n--;
    return n;
}

void hybrid_synthesis(int gr, int ch, const SideInfo& info) {
    ch &= 1;
    int ws = info.window_switching_flag[gr][ch];
    int bt = info.block_type[gr][ch] & 3;
    int count = std::clamp(int(no_of_imdcts[ch]), 2, 32);
    int top = spectrum_end(ch, 32);
    // Short blocks get no alias reduction, mixed ones only between their two long
    // subbands. Boundaries between two silent subbands leave them silent (up to the
    // signs of zeros), and those above the IMDCT count touch no transformed subband:
    // both are skipped.
    bool short_block = ws == 1 && bt == 2;
    bool mixed = short_block && info.mixed_block_flag[gr][ch] == 1;
    if (!short_block || mixed) {
        int end = mixed ? 2 : 32;
        alias_path(ch, 1, std::min(std::min(top, count) + 1, end));
        top = std::max(top, std::min(top + 1, end));
    }

    // A mixed block transforms its two lowest subbands with the normal window and the
    // rest with the window of its block type, start and stop blocks included.
    int t01 = ws == 0 || info.mixed_block_flag[gr][ch] == 1 ? 0 : bt;
    int t = ws == 0 ? 0 : bt;
    // Zero subbands at the top transform to the hand-over below, so they join it.
    int n = std::min(count, std::max(top, 2));
    n = std::max(spectrum_end(ch, n), 2);
    if (t01 == t) {
        imdct_range(t, 0, n, ch);
    } else {
        imdct_range(t01, 0, 2, ch);
        imdct_range(t, 2, n, ch);
    }

    // The spectrum above is zero: only the overlap remains.
    for (int sb = n; sb < 32; sb++) {
        double* overlap = s[ch][sb];
        double* out = res[sb];
        uint64_t invert = uint64_t(sb & 1) << 63;
        for (int i = 0; i < 18; i += 2) {
            out[i] = overlap[i];
            out[i + 1] = std::bit_cast<double>(std::bit_cast<uint64_t>(overlap[i + 1]) ^ invert);
            overlap[i] = overlap[i + 1] = 0.0;
        }
    }
}
