// Layer III's vector kernels, built once per instruction-set level by
// kernels.cpp through platform/levels.h: the line scaling, the IMDCT of W
// subbands at once (lane l holds subband sb + l; W is 1, 2, 4 or 8), the silent
// subbands' hand-over, mid/side stereo and the alias-reduction butterflies W at a
// time. The overlap is stored slot by slot, so its lanes load and store whole; the
// lines and slots, subband by subband, move through transposes. Each lane does the
// portable path's operations in the same order, so every path yields the same bits.
// No include guard: meant to be included several times.

// Eight lanes at the 512-bit level, whose 32 registers hold the kernels' values; else
// two lanes where the level has them: four measure slower on Zen 1, which splits them
// in two.
constexpr int lanes_width = level_doubles == 8 ? 8 : level_doubles < 2 ? level_doubles : 2;
// The IMDCT at the 512-bit level on four: its 8 x 8 transposes take a third round of
// shuffles, which Zen 4 runs in two halves (36.4 against 43.7 cycles a subband there,
// the whole decode 1-2 % faster); the eight-lane body stays built and tested.
constexpr int imdct_lanes_width = level_doubles == 8 ? 4 : lanes_width;
// The silent subbands' hand-over and mid/side stereo at least in pairs, also at the
// portable level: the baseline's code had them so before they were paths per level.
constexpr int hand_over_lanes_width = imdct_lanes_width < 2 ? 2 : imdct_lanes_width;
constexpr int mid_side_lanes_width = lanes_width < 2 ? 2 : lanes_width;
// The scaling's lookups pay for their lanes only where the clamps are cheap,
// from the 256-bit levels on (SSE2 has no 32-bit minimum or maximum).
constexpr int scale_lanes_width = level_doubles < 4 ? 1 : lanes_width;

// ---- Line scaling --------------------------------------------------------------------

// The signed powers of W values, clamped to the table, looked up lane by lane.
template <int W>
LANES_INLINE lanes<W> signed_powers_by_lane(vector_of<int32_t, W> v) {
    v = v < 1 - t43_size ? 1 - t43_size : v;
    v = v > t43_size - 1 ? t43_size - 1 : v;
    const double* middle = t_43_signed + (t43_size - 1);
    lanes<W> x;
    for (int l = 0; l < W; l++) x[l] = middle[v[l]];
    return x;
}

#if !defined(__clang__)
// Whether every lane of the indices `at` lies within 0..15.
template <int W>
LANES_INLINE bool within_index(const vector_of<uint32_t, W>& at) {
    // The lanes' bits above 0..15, ORed together by halves.
    const vector_of<uint32_t, W> high = at & ~15u;
    const vector_of<uint32_t, 4> four = __builtin_shufflevector(high, high, 0, 1, 2, 3) |
                                         __builtin_shufflevector(high, high, 4, 5, 6, 7);
    const vector_of<uint32_t, 2> two = __builtin_shufflevector(four, four, 0, 1) | __builtin_shufflevector(four, four, 2, 3);
    return (two[0] | two[1]) == 0;
}

// Whether the values lie within -8..7, and the table index of each from -8 on.
template <int W>
LANES_INLINE bool within_permute(const int32_t* values, vector_of<uint32_t, W>& at) {
    vector_of<uint32_t, W> v;
    memcpy(&v, values, sizeof v);
    at = v + 8u;
    return within_index<W>(at);
}

// The first of the whole vectors below `count` from which on every value lies within
// -8..7 (the lines above a spectrum's last large value: most of most spectra), found
// from the top down; count rounded down to whole vectors where there is none.
template <int W>
LANES_INLINE int permute_start(const int32_t* values, int count) {
    using uints = vector_of<uint32_t, W>;
    int from = count - count % W;
    // Four vectors at a time: one test of their indices ORed together, which stays
    // within 0..15 only where every one does.
    for (; from >= 4 * W; from -= 4 * W) {
        uints any = {};
        for (int k = 1; k <= 4; k++) {
            uints v;
            memcpy(&v, values + from - k * W, sizeof v);
            any |= v + 8u;
        }
        if (!within_index<W>(any)) break;
    }
    uints at;
    while (from >= W && within_permute<W>(values + from - W, at)) from -= W;
    return from;
}

// The signed powers of eight values within -8..7, from two registers of the table by
// one permute (a wider range measured slower, its blends costing more than the lookups
// they spare).
template <int W>
LANES_INLINE lanes<W> signed_powers_permuted(const int32_t* values) {
    const double* low = t_43_signed + (t43_size - 1) - 8;
    vector_of<uint32_t, W> at;
    within_permute<W>(values, at);
    return __builtin_shuffle(load_lanes<W>(low), load_lanes<W>(low + 8), __builtin_convertvector(at, vector_of<int64_t, W>));
}
#endif

// The signed powers of values[0..W-1] for the line at i: by the permute from line
// `permuted` on, else lane by lane.
template <int W>
LANES_INLINE lanes<W> signed_powers(const int32_t* values, int i, [[maybe_unused]] int permuted) {
#if !defined(__clang__)
    if constexpr (W == 8)
        if (i >= permuted) return signed_powers_permuted<W>(values + i);
#endif
    vector_of<int32_t, W> v;
    memcpy(&v, values + i, sizeof v);
    return signed_powers_by_lane<W>(v);
}

template <int W>
LANES_INLINE lanes<W> broadcast(double x) {
    if constexpr (W == 1)
        return x;
    else
        return [x]<size_t... l>(std::index_sequence<l...>) {
            return lanes<W>{(void(l), x)...};
        }(std::make_index_sequence<W>());
}

// scale_sample on W lines at once, times their runs' gains: the vectors within a run
// with its gain, the one across a run's end with each lane's own. (Gains per line
// built beforehand cost more than the scaling's own lookups at eight lanes.)
template <int W>
LANES_INLINE void scale_runs_lanes(const int32_t* values, const double* gains, const int32_t* last, double* out,
                                   int count) {
    int i = 0, r = 0;
    if constexpr (W > 1) {
        alignas(8 * W) static constexpr int64_t numbers[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        vector_of<int64_t, W> lane;
        memcpy(&lane, numbers, sizeof lane);
        int permuted = count;
#if !defined(__clang__)
        if constexpr (W == 8) permuted = permute_start<W>(values, count);
#endif
        while (i + W <= count) {
            while (last[r] < i) r++;
            const lanes<W> g = broadcast<W>(gains[r]);
            for (const int end = std::min(last[r] + 1, count); i + W <= end; i += W)
                store_lanes<W>(out + i, signed_powers<W>(values, i, permuted) * g);
            if (i + W > count) break;
            if (i > last[r]) continue;  // the run ended with a whole vector
            lanes<W> mixed = g;
            const vector_of<int64_t, W> line = lane + i;
            for (int q = r; last[q] < i + W - 1; q++) mixed = line > last[q] ? broadcast<W>(gains[q + 1]) : mixed;
            store_lanes<W>(out + i, signed_powers<W>(values, i, permuted) * mixed);
            i += W;
        }
    }
    // The gain read once a run: out might alias gains for all the compiler knows.
    for (; i < count; r++) {
        const double g = gains[r];
        for (const int end = std::min(last[r] + 1, count); i < end; i++) out[i] = scale_sample(values[i], g);
    }
}

// ---- IMDCT ---------------------------------------------------------------------------

// out[0] and out[1] take lanes 2m and 2m + 1 of a and b in turn: (a[2m], b[2m]) and
// (a[2m + 1], b[2m + 1]) at lanes 2m and 2m + 1.
template <int W>
LANES_INLINE void interleave_pairs(const lanes<W>& a, const lanes<W>& b, lanes<W>* out) {
    if constexpr (W == 2) {
        out[0] = __builtin_shufflevector(a, b, 0, 2);
        out[1] = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (W == 4) {
        out[0] = __builtin_shufflevector(a, b, 0, 4, 2, 6);
        out[1] = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    } else {
        static_assert(W == 8);
        out[0] = __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14);
        out[1] = __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
    }
}

// c[0] and c[1] hold p[18 l] and p[18 l + 1] in lane l: the rows' pairs, the even
// rows' and the odd rows' side by side, interleaved.
template <int W>
LANES_INLINE void load_column_pair(const double* p, lanes<W>* c) {
    if constexpr (W == 1) {
        c[0] = p[0];
        c[1] = p[1];
    } else {
        lanes<2> row[W];
        for (int l = 0; l < W; l++) row[l] = load_lanes<2>(p + 18 * l);
        lanes<W> even, odd;
        if constexpr (W == 2) {
            even = row[0];
            odd = row[1];
        } else if constexpr (W == 4) {
            even = __builtin_shufflevector(row[0], row[2], 0, 1, 2, 3);
            odd = __builtin_shufflevector(row[1], row[3], 0, 1, 2, 3);
        } else {
            static_assert(W == 8);
            even = __builtin_shufflevector(__builtin_shufflevector(row[0], row[2], 0, 1, 2, 3),
                                           __builtin_shufflevector(row[4], row[6], 0, 1, 2, 3), 0, 1, 2, 3, 4, 5, 6, 7);
            odd = __builtin_shufflevector(__builtin_shufflevector(row[1], row[3], 0, 1, 2, 3),
                                          __builtin_shufflevector(row[5], row[7], 0, 1, 2, 3), 0, 1, 2, 3, 4, 5, 6, 7);
        }
        interleave_pairs<W>(even, odd, c);
    }
}

// p[18 l] and p[18 l + 1] = lane l of c[0] and c[1]: the inverse of load_column_pair.
template <int W>
LANES_INLINE void store_column_pair(double* p, const lanes<W>* c) {
    if constexpr (W == 1) {
        p[0] = c[0];
        p[1] = c[1];
    } else {
        lanes<W> rows[2];
        interleave_pairs<W>(c[0], c[1], rows);
        for (int l = 0; l < W; l += 2) {
            memcpy(p + 18 * l, reinterpret_cast<const double*>(&rows[0]) + l, 2 * sizeof(double));
            memcpy(p + 18 * (l + 1), reinterpret_cast<const double*>(&rows[1]) + l, 2 * sizeof(double));
        }
    }
}

// cols[i] = (rows[0][i], ..., rows[W - 1][i]): a W x W transpose in registers.
template <int W>
LANES_INLINE void transposed(const lanes<W>* rows, lanes<W>* cols) {
    if constexpr (W == 2) {
        interleave_pairs<2>(rows[0], rows[1], cols);
    } else if constexpr (W == 4) {
        lanes<4> t[4];
        interleave_pairs<4>(rows[0], rows[1], t);
        interleave_pairs<4>(rows[2], rows[3], t + 2);
        cols[0] = __builtin_shufflevector(t[0], t[2], 0, 1, 4, 5);
        cols[1] = __builtin_shufflevector(t[1], t[3], 0, 1, 4, 5);
        cols[2] = __builtin_shufflevector(t[0], t[2], 2, 3, 6, 7);
        cols[3] = __builtin_shufflevector(t[1], t[3], 2, 3, 6, 7);
    } else {
        static_assert(W == 8);
        // Pairs of lanes, then the 128-bit quarters in two rounds of the same two
        // selections (even quarters, odd quarters), each a single x86 shuffle.
        lanes<8> t[8], u[8];
        for (int i = 0; i < 8; i += 2) interleave_pairs<8>(rows[i], rows[i + 1], t + i);
        const auto even_quarters = [](const lanes<8>& a, const lanes<8>& b) {
            return __builtin_shufflevector(a, b, 0, 1, 4, 5, 8, 9, 12, 13);
        };
        const auto odd_quarters = [](const lanes<8>& a, const lanes<8>& b) {
            return __builtin_shufflevector(a, b, 2, 3, 6, 7, 10, 11, 14, 15);
        };
        for (int i = 0; i < 2; i++) {
            u[4 * i] = even_quarters(t[i], t[i + 2]);
            u[4 * i + 1] = even_quarters(t[i + 4], t[i + 6]);
            u[4 * i + 2] = odd_quarters(t[i], t[i + 2]);
            u[4 * i + 3] = odd_quarters(t[i + 4], t[i + 6]);
        }
        for (int i = 0; i < 2; i++)
            for (int h = 0; h < 2; h++) {
                const lanes<8>&a = u[4 * i + 2 * h], &b = u[4 * i + 2 * h + 1];
                cols[i + 2 * h] = even_quarters(a, b);
                cols[i + 2 * h + 4] = odd_quarters(a, b);
            }
    }
}

// The columns a subband's 18 slots are moved in from the lanes, k the first: W at a
// time where W of them are left (for four lanes or more), else two.
template <int W>
constexpr int columns_at(int k) {
    return W >= 4 && k + W <= 18 ? W : 2;
}

// The groups of columns_at and the first column of group g.
template <int W>
constexpr int column_groups = W >= 4 ? 18 / W + 1 : 9;
template <int W>
constexpr int group_start(int g) {
    return W >= 4 ? g * W : 2 * g;
}

// c[i] holds p[18 l + i] in lane l for the columns_at(k) columns i, p at column k.
template <int W>
LANES_INLINE void load_columns(const double* p, int k, lanes<W>* c) {
    if (columns_at<W>(k) == 2) {
        load_column_pair<W>(p, c);
    } else if constexpr (W >= 4) {
        lanes<W> rows[W];
        for (int l = 0; l < W; l++) rows[l] = load_lanes<W>(p + 18 * l);
        transposed<W>(rows, c);
    }
}

// p[18 l + i] = lane l of c[i]: the inverse of load_columns.
template <int W>
LANES_INLINE void store_columns(double* p, int k, const lanes<W>* c) {
    if (columns_at<W>(k) == 2) {
        store_column_pair<W>(p, c);
    } else if constexpr (W >= 4) {
        lanes<W> rows[W];
        transposed<W>(c, rows);
        for (int l = 0; l < W; l++) store_lanes<W>(p + 18 * l, rows[l]);
    }
}

// The frequency inversion: the sign bit of each lane's odd subband, laid on odd time slots.
template <int W>
LANES_INLINE vector_of<int64_t, W> odd_subbands(int sb) {
    if constexpr (W == 1) {
        return int64_t(uint64_t(sb & 1) << 63);
    } else {
        vector_of<int64_t, W> lane;
        for (int l = 0; l < W; l++) lane[l] = l;
        return ((lane + sb) & 1) << 63;
    }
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

// The running sums of the 18 lines in, x[k] += x[k - 1] from the top, then x[k] +=
// x[k - 2] for odd k, split into their even and odd entries.
template <class V>
LANES_INLINE void running_sums(const V (&in)[18], V (&even)[9], V (&odd)[9]) {
    V sum[18];
    sum[0] = in[0];
    for (int k = 1; k < 18; k++) sum[k] = in[k] + in[k - 1];
    for (int k = 0; k < 9; k++) even[k] = sum[2 * k];
    odd[0] = sum[1];
    for (int k = 1; k < 9; k++) odd[k] = sum[2 * k + 1] + sum[2 * k - 1];
}

// Where the lanes' slots go: res and the overlap of subbands sb.., and the sign
// bits that invert the odd subbands.
template <int W>
struct SubbandColumns {
    double* out;
    double* overlap;  // &s[ch][0][sb]: slot k of the lanes' subbands at overlap + 32 k
    vector_of<int64_t, W> odd;
};

// The overlap of the lanes' subbands at slot k: one load, the overlap being stored
// slot by slot.
template <int W>
LANES_INLINE lanes<W> overlap_at(const SubbandColumns<W>& to, int k) {
    return load_lanes<W>(to.overlap + 32 * k);
}

template <int W>
LANES_INLINE void set_overlap(const SubbandColumns<W>& to, int k, const lanes<W>& y) {
    store_lanes<W>(to.overlap + 32 * k, y);
}

// The columns_at(k) slots y from k on into res, odd slots inverted in odd subbands.
template <int W>
LANES_INLINE void store_slots(const SubbandColumns<W>& to, int k, lanes<W>* y) {
    for (int i = 1; i < columns_at<W>(k); i += 2) y[i] = inverted<W>(y[i], to.odd);
    store_columns<W>(to.out + k, k, y);
}

// The slots from k on of a long block from u_j and v_j, windowed, plus the overlap:
// slot 9 + j is u_j w[9 + j] and slot 8 - j is -u_j w[8 - j]; both hand v_j on.
template <int W>
LANES_INLINE void long_columns(const SubbandColumns<W>& to, int k, const lanes<W> (&u)[9], const lanes<W> (&v)[9],
                               const double* window) {
    lanes<W> y[W > 2 ? W : 2];
    for (int i = 0; i < columns_at<W>(k); i++) {
        const int slot = k + i, j = slot < 9 ? 8 - slot : slot - 9;
        const lanes<W> a = slot < 9 ? -u[j] : u[j];
        y[i] = a * window[slot] + overlap_at<W>(to, slot);
        set_overlap<W>(to, slot, v[j] * window[18 + slot]);
    }
    store_slots<W>(to, k, y);
}

// The step of imdct36 after which the slots from k on are known: slot s needs u_j and
// v_j, j = 8 - s or s - 9, and step m gives j = m and 8 - m.
template <int W>
constexpr int step_completing(int k) {
    int step = 0;
    for (int s = k; s < k + columns_at<W>(k); s++) {
        const int j = s < 9 ? 8 - s : s - 9;
        step = std::max(step, std::min(j, 8 - j));
    }
    return step;
}

// u_j and v_j of the 36-point IMDCT from E_j and O_j, for j and 8 - j.
template <class V>
LANES_INLINE void unfold_pair(const V (&ev)[9], const V (&od)[9], int j, V (&u)[9], V (&v)[9]) {
    for (int i = 0; i < (j < 4 ? 2 : 1); i++) {
        const int at = i == 0 ? j : 8 - j;
        V op = od[at] * t_imdct36[1][at];
        v[at] = (ev[at] + op) * t_imdct36[2][at];
        u[at] = (ev[at] - op) * t_imdct36[3][at];
    }
}

// 36-point IMDCT of the 18 lines in, windowed and overlapped. The 9-point sums
// consume the lines; their pairs (j, 8 - j) are then unfolded one after the other,
// each followed by the slots it completes, so that few values are live at once.
template <int W>
LANES_INLINE void imdct36(const lanes<W> (&in)[18], const SubbandColumns<W>& to, const double* window) {
    lanes<W> even[9], odd[9], ev[9], od[9], u[9], v[9];
    running_sums(in, even, odd);
    sums9(even, ev);
    sums9(odd, od);
#pragma GCC unroll 5
    for (int step = 0; step < 5; step++) {
        unfold_pair(ev, od, step, u, v);
#pragma GCC unroll 9
        for (int g = 0; g < column_groups<W>; g++)
            if (step_completing<W>(group_start<W>(g)) == step) long_columns<W>(to, group_start<W>(g), u, v, window);
    }
}

// The 12-point IMDCT of the six lines in up to the outputs' products p and m, from
// which short_output forms the outputs with the short window folded in.
template <class V>
LANES_INLINE void imdct12(const V* in, V (&p)[3], V (&m)[3]) {
    V x0 = in[0], x1 = in[1] + in[0], x2 = in[2] + in[1], x3 = in[3] + in[2], x4 = in[4] + in[3];
    V x5 = in[5] + in[4];
    x5 += x3;
    x3 += x1;

    const double c = t_imdct12[0][1];
    V e0 = x0 + 0.5 * x4, e1 = c * x2;
    V o0 = x1 + 0.5 * x5, o1 = c * x3;
    V ee[3] = {e0 + e1, x0 - x4, e0 - e1};
    V oo[3] = {o0 + o1, x1 - x5, o0 - o1};
    for (int j = 0; j < 3; j++) {
        V op = oo[j] * t_imdct12[1][j];
        p[j] = (ee[j] + op) * t_imdct12[2][j];
        m[j] = (ee[j] - op) * t_imdct12[3][j];
    }
}

// Output i (0..11) of the 12-point IMDCT whose products are p and m.
template <class V>
LANES_INLINE V short_output(const V (&p)[3], const V (&m)[3], int i) {
    const double sg = t_sigma12[i];
    if (i < 3) return m[2 - i] * sg;
    if (i < 6) return -m[i - 3] * sg;
    if (i < 9) return -p[8 - i] * sg;
    return -p[i - 9] * sg;
}

// Three short windows at positions 6, 12 and 18 of the 36 outputs; 0..5 and 30..35
// are 0, so slots 0..5 are the overlap alone and the last six slots hand on 0.
template <int W>
LANES_INLINE void imdct_short(const lanes<W> (&in)[18], const SubbandColumns<W>& to) {
    lanes<W> p[3][3], m[3][3];
    for (int w = 0; w < 3; w++) imdct12(in + 6 * w, p[w], m[w]);
#pragma GCC unroll 9
    for (int g = 0; g < column_groups<W>; g++) {
        const int k = group_start<W>(g);
        lanes<W> y[W > 2 ? W : 2];
        for (int i = 0; i < columns_at<W>(k); i++) {
            const int slot = k + i, at = slot % 6;
            y[i] = overlap_at<W>(to, slot);
            if (slot >= 12)
                y[i] = short_output(p[0], m[0], 6 + at) + short_output(p[1], m[1], at) + y[i];
            else if (slot >= 6)
                y[i] = short_output(p[0], m[0], at) + y[i];
            if (slot < 6)
                set_overlap<W>(to, slot, short_output(p[1], m[1], 6 + at) + short_output(p[2], m[2], at));
            else if (slot < 12)
                set_overlap<W>(to, slot, short_output(p[2], m[2], 6 + at));
            else
                set_overlap<W>(to, slot, lanes<W>{});
        }
        store_slots<W>(to, k, y);
    }
}

// The lanes' subbands from sb on, long blocks with the window given or short ones
// without, frequency inversion included.
template <int W, bool short_block>
LANES_INLINE void imdct_lanes(const double* window, int sb, int ch, double (*out)[18]) {
    lanes<W> in[18];
#pragma GCC unroll 9
    for (int g = 0; g < column_groups<W>; g++) {
        const int k = group_start<W>(g);
        load_columns<W>(xr[ch] + 18 * sb + k, k, in + k);
    }
    const SubbandColumns<W> to = {out[sb], &s[ch][0][sb], odd_subbands<W>(sb)};
    if constexpr (short_block)
        imdct_short<W>(in, to);
    else
        imdct36<W>(in, to, window);
}

// Subbands first..end-1: W at a time, what is left on fewer lanes. (One loop for
// each block kind: GCC would otherwise hoist the overlap's loads, which both
// kinds make, above the choice and keep them all.)
template <int W, bool short_block>
LANES_INLINE void imdct_subbands(const double* window, int first, int end, int ch, double (*out)[18]) {
    int sb = first;
    for (; sb + W <= end; sb += W) imdct_lanes<W, short_block>(window, sb, ch, out);
    if constexpr (W > 1) imdct_subbands<W / 2, short_block>(window, sb, end, ch, out);
}

// The silent subbands' slots, their spectrum zero: the overlap of the lanes'
// subbands from sb on, odd slots inverted in odd subbands, and 0.0 as the next.
template <int W>
LANES_INLINE void hand_over_lanes(int sb, int ch, double (*out)[18]) {
    const SubbandColumns<W> to = {out[sb], &s[ch][0][sb], odd_subbands<W>(sb)};
#pragma GCC unroll 9
    for (int g = 0; g < column_groups<W>; g++) {
        const int k = group_start<W>(g);
        lanes<W> y[W > 2 ? W : 2];
        for (int i = 0; i < columns_at<W>(k); i++) {
            y[i] = overlap_at<W>(to, k + i);
            set_overlap<W>(to, k + i, lanes<W>{});
        }
        store_slots<W>(to, k, y);
    }
}

template <int W>
LANES_INLINE void hand_over_subbands(int first, int ch, double (*out)[18]) {
    int sb = first;
    for (; sb + W <= 32; sb += W) hand_over_lanes<W>(sb, ch, out);
    if constexpr (W > 1) hand_over_subbands<W / 2>(sb, ch, out);
}

// ---- Mid/side stereo -----------------------------------------------------------------

// left, right = (left + right) factor, (left - right) factor, W lines at a time.
template <int W>
void mid_side_at(double* left, double* right, int count, double factor) {
    int i = 0;
    if constexpr (W > 1)
        for (const lanes<W> f = broadcast<W>(factor); i + W <= count; i += W) {
            const lanes<W> l = load_lanes<W>(left + i), r = load_lanes<W>(right + i);
            store_lanes<W>(left + i, (l + r) * f);
            store_lanes<W>(right + i, (l - r) * f);
        }
    for (; i < count; i++) {
        const double l = left[i], r = right[i];
        left[i] = (l + r) * factor;
        right[i] = (l - r) * factor;
    }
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

// Each kernel at W lanes; the level's paths are those at lanes_width, and the other
// widths are built where the tests take them.
template <int W>
void scale_lines_at(const int32_t* values, const double* gains, const int32_t* last, double* out, int count) {
    scale_runs_lanes<W>(values, gains, last, out, count);
}

template <int W>
IMDCT_SCALAR_CODE void imdct_at(int t, int first, int end, int ch, double (*out)[18]) {
    if (t == 2)
        imdct_subbands<W, true>(nullptr, first, end, ch, out);
    else
        imdct_subbands<W, false>(win[t], first, end, ch, out);
}

template <int W>
void hand_over_at(int first, int ch, double (*out)[18]) {
    hand_over_subbands<W>(first, ch, out);
}

// The butterflies of the boundaries first..end-1 (within 1..31).
template <int W>
void alias_at(int ch, int first, int end) {
    for (int sb = first; sb < end; sb++) alias_boundary<W>(xr[ch] + 18 * sb);
}

[[maybe_unused]] constexpr ScaleLinesPath scale_lines_path = scale_lines_at<scale_lanes_width>;
[[maybe_unused]] constexpr ImdctPath imdct_path = imdct_at<imdct_lanes_width>;
[[maybe_unused]] constexpr HandOverPath hand_over_path = hand_over_at<hand_over_lanes_width>;
[[maybe_unused]] constexpr AliasPath alias_path = alias_at<lanes_width>;
[[maybe_unused]] constexpr MidSidePath mid_side_path = mid_side_at<mid_side_lanes_width>;
