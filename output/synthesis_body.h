// The synthesis body, included once per instruction-set level by
// synthesis.cpp inside a namespace that defines `level` and `lanes_width` (W)
// and, for the x86 levels, inside a region built for that level. Change the
// kernel here: every path follows, and the tests compare them all.
// No include guard: meant to be included several times.

// The slot's new matrixing values b into the ring at column p: rows 0-15 of
// half h get b[16..31], those of the other half -b[16..1], row 16 -b[0].
template <int W>
LANES_INLINE void update_ring(int ch, int p, int h, const double* b) {
    double* H = synth_buffer[ch][h][p];
    double* G = synth_buffer[ch][1 - h][p];
#pragma GCC unroll 16
    for (int r = 0; r < 16; r += W) {
        store_lanes<W>(H + r, load_lanes<W>(b + 16 + r));
        store_lanes<W>(G + r, -reverse_lanes<W>(load_lanes<W>(b + 17 - W - r)));
    }
    synth_middle[ch][1 - h][p] = -b[0];
}

// The window's lanes for C channels. Two channels' sums take twice the
// registers, so a level whose lanes_width fills two registers runs them on
// one.
template <int C>
constexpr int window_width = C == 2 && level == simd_base ? 2 : lanes_width;

// v, held in a register where C channels share the window's loads. GCC would
// otherwise load a value that it finds in memory again for each use, and sink
// every sum into one expression at its end, where its loaded values would no
// longer fit the registers. Where W lanes take more than one register (or on
// other processors) v is returned as it is.
template <int W, int C>
LANES_INLINE lanes<W> held(lanes<W> v) {
#if defined(SONAPLAY_X86_LEVELS)
    if constexpr (C == 1) return v;
    else if constexpr (level == simd_avx512) asm("" : "+v"(v));
    else if constexpr (W == 1 || W == 2 || (W == 4 && level == simd_avx2)) asm("" : "+x"(v));
#endif
    return v;
}

// The window products of rows j0..j0+W-1 of the C rings H (the half h of
// channels ch..ch+C-1, from row j0) in the columns of one parity, each window
// coefficient loaded once for every ring. The sums run in four chains by
// column mod 4, direct for d and mirrored for m; column c of a ring pairs with
// window column wd + c for d and wm - c for m. A parity takes two chains:
// d[k] and m[k] get their sums, chain parity first, for ring k.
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

// out[k][16], the window sum of ring row 16 (one half of synth_middle) of
// channel ch + k for offset p. That row holds values only in the columns of
// odd k, of parity 1 - (p & 1): chains a and a + 2 of the four by column mod
// 4; the other two add only zeros and are dropped.
template <int C>
LANES_INLINE void middle_sums(int ch, int p, int h, double (*out)[40]) {
    const double* w = synth_window[16] + 16 - p;
    lanes<4> sum[C];
    const lanes<4> first = load_lanes<4>(w);
    for (int k = 0; k < C; k++) sum[k] = first * load_lanes<4>(synth_middle[ch + k][h]);
#pragma GCC unroll 3
    for (int c = 4; c < 16; c += 4) {
        const lanes<4> wv = load_lanes<4>(w + c);
        for (int k = 0; k < C; k++) sum[k] += wv * load_lanes<4>(synth_middle[ch + k][h] + c);
    }
    for (int k = 0; k < C; k++) out[k][16] = (p & 1) ? sum[k][0] + sum[k][2] : sum[k][1] + sum[k][3];
}

// The 32 sums of one slot of channels ch..ch+C-1, all at offset p and half h,
// into out[k] for channel ch + k: direct for out[k][j], mirrored (column
// 15 + p - c, sign (-1)^(c - p)) for out[k][32 - j]. Each channel's sums are
// those of one channel alone, in the same order. out[k] has room for 33.
template <int W, int C>
LANES_INLINE void window_slot(int ch, int p, int h, double (*out)[40]) {
    const double* H[C];
    for (int k = 0; k < C; k++) H[k] = synth_buffer[ch + k][h][0];
    const double sign = (p & 1) ? -1.0 : 1.0;
    const double* wd = synth_window_t[16 - p];
    const double* wm = synth_window_t[15 + p];
#pragma GCC unroll 4
    for (int j0 = 0; j0 < 16; j0 += W) {
        const double* rows[C];
        for (int k = 0; k < C; k++) rows[k] = H[k] + j0;
        lanes<W> even_d[C], even_m[C], odd_d[C], odd_m[C];
        window_chains<W, C, 0>(rows, wd + j0, wm + j0, even_d, even_m);
        window_chains<W, C, 1>(rows, wd + j0, wm + j0, odd_d, odd_m);
        for (int k = 0; k < C; k++) {
            store_lanes<W>(out[k] + j0, even_d[k] + odd_d[k]);
            // out[32 - j] for j = j0 + W - 1 .. j0; out[32] is not used.
            store_lanes<W>(out[k] + 33 - W - j0, reverse_lanes<W>(sign * (even_m[k] - odd_m[k])));
        }
    }
    middle_sums<C>(ch, p, h, out);
}

#if !defined(SONAPLAY_X86_LEVELS)
// A sum clipped as pcm_from_sum clips it, W at a time.
template <int W>
LANES_INLINE lanes<W> clip(lanes<W> v) {
    const lanes<W> high = lanes<W>{} + 32767.0, low = lanes<W>{} - 32768.0;
    v = v < high ? v : high;  // also takes NaN to 32767
    return v < low ? low : v;
}

// Each of eight samples twice, in both entries of a pair.
LANES_INLINE vector_of<uint16_t, 16> doubled(vector_of<uint16_t, 8> w) {
    return __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
}

// The even entries of a, the odd ones of b.
LANES_INLINE vector_of<uint16_t, 16> interleaved(vector_of<uint16_t, 16> a, vector_of<uint16_t, 16> b) {
    return __builtin_shufflevector(a, b, 0, 17, 2, 19, 4, 21, 6, 23, 8, 25, 10, 27, 12, 29, 14, 31);
}

// Eight sums truncated toward zero and clipped as pcm_from_sum does, four at
// a time, as host words.
template <int W>
LANES_INLINE vector_of<uint16_t, 8> eight_samples(const double* out) {
    static_assert(W == 4, "eight samples from four lanes twice");
    using ints = vector_of<int32_t, W>;
    const ints low = __builtin_convertvector(clip<W>(load_lanes<W>(out)), ints);
    const ints high = __builtin_convertvector(clip<W>(load_lanes<W>(out + 4)), ints);
    return __builtin_convertvector(__builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7), vector_of<uint16_t, 8>);
}

// put_slot on vectors: eight samples at a time; with two channels, 32 bytes
// read back with the other channel's samples and merged.
template <int W>
LANES_INLINE void vector_put_slot(const double* out, int slot, int ch) {
    using words = vector_of<uint16_t, 8>;
    using words2 = vector_of<uint16_t, 16>;
    const bool stereo = nch == 2;
    uint16_t* at = reinterpret_cast<uint16_t*>(sample_buffer) + (stereo ? 64 * slot + ch : 32 * slot);
    for (int j = 0; j < 32; j += 8, at += stereo ? 16 : 8) {
        const words w = play_buffer_order<8>(eight_samples<W>(out + j));
        if (!stereo) {
            memcpy(at, &w, sizeof w);
            continue;
        }
        const words2 ours = doubled(w);
        words2 both;
        memcpy(&both, at - ch, sizeof both);
        both = ch ? interleaved(both, ours) : interleaved(ours, both);
        memcpy(at - ch, &both, sizeof both);
    }
}
#else
// Eight sums as pcm_from_sum's samples, host words. Truncation before the
// clipping gives the same values: the saturating pack clips, and the one
// value cvttpd2dq makes of NaN and of sums beyond 32 bits, -2^31, packs to
// -32768; taking the sums to at most 32767 first (minpd gives its second
// operand for NaN) leaves only the sums below -2^31 to it.
LANES_INLINE __m128i x86_eight_samples(const double* out) {
    if constexpr (level == simd_base) {
        const __m128d high = _mm_set1_pd(32767.0);
        const auto four = [&](const double* at) {
            return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_min_pd(_mm_loadu_pd(at), high)),
                                      _mm_cvttpd_epi32(_mm_min_pd(_mm_loadu_pd(at + 2), high)));
        };
        return _mm_packs_epi32(four(out), four(out + 4));
    } else {
        const __m256d high = _mm256_set1_pd(32767.0);
        return _mm_packs_epi32(_mm256_cvttpd_epi32(_mm256_min_pd(_mm256_loadu_pd(out), high)),
                               _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_loadu_pd(out + 4), high)));
    }
}

// put_slot on x86: eight samples at a time; with two channels each 16-bit
// sample into its half of a 32-bit pair, merged with the other channel's.
template <int ch>
LANES_INLINE void x86_put_slot(const double* out, int slot) {
    if (nch != 2) {
        __m128i* at = reinterpret_cast<__m128i*>(sample_buffer + 32 * slot);
        for (int j = 0; j < 32; j += 8, at++) {
            const __m128i w = x86_eight_samples(out + j);
            if constexpr (level == simd_base) _mm_storeu_si128(at, __m128i(play_buffer_order<8>(vector_of<uint16_t, 8>(w))));
            else  // big-endian words by one byte shuffle
                _mm_storeu_si128(at, _mm_shuffle_epi8(w, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)));
        }
        return;
    }
    __m128i* at = reinterpret_cast<__m128i*>(sample_buffer + 64 * slot);
    for (int j = 0; j < 32; j += 8, at += 2) {
        const __m128i w = x86_eight_samples(out + j);
        if constexpr (level == simd_base) {
            // Each stored word into the half ch of a pair.
            const __m128i s = __m128i(play_buffer_order<8>(vector_of<uint16_t, 8>(w)));
            const __m128i zero = _mm_setzero_si128();
            const __m128i keep = _mm_set1_epi32(ch ? 0x0000ffff : int(0xffff0000));
            const __m128i low = ch ? _mm_unpacklo_epi16(zero, s) : _mm_unpacklo_epi16(s, zero);
            const __m128i high = ch ? _mm_unpackhi_epi16(zero, s) : _mm_unpackhi_epi16(s, zero);
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), low));
            _mm_storeu_si128(at + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at + 1), keep), high));
        } else {
            // One byte shuffle takes four samples to big-endian words (x86 is
            // little-endian) in the half ch of their pairs.
            constexpr char z = char(0x80);
            const __m128i low = ch ? _mm_setr_epi8(z, z, 1, 0, z, z, 3, 2, z, z, 5, 4, z, z, 7, 6)
                                   : _mm_setr_epi8(1, 0, z, z, 3, 2, z, z, 5, 4, z, z, 7, 6, z, z);
            const __m128i high = ch ? _mm_setr_epi8(z, z, 9, 8, z, z, 11, 10, z, z, 13, 12, z, z, 15, 14)
                                    : _mm_setr_epi8(9, 8, z, z, 11, 10, z, z, 13, 12, z, z, 15, 14, z, z);
            _mm_storeu_si128(at, _mm_blend_epi16(_mm_loadu_si128(at), _mm_shuffle_epi8(w, low), ch ? 0xaa : 0x55));
            _mm_storeu_si128(at + 1, _mm_blend_epi16(_mm_loadu_si128(at + 1), _mm_shuffle_epi8(w, high), ch ? 0xaa : 0x55));
        }
    }
}
#endif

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
#if defined(SONAPLAY_X86_LEVELS)
        if (ch) x86_put_slot<1>(out, slot);
        else x86_put_slot<0>(out, slot);
#else
        vector_put_slot<W>(out, slot, ch);
#endif
    }
}

// put_slot out of line, which keeps the window loop's registers to itself.
[[gnu::noinline]] void put_slot_out(const double* out, int slot, int ch) { put_slot<lanes_width>(out, slot, ch); }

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
// (one lane runs faster inline).
template <int V>
[[gnu::noinline]] void matrix_group_out(const double* in, int stride, int first, double* out, int out_stride) {
    matrix_group<V>(in, stride, first, out, out_stride);
}

template <int V>
LANES_INLINE void matrix_slots(const double* in, int stride, int first, double* out, int out_stride) {
    if constexpr (V == 1) matrix_group<V>(in, stride, first, out, out_stride);
    else matrix_group_out<V>(in, stride, first, out, out_stride);
}

// Slots first and first + 1 of two inputs on four lanes, in order in0's first
// slot, in1's, in0's second, in1's: the rows of out as matrixed of two channels
// holds them.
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
        for (int k = 0; k < C; k++) matrix_slots<W>(in[k], stride, first, matrixed[first][k], 32 * C);
    if constexpr (C == 2 && W >= 4) {
        if (slots - first == 2) {
            matrix_two_pairs(in[0], in[1], stride, first, matrixed[first][0]);
            return;
        }
    }
    constexpr int V = W < 2 ? W : 2;
    for (; first < slots; first += V) {
        const int group = first + V > slots ? slots - V : first;
        for (int k = 0; k < C; k++) matrix_slots<V>(in[k], stride, group, matrixed[group][k], 32 * C);
    }
}

// Slots 0..slots-1 of channels ch..ch+C-1, channel ch + k from
// in[k][stride * subband + slot], into sample_buffer from slot at_slot on:
// their matrixing values, then slot by slot the ring updates, the window sums
// and the samples. The channels' rings must stand at the same offset.
template <int W, int C>
LANES_INLINE void synth_slots(int ch, const double* const* in, int stride, int slots, int at_slot = 0) {
    alignas(64) double matrixed[18][C][32];
    matrix_all<W, C>(in, stride, slots, matrixed);
    for (int slot = 0; slot < slots; slot++) {
        const int p = synth_offset[ch];
        const int h = synth_half[ch];
        for (int k = 0; k < C; k++) update_ring<window_width<C>>(ch + k, p, h, matrixed[slot][k]);
        alignas(64) double out[C][40];
        window_slot<window_width<C>, C>(ch, p, h, out);
        for (int k = 0; k < C; k++) {
            put_slot_out(out[k], at_slot + slot, ch + k);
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
