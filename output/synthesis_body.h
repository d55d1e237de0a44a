// The synthesis body, built once per instruction-set level by synthesis.cpp
// through platform/levels.h. Change the kernel here: every path follows, and
// the tests compare them all. No include guard: meant to be included several
// times.

// The lanes of the DCT and the samples: one for the portable path, else 4
// (two of a 128-bit level's registers; at AVX-512 four lanes' transposes
// cost less than eight's).
constexpr int lanes_width = level_doubles == 1 ? 1 : 4;

// The slot's new matrixing values b into the ring at column p: rows 0-15 of
// half h get b[16..31] (its own half, which its window reads), those of the
// other half -b[16..1], row 16 -b[0].
template <int W>
LANES_INLINE void update_own_half(int ch, int p, int h, const double* b) {
    double* H = synth_buffer[ch][h][p];
#pragma GCC unroll 16
    for (int r = 0; r < 16; r += W) store_lanes<W>(H + r, load_lanes<W>(b + 16 + r));
}

template <int W>
LANES_INLINE void update_other_half(int ch, int p, int h, const double* b) {
    double* G = synth_buffer[ch][1 - h][p];
#pragma GCC unroll 16
    for (int r = 0; r < 16; r += W) store_lanes<W>(G + r, -reverse_lanes<W>(load_lanes<W>(b + 17 - W - r)));
    synth_middle[ch][1 - h][p] = -b[0];
}

template <int W>
LANES_INLINE void update_ring(int ch, int p, int h, const double* b) {
    update_own_half<W>(ch, p, h, b);
    update_other_half<W>(ch, p, h, b);
}

// The window's lanes: one register's doubles. Where lanes_width fills two,
// the sums of two channels would not fit the registers, and the mirrored
// sums of one would be stored a double at a time.
constexpr int window_width = level_doubles;

// v, held in a register where two channels (or two slots) share the
// window's loads. GCC would otherwise load a value that it finds in memory
// again for each use, and sink every sum into one expression at its end,
// where its loaded values no longer fit the registers. Elsewhere v is
// returned as it is.
template <int W, int C>
LANES_INLINE lanes<W> held(lanes<W> v) {
#if defined(__x86_64__)
    if constexpr (C == 2) {
        if constexpr (level_doubles == 8) asm("" : "+v"(v));  // any of AVX-512's 32 registers
        else asm("" : "+x"(v));
    }
#endif
    return v;
}

// The window products of rows j0..j0+W-1 of the C rings H (the half h of
// channels ch..ch+C-1, from row j0) in the columns of one parity, each window
// coefficient loaded once for every ring. The sums run in four chains by
// column mod 4, direct for d and mirrored for m; column c of a ring pairs with
// window column wd + c for d and wm - c for m. A parity's columns make two
// of the chains; d[k] and m[k] get chain `parity` + chain parity + 2 of ring k.
template <int W, int C, int parity>
LANES_INLINE void window_chains(const double* const* H, const double* wd, const double* wm, lanes<W>* d, lanes<W>* m) {
    lanes<W> dc[C][2], mc[C][2];  // [ring][chain / 2]
#pragma GCC unroll 2
    for (int c = parity; c < 4; c += 2) {
        const lanes<W> wdv = held<W, C>(load_lanes<W>(wd + c * synth_rows));
        const lanes<W> wmv = held<W, C>(load_lanes<W>(wm - c * synth_rows));
        for (int k = 0; k < C; k++) {
            const lanes<W> hv = held<W, C>(load_lanes<W>(H[k] + c * synth_rows));
            dc[k][c >> 1] = held<W, C>(wdv * hv);
            mc[k][c >> 1] = held<W, C>(wmv * hv);
        }
    }
#pragma GCC unroll 6
    for (int c = parity + 4; c < 16; c += 2) {
        const lanes<W> wdv = held<W, C>(load_lanes<W>(wd + c * synth_rows));
        const lanes<W> wmv = held<W, C>(load_lanes<W>(wm - c * synth_rows));
        for (int k = 0; k < C; k++) {
            const lanes<W> hv = held<W, C>(load_lanes<W>(H[k] + c * synth_rows));
            dc[k][(c >> 1) & 1] = held<W, C>(dc[k][(c >> 1) & 1] + wdv * hv);
            mc[k][(c >> 1) & 1] = held<W, C>(mc[k][(c >> 1) & 1] + wmv * hv);
        }
    }
    for (int k = 0; k < C; k++) {
        d[k] = dc[k][0] + dc[k][1];
        m[k] = mc[k][0] + mc[k][1];
    }
}

// out[k][0], the window sum of ring row 16 (one half of synth_middle) of
// channel ch + k for offset p. That row holds values only in the columns of
// odd k, of parity 1 - (p & 1): chains a and a + 2 of the four by column mod
// 4; the other two add only zeros and are dropped.
template <int C>
LANES_INLINE void middle_sums(int ch, int p, int h, double (*out)[1]) {
    const double* w = synth_window[16] + 16 - p;
    lanes<4> sum[C];
    const lanes<4> first = load_lanes<4>(w);
    for (int k = 0; k < C; k++) sum[k] = first * load_lanes<4>(synth_middle[ch + k][h]);
#pragma GCC unroll 3
    for (int c = 4; c < 16; c += 4) {
        const lanes<4> wv = load_lanes<4>(w + c);
        for (int k = 0; k < C; k++) sum[k] += wv * load_lanes<4>(synth_middle[ch + k][h] + c);
    }
    for (int k = 0; k < C; k++) out[k][0] = (p & 1) ? sum[k][0] + sum[k][2] : sum[k][1] + sum[k][3];
}

// The mirrored sums from two row groups as they are stored: lane i of the
// result is lane 0 of `later` for i = 0, else lane W - i of `earlier`. With
// `later` the group of rows j0..j0+W-1 and `earlier` the one before, that is
// out[32 - j0 + W - i] for i = 1..W-1 and out[32 - j0] in lane 0.
template <int W>
LANES_INLINE lanes<W> mirrored(lanes<W> later, lanes<W> earlier) {
    if constexpr (W == 1) return later;
    else if constexpr (W == 2) return __builtin_shufflevector(later, earlier, 0, 3);
    else if constexpr (W == 4) return __builtin_shufflevector(later, earlier, 0, 7, 6, 5);
    else return __builtin_shufflevector(later, earlier, 0, 15, 14, 13, 12, 11, 10, 9);
}

// The mirrored sums `later` of rows j0..j0+W-1 into out as window_slot
// stores them, `earlier` those of the rows before.
template <int W>
LANES_INLINE void store_mirrored(double* out, int j0, lanes<W> later, lanes<W> earlier) {
    // out[32] is not used: one lane stores it rather than test j0.
    if constexpr (W == 1) store_lanes<W>(out + 32 - j0, later);
    else if (j0 > 0) store_lanes<W>(out + 32 - j0, mirrored<W>(later, earlier));
}

// Row 16's sum in the last mirrored group, stored as window_slot stores it.
template <int W>
LANES_INLINE void store_middle(double* out, double middle, lanes<W> earlier) {
    lanes<W> with_middle{};
    if constexpr (W == 1) with_middle = middle;
    else with_middle[0] = middle;
    store_lanes<W>(out + 16, mirrored<W>(with_middle, earlier));
}

// The 32 sums of one slot of channels ch..ch+C-1, all at offset p and half h,
// into out[k] for channel ch + k: direct for out[k][j], mirrored (column
// 15 + p - c, sign (-1)^(c - p)) for out[k][32 - j]. Each channel's sums are
// those of one channel alone, in the same order. Both halves of out are
// stored W at a time from 0 and from 16, where the samples read them.
template <int W, int C>
LANES_INLINE void window_slot(int ch, int p, int h, double (*out)[40]) {
    const double* H[C];
    for (int k = 0; k < C; k++) H[k] = synth_buffer[ch + k][h][0];
    const double sign = (p & 1) ? -1.0 : 1.0;
    const double* wd = synth_window_column(16 - p);
    const double* wm = synth_window_column(15 + p);
    lanes<W> earlier[C];  // the mirrored sums of the group before, rows j0 - W..j0 - 1
#pragma GCC unroll 4
    for (int j0 = 0; j0 < 16; j0 += W) {
        const double* rows[C];
        for (int k = 0; k < C; k++) rows[k] = H[k] + j0;
        lanes<W> even_d[C], even_m[C], odd_d[C], odd_m[C];
        window_chains<W, C, 0>(rows, wd + j0, wm + j0, even_d, even_m);
        window_chains<W, C, 1>(rows, wd + j0, wm + j0, odd_d, odd_m);
        for (int k = 0; k < C; k++) {
            store_lanes<W>(out[k] + j0, even_d[k] + odd_d[k]);
            const lanes<W> later = sign * (even_m[k] - odd_m[k]);
            store_mirrored<W>(out[k], j0, later, earlier[k]);
            earlier[k] = later;
        }
    }
    double middle[C][1];
    middle_sums<C>(ch, p, h, middle);
    for (int k = 0; k < C; k++) store_middle<W>(out[k], middle[k][0], earlier[k]);
}

// One column's window products with v added to the chains d and m, or
// starting them where the column is the chains' first. Held as two channels'
// sums are: two slots' fill the registers alike, one channel's included.
template <int W, int column>
LANES_INLINE void chain_products(lanes<W> wdv, lanes<W> wmv, lanes<W> v, lanes<W>& d, lanes<W>& m) {
    if constexpr (column < 4) {
        d = held<W, 2>(wdv * v);
        m = held<W, 2>(wmv * v);
    } else {
        d = held<W, 2>(d + wdv * v);
        m = held<W, 2>(m + wmv * v);
    }
}

// The window products of rows j0..j0+W-1 of two successive slots, each
// window coefficient loaded once for both: the later slot's column c pairs
// with the coefficients of the earlier one's column c + 1. Step c takes the
// earlier slot's column c of its rings H and the later slot's column c - 1 of
// its rings G (the other half), so the earlier slot's columns of `parity` and
// the later one's of the other parity. Each chain runs as window_chains runs
// it: d[k], m[k] get the earlier slot's chains parity and parity + 2 of ring
// k, dn[k], mn[k] the later slot's chains 1 - parity and 3 - parity.
template <int W, int C, int parity>
LANES_INLINE void window_chains_two(const double* const* H, const double* const* G, const double* wd, const double* wm,
                                    lanes<W>* d, lanes<W>* m, lanes<W>* dn, lanes<W>* mn) {
    lanes<W> dc[C][2], mc[C][2], dnc[C][2], mnc[C][2];  // [ring][chain / 2]
    const auto step = [&]<int c>(std::integral_constant<int, c>) {
        const lanes<W> wdv = held<W, 2>(load_lanes<W>(wd + c * synth_rows));
        const lanes<W> wmv = held<W, 2>(load_lanes<W>(wm - c * synth_rows));
        for (int k = 0; k < C; k++) {
            if constexpr (c < 16) {
                const lanes<W> hv = held<W, 2>(load_lanes<W>(H[k] + c * synth_rows));
                chain_products<W, c>(wdv, wmv, hv, dc[k][(c >> 1) & 1], mc[k][(c >> 1) & 1]);
            }
            if constexpr (c > 0) {
                constexpr int column = c - 1;
                const lanes<W> gv = held<W, 2>(load_lanes<W>(G[k] + column * synth_rows));
                chain_products<W, column>(wdv, wmv, gv, dnc[k][(column >> 1) & 1], mnc[k][(column >> 1) & 1]);
            }
        }
    };
    [&]<int... i>(std::integer_sequence<int, i...>) {
        (step(std::integral_constant<int, parity + 2 * i>{}), ...);
    }(std::make_integer_sequence<int, parity == 0 ? 9 : 8>{});
    for (int k = 0; k < C; k++) {
        d[k] = held<W, 2>(dc[k][0] + dc[k][1]);
        m[k] = held<W, 2>(mc[k][0] + mc[k][1]);
        dn[k] = held<W, 2>(dnc[k][0] + dnc[k][1]);
        mn[k] = held<W, 2>(mnc[k][0] + mnc[k][1]);
    }
}

// Two successive slots of channels ch..ch+C-1 as window_slot gives them, the
// earlier at offset p and half h into out, the later into next_out, with the
// window's loads shared. On entry the later slot's own half of the ring is
// written, not yet its other half, where the earlier slot still reads the
// column it replaces; next_b[k] holds its matrixing values for channel ch + k,
// from which that half is written once the earlier slot's sums are done.
template <int W, int C>
LANES_INLINE void window_two_slots(int ch, int p, int h, double (*out)[40], double (*next_out)[40],
                                   const double* const* next_b) {
    const double* H[C];
    const double* G[C];
    for (int k = 0; k < C; k++) {
        H[k] = synth_buffer[ch + k][h][0];
        G[k] = synth_buffer[ch + k][1 - h][0];
    }
    const double sign = (p & 1) ? -1.0 : 1.0;
    const double* wd = synth_window_column(16 - p);
    const double* wm = synth_window_column(15 + p);
    lanes<W> earlier[C], next_earlier[C];
#pragma GCC unroll 4
    for (int j0 = 0; j0 < 16; j0 += W) {
        const double* rows[C];
        const double* next_rows[C];
        for (int k = 0; k < C; k++) rows[k] = H[k] + j0, next_rows[k] = G[k] + j0;
        lanes<W> even_d[C], even_m[C], odd_d[C], odd_m[C];
        lanes<W> next_even_d[C], next_even_m[C], next_odd_d[C], next_odd_m[C];
        window_chains_two<W, C, 0>(rows, next_rows, wd + j0, wm + j0, even_d, even_m, next_odd_d, next_odd_m);
        window_chains_two<W, C, 1>(rows, next_rows, wd + j0, wm + j0, odd_d, odd_m, next_even_d, next_even_m);
        for (int k = 0; k < C; k++) {
            store_lanes<W>(out[k] + j0, even_d[k] + odd_d[k]);
            const lanes<W> later = held<W, 2>(sign * (even_m[k] - odd_m[k]));
            store_mirrored<W>(out[k], j0, later, earlier[k]);
            earlier[k] = later;
            store_lanes<W>(next_out[k] + j0, next_even_d[k] + next_odd_d[k]);
            const lanes<W> next_later = held<W, 2>(-sign * (next_even_m[k] - next_odd_m[k]));
            store_mirrored<W>(next_out[k], j0, next_later, next_earlier[k]);
            next_earlier[k] = next_later;
        }
    }
    double middle[C][1];
    middle_sums<C>(ch, p, h, middle);
    for (int k = 0; k < C; k++) store_middle<W>(out[k], middle[k][0], earlier[k]);
    const int next_p = (p - 1) & 15;
    for (int k = 0; k < C; k++) update_other_half<W>(ch + k, next_p, 1 - h, next_b[k]);
    middle_sums<C>(ch, next_p, 1 - h, middle);
    for (int k = 0; k < C; k++) store_middle<W>(next_out[k], middle[k][0], next_earlier[k]);
}

#if !defined(SONAPLAY_X86_LEVELS)
// A sum clipped as pcm_from_sum clips it, W at a time.
template <int W>
LANES_INLINE lanes<W> clip(lanes<W> v) {
    const lanes<W> high = lanes<W>{} + 32767.0, low = lanes<W>{} - 32768.0;
    v = v < high ? v : high;  // also takes NaN to 32767
    return v < low ? low : v;
}

// Eight sums truncated toward zero and clipped as pcm_from_sum does, four at
// a time, as host words.
LANES_INLINE vector_of<uint16_t, 8> eight_samples(const double* out) {
    using ints = vector_of<int32_t, 4>;
    const ints low = __builtin_convertvector(clip<4>(load_lanes<4>(out)), ints);
    const ints high = __builtin_convertvector(clip<4>(load_lanes<4>(out + 4)), ints);
    return __builtin_convertvector(__builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7), vector_of<uint16_t, 8>);
}
#else
// Eight sums as pcm_from_sum's samples, host words. Truncation before the
// clipping gives the same values: the saturating pack clips, and the one
// value cvttpd2dq makes of NaN and of sums beyond 32 bits, -2^31, packs to
// -32768; taking the sums to at most 32767 first (minpd gives its second
// operand for NaN) leaves only the sums below -2^31 to it.
LANES_INLINE vector_of<uint16_t, 8> eight_samples(const double* out) {
    if constexpr (level_doubles < 4) {
        const __m128d high = _mm_set1_pd(32767.0);
        const auto four = [&](const double* at) {
            return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_min_pd(_mm_loadu_pd(at), high)),
                                      _mm_cvttpd_epi32(_mm_min_pd(_mm_loadu_pd(at + 2), high)));
        };
        return vector_of<uint16_t, 8>(_mm_packs_epi32(four(out), four(out + 4)));
    } else {
        const __m256d high = _mm256_set1_pd(32767.0);
        return vector_of<uint16_t, 8>(_mm_packs_epi32(_mm256_cvttpd_epi32(_mm256_min_pd(_mm256_loadu_pd(out), high)),
                                                      _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_loadu_pd(out + 4), high))));
    }
}

// Eight sums of each of two channels as eight_samples makes them, in pairs,
// channel 0 first, host words: on one register's eight doubles each. W is the
// level's doubles, 8.
template <int W>
LANES_INLINE vector_of<uint16_t, 16> eight_pairs(const double* out0, const double* out1) {
    static_assert(W == 8);
    const __m512d high = _mm512_set1_pd(32767.0);
    const __m256i first = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_loadu_pd(out0), high));
    const __m256i second = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_loadu_pd(out1), high));
    // Each 128-bit half holds four words of channel 0, then the same four of channel 1.
    const vector_of<uint16_t, 16> w = vector_of<uint16_t, 16>(_mm256_packs_epi32(first, second));
    return __builtin_shufflevector(w, w, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
}
#endif

// Eight stored samples of channel ch into their pairs at `at`, each into the
// half ch of its pair, the other channel's kept. On x86's 128-bit levels
// (sse2 has no word blend) each sample goes beside a zero into its half, and
// that half is masked off the stored pairs.
template <int ch>
LANES_INLINE void merge_eight(uint16_t* at, vector_of<uint16_t, 8> w) {
    if constexpr (built_x86_levels && level_doubles < 4) {
        using words = vector_of<uint16_t, 8>;
        const words zero{}, even{0xffff, 0, 0xffff, 0, 0xffff, 0, 0xffff, 0};
        const words keep = ch ? even : ~even;
        words low, high;
        if constexpr (ch) {
            low = __builtin_shufflevector(zero, w, 0, 8, 1, 9, 2, 10, 3, 11);
            high = __builtin_shufflevector(zero, w, 4, 12, 5, 13, 6, 14, 7, 15);
        } else {
            low = __builtin_shufflevector(w, zero, 0, 8, 1, 9, 2, 10, 3, 11);
            high = __builtin_shufflevector(w, zero, 4, 12, 5, 13, 6, 14, 7, 15);
        }
        words old_low, old_high;
        memcpy(&old_low, at, sizeof old_low);
        memcpy(&old_high, at + 8, sizeof old_high);
        low |= old_low & keep;
        high |= old_high & keep;
        memcpy(at, &low, sizeof low);
        memcpy(at + 8, &high, sizeof high);
    } else {
        using pairs = vector_of<uint16_t, 16>;
        const pairs ours = __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        pairs both;
        memcpy(&both, at, sizeof both);
        if constexpr (ch) both = __builtin_shufflevector(both, ours, 0, 17, 2, 19, 4, 21, 6, 23, 8, 25, 10, 27, 12, 29, 14, 31);
        else both = __builtin_shufflevector(ours, both, 0, 17, 2, 19, 4, 21, 6, 23, 8, 25, 10, 27, 12, 29, 14, 31);
        memcpy(at, &both, sizeof both);
    }
}

// put_slot on vectors: eight samples at a time.
template <int ch>
LANES_INLINE void vector_put_slot(const double* out, int slot) {
    const bool stereo = nch == 2;
    uint16_t* at = reinterpret_cast<uint16_t*>(sample_buffer) + (stereo ? 64 * slot : 32 * slot);
    for (int j = 0; j < 32; j += 8, at += stereo ? 16 : 8) {
        const vector_of<uint16_t, 8> w = play_buffer_order<8, level>(eight_samples(out + j));
        if (stereo) merge_eight<ch>(at, w);
        else memcpy(at, &w, sizeof w);
    }
}

// A slot's 32 sums as 16-bit samples of channel ch at slot `slot` of
// sample_buffer, truncated toward zero and clipped as pcm_from_sum does; with
// two channels every second entry, the other channel's kept.
template <int W>
LANES_INLINE void put_slot(const double* out, int slot, int ch) {
    if constexpr (W == 1) {
        const bool stereo = nch == 2;
        const int first = stereo ? 64 * slot + ch : 32 * slot;
        for (int j = 0; j < 32; j++) put_sample(first + (stereo ? 2 * j : j), pcm_from_sum(out[j]));
    } else {
        if (ch) vector_put_slot<1>(out, slot);
        else vector_put_slot<0>(out, slot);
    }
}

// put_slot out of line, which keeps the window loop's registers to itself
// (on eight lanes it measured faster inline).
[[gnu::noinline]] void put_slot_out(const double* out, int slot, int ch) { put_slot<lanes_width>(out, slot, ch); }

// A slot's sums of both channels, out[0] and out[1], as put_slot makes their
// samples, stored as the slot's 32 pairs at once.
LANES_INLINE void put_pair_slot(const double (*out)[40], int slot) {
    uint16_t* at = reinterpret_cast<uint16_t*>(sample_buffer) + 64 * slot;
    if constexpr (lanes_width == 1) {
        for (int j = 0; j < 32; j++) {
            put_sample(64 * slot + 2 * j, pcm_from_sum(out[0][j]));
            put_sample(64 * slot + 2 * j + 1, pcm_from_sum(out[1][j]));
        }
#if defined(SONAPLAY_X86_LEVELS)
    } else if constexpr (level_doubles == 8) {
        for (int j = 0; j < 32; j += 8, at += 16) {
            const vector_of<uint16_t, 16> pairs = play_buffer_order<16, level>(eight_pairs<level_doubles>(out[0] + j, out[1] + j));
            memcpy(at, &pairs, sizeof pairs);
        }
#endif
    } else {
        using words = vector_of<uint16_t, 8>;
        for (int j = 0; j < 32; j += 8, at += 16) {
            const words w0 = eight_samples(out[0] + j), w1 = eight_samples(out[1] + j);
            const words low = play_buffer_order<8, level>(__builtin_shufflevector(w0, w1, 0, 8, 1, 9, 2, 10, 3, 11));
            const words high = play_buffer_order<8, level>(__builtin_shufflevector(w0, w1, 4, 12, 5, 13, 6, 14, 7, 15));
            memcpy(at, &low, sizeof low);
            memcpy(at + 8, &high, sizeof high);
        }
    }
}

// put_pair_slot out of line, as put_slot_out (on vectors it measured faster
// inline).
[[gnu::noinline, maybe_unused]] void put_pair_slot_out(const double (*out)[40], int slot) { put_pair_slot(out, slot); }

// The matrixing values of V slots, x[i] holding subband i of each, into rows
// out, out + stride, ... (one row of 32 for each lane).
template <int V>
LANES_INLINE void matrix_lanes(const lanes<V>* x, double* out, int stride) {
    lanes<V> b[32];
    synth_dct<32>(x, b);
#pragma GCC unroll 32
    for (int m = 0; m < 32; m += V) transpose_lanes<V>(b + m, out + m, stride);
}

// Slots first..first+V-1 of in, V at a time, into out as matrix_lanes.
template <int V>
LANES_INLINE void matrix_group(const double* in, int stride, int first, double* out, int out_stride) {
    lanes<V> x[32];
#pragma GCC unroll 32
    for (int i = 0; i < 32; i++) x[i] = load_lanes<V>(in + stride * i + first);
    matrix_lanes<V>(x, out, out_stride);
}

// matrix_group out of line, which gives a vector DCT the registers to itself
// (one lane runs faster inline); one for each row stride, whose stores then
// take constant offsets.
template <int V, int out_stride>
[[gnu::noinline]] void matrix_group_out(const double* in, int stride, int first, double* out) {
    matrix_group<V>(in, stride, first, out, out_stride);
}

template <int V, int out_stride>
LANES_INLINE void matrix_slots(const double* in, int stride, int first, double* out) {
    if constexpr (V == 1) matrix_group<V>(in, stride, first, out, out_stride);
    else matrix_group_out<V, out_stride>(in, stride, first, out);
}

// Slots first and first + 1 of two inputs on four lanes, in0's first slot,
// in1's, in0's second, in1's: the order of the rows from out on in matrixed
// [slot][channel].
[[gnu::noinline, maybe_unused]] void matrix_two_pairs(const double* in0, const double* in1, int stride, int first, double* out) {
    lanes<4> x[32];
#pragma GCC unroll 32
    for (int i = 0; i < 32; i++)
        x[i] = __builtin_shufflevector(load_lanes<2>(in0 + stride * i + first), load_lanes<2>(in1 + stride * i + first),
                                       0, 2, 1, 3);
    matrix_lanes<4>(x, out, 32);
}

// The matrixing values of slots 0..slots-1 of the C inputs into matrixed
// [slot][input]: W slots at a time and the rest two at a time (18 slots on 4
// lanes: 4 + 4 + 4 + 4 + 2; the last pair overlaps the one before when they
// are odd, and computes its slot again to the same values). Two inputs' last
// two slots run together on four lanes.
template <int W, int C>
LANES_INLINE void matrix_all(const double* const* in, int stride, int slots, double (*matrixed)[C][32]) {
    int first = 0;
    for (; first + W <= slots; first += W)
        for (int k = 0; k < C; k++) matrix_slots<W, 32 * C>(in[k], stride, first, matrixed[first][k]);
    if constexpr (C == 2 && W >= 4) {
        if (slots - first == 2) {
            matrix_two_pairs(in[0], in[1], stride, first, matrixed[first][0]);
            return;
        }
    }
    constexpr int V = W < 2 ? W : 2;
    for (; first < slots; first += V) {
        const int group = first + V > slots ? slots - V : first;
        for (int k = 0; k < C; k++) matrix_slots<V, 32 * C>(in[k], stride, group, matrixed[group][k]);
    }
}

// Whether the window runs two slots at a time, sharing its coefficients'
// loads: where the registers hold both slots' sums, one channel's on every
// vector level, two channels' in AVX-512's 32.
template <int C>
constexpr bool two_slot_windows = (C == 1 && level_doubles > 1) || level_doubles == 8;

// A slot's samples: both channels' as pairs, or channel ch's.
template <int C>
LANES_INLINE void put_slots_out(const double (*out)[40], int slot, int ch) {
    if constexpr (C == 2 && level_doubles > 1) put_pair_slot(out, slot);
    else if constexpr (C == 2) put_pair_slot_out(out, slot);
    else if constexpr (level_doubles == 8) put_slot<lanes_width>(out[0], slot, ch);
    else put_slot_out(out[0], slot, ch);
}

// Slots 0..slots-1 of channels ch..ch+C-1, channel ch + k from
// in[k][stride * subband + slot], into sample_buffer from slot at_slot on:
// their matrixing values, then slot by slot (or two by two) the ring updates,
// the window sums and the samples. The channels' rings must stand at the same offset.
template <int W, int C>
LANES_INLINE void synth_slots(int ch, const double* const* in, int stride, int slots, int at_slot = 0) {
    alignas(64) double matrixed[18][C][32];
    matrix_all<W, C>(in, stride, slots, matrixed);
    int slot = 0;
    if constexpr (two_slot_windows<C>) {
        for (; slot + 1 < slots; slot += 2) {
            const int p = synth_offset[ch];
            const int h = synth_half[ch];
            const double* next_b[C];
            for (int k = 0; k < C; k++) {
                update_ring<window_width>(ch + k, p, h, matrixed[slot][k]);
                update_own_half<window_width>(ch + k, (p - 1) & 15, 1 - h, matrixed[slot + 1][k]);
                next_b[k] = matrixed[slot + 1][k];
            }
            alignas(64) double out[C][40], next_out[C][40];
            window_two_slots<window_width, C>(ch, p, h, out, next_out, next_b);
            put_slots_out<C>(out, at_slot + slot, ch);
            put_slots_out<C>(next_out, at_slot + slot + 1, ch);
            for (int k = 0; k < C; k++) synth_offset[ch + k] = (p - 2) & 15;
        }
    }
    for (; slot < slots; slot++) {
        const int p = synth_offset[ch];
        const int h = synth_half[ch];
        for (int k = 0; k < C; k++) update_ring<window_width>(ch + k, p, h, matrixed[slot][k]);
        alignas(64) double out[C][40];
        window_slot<window_width, C>(ch, p, h, out);
        put_slots_out<C>(out, at_slot + slot, ch);
        for (int k = 0; k < C; k++) {
            synth_offset[ch + k] = (p - 1) & 15;
            synth_half[ch + k] = 1 - h;
        }
    }
}

void synth_granule(int ch, const double* in, int stride) { synth_slots<lanes_width, 1>(ch, &in, stride, 18); }

// Both channels in one pass where their rings stand at the same offset, as
// they do from the start of the run in every stream of two channels; else one
// after the other.
void synth_granule_pair(const double* in0, const double* in1, int stride) {
    if (synth_offset[0] != synth_offset[1] || synth_half[0] != synth_half[1]) {
        synth_granule(0, in0, stride);
        synth_granule(1, in1, stride);
        return;
    }
    const double* const in[2] = {in0, in1};
    synth_slots<lanes_width, 2>(0, in, stride, 18);
}
