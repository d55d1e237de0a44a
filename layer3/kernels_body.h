// Layer III's vector kernels, built once per instruction-set level by
// kernels.cpp through platform/levels.h: the line scaling, the IMDCT of W
// subbands at once (lane l holds subband sb + l; W is 1 or 2) and the
// alias-reduction butterflies W at a time. Each lane does the portable path's
// operations in the same order, so every path yields the same bits.
// No include guard: meant to be included several times.

// Two lanes where the level has them: four measure slower on every kernel here
// (Zen 1 splits them in two, the IMDCT's 18 columns already fill the
// registers, and the scaling's lane-by-lane lookups gain nothing from wider
// vectors).
constexpr int lanes_width = level_doubles < 2 ? level_doubles : 2;
// The scaling's lookups pay for their lanes only where the clamps are cheap,
// from the 256-bit levels on (SSE2 has no 32-bit minimum or maximum).
constexpr int scale_lanes_width = level_doubles < 4 ? 1 : 2;

// ---- Line scaling --------------------------------------------------------------------

// scale_sample on W lines at once: the values clamped to the table, their signed
// powers looked up lane by lane, times the gains.
template <int W>
LANES_INLINE void scale_lines_lanes(const int32_t* values, const double* gains, double* out, int count) {
    int i = 0;
    if constexpr (W > 1) {
        using ints = vector_of<int32_t, W>;
        for (; i + W <= count; i += W) {
            ints v;
            memcpy(&v, values + i, sizeof v);
            v = v < 1 - t43_size ? 1 - t43_size : v;
            v = v > t43_size - 1 ? t43_size - 1 : v;
            const double* middle = t_43_signed + (t43_size - 1);
            lanes<W> x;
            for (int l = 0; l < W; l++) x[l] = middle[v[l]];
            store_lanes<W>(out + i, x * load_lanes<W>(gains + i));
        }
    }
    for (; i < count; i++) out[i] = scale_sample(values[i], gains[i]);
}

// ---- IMDCT ---------------------------------------------------------------------------

// c[0] and c[1] hold p[18 l] and p[18 l + 1] in lane l: a 2 x 2 transpose in registers.
template <int W>
LANES_INLINE void load_column_pair(const double* p, lanes<W>* c) {
    static_assert(W <= 2);
    if constexpr (W == 1) {
        c[0] = p[0];
        c[1] = p[1];
    } else {
        const lanes<2> row0 = load_lanes<2>(p), row1 = load_lanes<2>(p + 18);
        c[0] = __builtin_shufflevector(row0, row1, 0, 2);
        c[1] = __builtin_shufflevector(row0, row1, 1, 3);
    }
}

// p[18 l] and p[18 l + 1] = lane l of c[0] and c[1].
template <int W>
LANES_INLINE void store_column_pair(double* p, const lanes<W>* c) {
    static_assert(W <= 2);
    if constexpr (W == 1) {
        p[0] = c[0];
        p[1] = c[1];
    } else {
        store_lanes<2>(p, __builtin_shufflevector(c[0], c[1], 0, 2));
        store_lanes<2>(p + 18, __builtin_shufflevector(c[0], c[1], 1, 3));
    }
}

// The frequency inversion: the sign bit of each lane's odd subband, laid on odd time slots.
template <int W>
LANES_INLINE vector_of<int64_t, W> odd_subbands(int sb) {
    vector_of<int64_t, W> mask;
    if constexpr (W == 1)
        mask = int64_t(uint64_t(sb & 1) << 63);
    else
        for (int l = 0; l < W; l++) mask[l] = int64_t(uint64_t((sb + l) & 1) << 63);
    return mask;
}

template <int W>
LANES_INLINE lanes<W> inverted(const lanes<W>& y, const vector_of<int64_t, W>& mask) {
    if constexpr (W == 1)
        return std::bit_cast<double>(std::bit_cast<int64_t>(y) ^ mask);
    else
        return lanes<W>(vector_of<int64_t, W>(y) ^ mask);
}

// The 9-point cosine sums E_j = 2 sum_k v_k cos((2j + 1) k pi/18) (E_4 without the 2),
// from the even-k and odd-k halves that the pairs (j, 8 - j) share.
template <class V>
LANES_INLINE void sums9(const V (&v)[9], V (&out)[9]) {
    const double* c = t_imdct36[0];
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

// 36-point IMDCT of the 18 lines in, before the window: slot k of the subband is
// a[k] w[k] plus the overlap, and the next overlap is b[k] w[18 + k].
template <class V>
LANES_INLINE void imdct36(const V (&in)[18], V (&a)[18], V (&b)[18]) {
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
        V op = od[j] * t_imdct36[1][j];
        V v = (ev[j] + op) * t_imdct36[2][j];
        V u = (ev[j] - op) * t_imdct36[3][j];
        a[9 + j] = u;
        a[8 - j] = -u;
        b[9 + j] = v;
        b[8 - j] = v;
    }
}

// 12-point IMDCT of the six lines in, with the short window folded in, into z.
template <class V>
LANES_INLINE void imdct12(const V* in, V (&z)[12]) {
    V x0 = in[0], x1 = in[1] + in[0], x2 = in[2] + in[1], x3 = in[3] + in[2], x4 = in[4] + in[3];
    V x5 = in[5] + in[4];
    x5 += x3;
    x3 += x1;

    const double c = t_imdct12[0][1];
    V e0 = x0 + 0.5 * x4, e1 = c * x2;
    V o0 = x1 + 0.5 * x5, o1 = c * x3;
    V ee[3] = {e0 + e1, x0 - x4, e0 - e1};
    V oo[3] = {o0 + o1, x1 - x5, o0 - o1};
    V p[3], m[3];
    for (int j = 0; j < 3; j++) {
        V op = oo[j] * t_imdct12[1][j];
        p[j] = (ee[j] + op) * t_imdct12[2][j];
        m[j] = (ee[j] - op) * t_imdct12[3][j];
    }
    const double* sg = t_sigma12;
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
// Slot k of the subband is a[k] plus the overlap (the overlap alone for k < 6), and the
// next overlap is b[k].
template <class V>
LANES_INLINE void imdct_short(const V (&in)[18], V (&a)[18], V (&b)[18]) {
    V z0[12], z1[12], z2[12];
    imdct12(in, z0);
    imdct12(in + 6, z1);
    imdct12(in + 12, z2);
    for (int i = 0; i < 6; i++) {
        a[i] = V{};
        a[6 + i] = z0[i];
        a[12 + i] = z0[6 + i] + z1[i];
        b[i] = z1[6 + i] + z2[i];
        b[6 + i] = z2[6 + i];
        b[12 + i] = V{};
    }
}

// The subbands' slots and next overlaps from a and b (as the transforms leave them)
// and the overlap in s, two slots at a time, odd subbands inverted on odd slots.
template <int W, bool long_block>
LANES_INLINE void overlap_columns(const lanes<W> (&a)[18], const lanes<W> (&b)[18], const double* window, int sb,
                                  int ch) {
    const vector_of<int64_t, W> mask = odd_subbands<W>(sb);
    double* overlap = s[ch][sb];
    for (int k = 0; k < 18; k += 2) {
        lanes<W> prev[2], y[2], next[2];
        load_column_pair<W>(overlap + k, prev);
        for (int i = 0; i < 2; i++) {
            if constexpr (long_block) {
                y[i] = a[k + i] * window[k + i] + prev[i];
                next[i] = b[k + i] * window[18 + k + i];
            } else {
                y[i] = k < 6 ? prev[i] : a[k + i] + prev[i];
                next[i] = b[k + i];
            }
        }
        y[1] = inverted<W>(y[1], mask);
        store_column_pair<W>(res[sb] + k, y);
        store_column_pair<W>(overlap + k, next);
    }
}

// The lanes' subbands from sb on, of block type t (0..3), frequency inversion included.
template <int W>
LANES_INLINE void imdct_lanes(int t, int sb, int ch) {
    lanes<W> in[18], a[18], b[18];
    for (int k = 0; k < 18; k += 2) load_column_pair<W>(xr[ch] + 18 * sb + k, in + k);
    if (t != 2) {
        imdct36(in, a, b);
        overlap_columns<W, true>(a, b, win[t], sb, ch);
    } else {
        imdct_short(in, a, b);
        overlap_columns<W, false>(a, b, nullptr, sb, ch);
    }
}

// Subbands first..end-1: W at a time, what is left on fewer lanes.
template <int W>
LANES_INLINE void imdct_subbands(int t, int first, int end, int ch) {
    int sb = first;
    for (; sb + W <= end; sb += W) imdct_lanes<W>(t, sb, ch);
    if constexpr (W > 1) imdct_subbands<W / 2>(t, sb, end, ch);
}

// ---- Alias reduction -----------------------------------------------------------------

// The eight butterflies of the boundary below the subband at x, W at a time.
template <int W>
LANES_INLINE void alias_boundary(double* x) {
    for (int i = 0; i < 8; i += W) {
        const lanes<W> b = load_lanes<W>(x + i), cs = load_lanes<W>(t_cs + i), ca = load_lanes<W>(t_ca + i);
        const lanes<W> a = reverse_lanes<W>(load_lanes<W>(x - W - i));
        store_lanes<W>(x - W - i, reverse_lanes<W>(a * cs - ca * b));
        store_lanes<W>(x + i, b * cs + a * ca);
    }
}

// ---- The level's paths ---------------------------------------------------------------

[[maybe_unused]] void scale_lines_path(const int32_t* values, const double* gains, double* out, int count) {
    scale_lines_lanes<scale_lanes_width>(values, gains, out, count);
}

[[maybe_unused]] IMDCT_SCALAR_CODE void imdct_path(int t, int first, int end, int ch) {
    imdct_subbands<lanes_width>(t, first, end, ch);
}

// The butterflies of the boundaries first..end-1 (within 1..31).
[[maybe_unused]] void alias_path(int ch, int first, int end) {
    for (int sb = first; sb < end; sb++) alias_boundary<lanes_width>(xr[ch] + 18 * sb);
}
