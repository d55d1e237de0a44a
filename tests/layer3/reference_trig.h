// Reference sines and cosines for the layer3 tests, by their Taylor series in long
// double: plain arithmetic only, since the C library's trigonometry does not run on
// every emulated PowerPC.
#pragma once

#include <cmath>

constexpr long double ref_pi = 3.141592653589793238462643383279502884L;

// sin (odd) or cos of x, |x| up to pi.
inline long double ref_series(long double x, bool odd) {
    long double x2 = x * x, term = odd ? x : 1.0L, sum = term;
    for (int n = odd ? 2 : 1; n < 80; n += 2) {
        term = -term * x2 / ((long double)n * (n + 1));
        sum += term;
    }
    return sum;
}

inline long double ref_sin(long double x) { return ref_series(x, true); }
inline long double ref_cos(long double x) { return ref_series(x, false); }

// cos(n pi / d) and sin(n pi / d), the angle reduced exactly to [-pi, pi] first.
inline long double ref_cos_pi(long n, long d) {
    n %= 2 * d;
    if (n > d) n -= 2 * d;
    return ref_cos(ref_pi * n / d);
}
inline long double ref_sin_pi(long n, long d) {
    n %= 2 * d;
    if (n > d) n -= 2 * d;
    return ref_sin(ref_pi * n / d);
}

// v is the double nearest to the exact value x.
inline bool nearest_double(double v, long double x) {
    long double d = std::fabs(x - (long double)v);
    return d <= std::fabs(x - (long double)std::nextafter(v, INFINITY)) &&
           d <= std::fabs(x - (long double)std::nextafter(v, -INFINITY));
}

// v is a single-precision value, the one nearest to the exact value x.
inline bool nearest_single(double v, long double x) {
    float f = float(v);
    if (double(f) != v) return false;
    long double d = std::fabs(x - (long double)f);
    return d <= std::fabs(x - (long double)std::nextafter(f, INFINITY)) &&
           d <= std::fabs(x - (long double)std::nextafter(f, -INFINITY));
}
