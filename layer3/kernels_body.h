// Layer III's vector kernels, included once per instruction-set level by
// kernels.cpp inside a namespace that defines `lanes_width` (W)
// and, for the x86 levels, inside a region built for that level: the line
// scaling, the IMDCT of W subbands at once (lane l holds subband sb + l) and
// the alias-reduction butterflies W at a time. Each lane does the portable
// path's operations in the same order, so every path yields the same bits.
// No include guard: meant to be included several times.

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

// c[k] holds p[18 l + k] in lane l, for k = 0..17: W by W, the last group
// overlapping the one before where W does not divide 18.
template <int W>
LANES_INLINE void load_columns(const double* p, lanes<W> (&c)[18]) {
#pragma GCC unroll 18
    for (int k = 0; k < 18; k += W) {
        const int at = k + W > 18 ? 18 - W : k;
        lanes<W> rows[W];
        for (int l = 0; l < W; l++) rows[l] = load_lanes<W>(p + 18 * l + at);
        alignas(64) double columns[W][W];
        transpose_lanes<W>(rows, columns[0], W);
        for (int i = 0; i < W; i++) c[at + i] = load_lanes<W>(columns[i]);
    }
}

// p[18 l + k] = lane l of c[k], for k = 0..17 (the overlapping group stores
// the same values again).
template <int W>
LANES_INLINE void store_columns(double* p, const lanes<W> (&c)[18]) {
#pragma GCC unroll 18
    for (int k = 0; k < 18; k += W) {
        const int at = k + W > 18 ? 18 - W : k;
        alignas(64) double rows[W][W];
        transpose_lanes<W>(c + at, rows[0], W);
        for (int l = 0; l < W; l++) store_lanes<W>(p + 18 * l + at, load_lanes<W>(rows[l]));
    }
}

// The frequency inversion: the sign bit of each lane's odd subband laid on odd time slots.
template <int W>
LANES_INLINE void invert_odd_slots(lanes<W> (&y)[18], int sb) {
    using bits = vector_of<int64_t, W>;
    bits mask;
    if constexpr (W == 1)
        mask = int64_t(uint64_t(sb & 1) << 63);
    else
        for (int l = 0; l < W; l++) mask[l] = int64_t(uint64_t((sb + l) & 1) << 63);
    for (int i = 1; i < 18; i += 2) {
        if constexpr (W == 1)
            y[i] = std::bit_cast<double>(std::bit_cast<int64_t>(y[i]) ^ mask);
        else
            y[i] = lanes<W>(bits(y[i]) ^ mask);
    }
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

// 36-point IMDCT of the 18 lines in, windowed and overlapped with prev: the subband's
// samples y and its next overlap.
template <class V>
LANES_INLINE void imdct36(const V (&in)[18], const double* window, V (&y)[18], V (&prev)[18]) {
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
        y[9 + j] = u * window[9 + j] + prev[9 + j];
        y[8 - j] = -u * window[8 - j] + prev[8 - j];
        prev[9 + j] = v * window[27 + j];
        prev[8 - j] = v * window[26 - j];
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
template <class V>
LANES_INLINE void imdct_short(const V (&in)[18], V (&y)[18], V (&prev)[18]) {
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
template <int W>
LANES_INLINE void imdct_lanes(int t, int sb, int ch) {
    lanes<W> in[18], y[18], overlap[18];
    load_columns<W>(xr[ch] + 18 * sb, in);
    load_columns<W>(s[ch][sb], overlap);
    if (t != 2)
        imdct36(in, win[t], y, overlap);
    else
        imdct_short(in, y, overlap);
    invert_odd_slots<W>(y, sb);
    store_columns<W>(res[sb], y);
    store_columns<W>(s[ch][sb], overlap);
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
    scale_lines_lanes<lanes_width>(values, gains, out, count);
}

[[maybe_unused]] IMDCT_OPTIONS void imdct_path(int t, int first, int end, int ch) { imdct_subbands<lanes_width>(t, first, end, ch); }

// The butterflies of the boundaries first..end-1 (within 1..31).
[[maybe_unused]] void alias_path(int ch, int first, int end) {
    for (int sb = first; sb < end; sb++) alias_boundary<lanes_width>(xr[ch] + 18 * sb);
}
