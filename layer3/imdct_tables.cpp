// The IMDCT's windows and transform constants, built at compile time in
// double-double arithmetic.
#include <algorithm>

#include "layer3/internal.h"
#include "layer3/layer3.h"

double win[4][36];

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
