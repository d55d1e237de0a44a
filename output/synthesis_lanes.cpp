// The synthesis filterbank on vectors, for x86-64: the DCT of four or eight
// time slots at once, one per lane, and the window sums of four or eight rows
// at once. Each lane repeats the portable path's operations, so the bits match.
#include "output/synth_state.h"

#if defined(SONAPLAY_SYNTH_LANES)

// GCC 12 warns of the self-initialised placeholder in its AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstring>
#include <initializer_list>

namespace {

typedef double lanes4 __attribute__((vector_size(32)));
typedef int32_t ints4 __attribute__((vector_size(16)));
typedef int16_t shorts4 __attribute__((vector_size(8)));
typedef uint16_t words4 __attribute__((vector_size(8)));
typedef uint16_t words8 __attribute__((vector_size(16)));

#define LANES_INLINE __attribute__((always_inline)) inline

LANES_INLINE void load4(lanes4& v, const double* p) { memcpy(&v, p, sizeof v); }
LANES_INLINE void store4(double* p, const lanes4& v) { memcpy(p, &v, sizeof v); }

// Rows of b[0..3] (one value of four slots each) to columns: slot s gets b[0..3][s].
LANES_INLINE void transpose4(const lanes4* b, double* slot0, int stride) {
    const lanes4 t0 = __builtin_shufflevector(b[0], b[1], 0, 4, 2, 6);
    const lanes4 t1 = __builtin_shufflevector(b[0], b[1], 1, 5, 3, 7);
    const lanes4 t2 = __builtin_shufflevector(b[2], b[3], 0, 4, 2, 6);
    const lanes4 t3 = __builtin_shufflevector(b[2], b[3], 1, 5, 3, 7);
    store4(slot0, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
    store4(slot0 + stride, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
    store4(slot0 + 2 * stride, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
    store4(slot0 + 3 * stride, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
}

LANES_INLINE void reverse4(lanes4& v) { v = __builtin_shufflevector(v, v, 3, 2, 1, 0); }

// A slot's 32 sums as big-endian 16-bit samples of channel ch in
// sample_buffer, every second entry for two channels; the other channel's
// entries are kept. Out of line, which keeps the window loop's registers to itself.
[[gnu::noinline]] void put_slot_sse2(const double* out, int slot, int ch, bool stereo) {
    uint16_t* at = reinterpret_cast<uint16_t*>(sample_buffer) + (stereo ? 64 * slot + ch : 32 * slot);
    const lanes4 high = {32767.0, 32767.0, 32767.0, 32767.0};
    const lanes4 low = {-32768.0, -32768.0, -32768.0, -32768.0};
    for (int j = 0; j < 32; j += 4, at += stereo ? 8 : 4) {
        lanes4 v;
        load4(v, out + j);
        v = v < high ? v : high;
        v = v > low ? v : low;
        const shorts4 pcm = __builtin_convertvector(__builtin_convertvector(v, ints4), shorts4);
        words4 w = reinterpret_cast<const words4&>(pcm);
        w = (w << 8) | (w >> 8);
        if (!stereo) {
            memcpy(at, &w, sizeof w);
            continue;
        }
        const int odd = ch;
        const words8 ours = __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3);
        words8 both;
        memcpy(&both, at - odd, sizeof both);
        both = odd ? __builtin_shufflevector(both, ours, 0, 9, 2, 11, 4, 13, 6, 15)
                   : __builtin_shufflevector(ours, both, 0, 9, 2, 11, 4, 13, 6, 15);
        memcpy(at - odd, &both, sizeof both);
    }
}

// The same with AVX2: minpd and maxpd clip as pcm_from_sum does (a NaN
// becomes 32767), pshufb swaps the bytes, pblendw keeps the other channel.
__attribute__((target("avx2"), noinline)) void put_slot_avx2(const double* out, int slot, int ch, bool stereo) {
    const __m256d high = _mm256_set1_pd(32767.0);
    const __m256d low = _mm256_set1_pd(-32768.0);
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const bool odd = ch == 1;
    __m128i* base = reinterpret_cast<__m128i*>(sample_buffer + (stereo ? 64 : 32) * slot);
    for (int j = 0; j < 32; j += 8) {
        const __m256d a = _mm256_max_pd(_mm256_min_pd(_mm256_loadu_pd(out + j), high), low);
        const __m256d b = _mm256_max_pd(_mm256_min_pd(_mm256_loadu_pd(out + j + 4), high), low);
        const __m128i pcm = _mm_shuffle_epi8(_mm_packs_epi32(_mm256_cvttpd_epi32(a), _mm256_cvttpd_epi32(b)), swap);
        if (!stereo) {
            _mm_storeu_si128(base + j / 8, pcm);
            continue;
        }
        const __m128i lo = _mm_unpacklo_epi16(pcm, pcm), hi = _mm_unpackhi_epi16(pcm, pcm);
        __m128i* at2 = base + j / 4;
        const __m128i e0 = _mm_loadu_si128(at2), e1 = _mm_loadu_si128(at2 + 1);
        if (odd) {
            _mm_storeu_si128(at2, _mm_blend_epi16(e0, lo, 0xAA));
            _mm_storeu_si128(at2 + 1, _mm_blend_epi16(e1, hi, 0xAA));
        } else {
            _mm_storeu_si128(at2, _mm_blend_epi16(lo, e0, 0xAA));
            _mm_storeu_si128(at2 + 1, _mm_blend_epi16(hi, e1, 0xAA));
        }
    }
}

// The window products of rows j0..j0+3, accumulated in four lanes by column
// mod 4: d for the direct sums, m for the mirrored ones. Column c
// of the ring h pairs with window column wd + c for d and wm - c for m.
LANES_INLINE void window_rows(const double* h, const double* wd, const double* wm, lanes4* d, lanes4* m) {
    lanes4 hv, w;
#pragma GCC unroll 4
    for (int c = 0; c < 4; c++) {
        load4(hv, h + c * synth_rows);
        load4(w, wd + c * synth_rows);
        d[c] = w * hv;
        load4(w, wm - c * synth_rows);
        m[c] = w * hv;
    }
#pragma GCC unroll 16
    for (int c = 4; c < 16; c++) {
        load4(hv, h + c * synth_rows);
        load4(w, wd + c * synth_rows);
        d[c & 3] += w * hv;
        load4(w, wm - c * synth_rows);
        m[c & 3] += w * hv;
    }
}

// window_sum_middle on four lanes: the four-lane sum of row 16 over all
// sixteen columns, of which lanes a and a + 2 take the portable chains'
// operations; the other two add only zeros and are dropped.
LANES_INLINE double middle_sum(const double* M, int p) {
    const double* w = synth_window[16] + 16 - p;
    lanes4 hv, wv, sum;
    load4(hv, M);
    load4(wv, w);
    sum = wv * hv;
#pragma GCC unroll 3
    for (int c = 4; c < 16; c += 4) {
        load4(hv, M + c);
        load4(wv, w + c);
        sum += wv * hv;
    }
    const lanes4 pairs = sum + __builtin_shufflevector(sum, sum, 2, 3, 0, 1);
    return (p & 1) ? pairs[0] : pairs[1];
}

// synth_granule_portable's results on vectors.
LANES_INLINE void lanes_granule(int ch, const double* in, int stride,
                               void (*put_slot)(const double*, int, int, bool)) {
    // The matrixing values of every slot; the last group of four, slots 14 to
    // 17, computes slots 14 and 15 a second time, to the same values.
    alignas(32) double matrixed[18][32];
    for (int first : {0, 4, 8, 12, 14}) {
        lanes4 x[32], b[32];
#pragma GCC unroll 32
        for (int i = 0; i < 32; i++) load4(x[i], in + stride * i + first);
        synth_dct<32>(x, b);
#pragma GCC unroll 8
        for (int m = 0; m < 32; m += 4) transpose4(b + m, &matrixed[first][m], 32);
    }

    const bool stereo = nch == 2;
    for (int slot = 0; slot < 18; slot++) {
        const int p = synth_offset[ch];
        const int h = synth_half[ch];
        double (*H)[synth_rows] = synth_buffer[ch][h];
        double (*G)[synth_rows] = synth_buffer[ch][1 - h];
        const double* b = matrixed[slot];

        lanes4 v;
#pragma GCC unroll 4
        for (int r = 0; r < 16; r += 4) {
            load4(v, b + 16 + r);
            store4(&H[p][r], v);
            load4(v, b + 13 - r);  // G[p][r] = -b[16 - r]
            reverse4(v);
            store4(&G[p][r], -v);
        }
        synth_middle[ch][1 - h][p] = -b[0];

        // Rows j0..j0+3 at once: direct sums for out[j], mirrored for out[32 - j].
        alignas(32) double out[36];
        const double sign = (p & 1) ? -1.0 : 1.0;
        const double* wd = synth_window_t[16 - p];
        const double* wm = synth_window_t[15 + p];
#pragma GCC unroll 4
        for (int j0 = 0; j0 < 16; j0 += 4) {
            lanes4 d[4], m[4];
            window_rows(H[0] + j0, wd + j0, wm + j0, d, m);
            store4(out + j0, (d[0] + d[2]) + (d[1] + d[3]));
            lanes4 mirrored = sign * ((m[0] + m[2]) - (m[1] + m[3]));
            reverse4(mirrored);
            store4(out + 29 - j0, mirrored);  // out[32 - j] for j = j0 + 3 .. j0; out[32] unused
        }
        out[16] = middle_sum(synth_middle[ch][h], p);

        put_slot(out, slot, ch, stereo);

        synth_offset[ch] = (p - 1) & 15;
        synth_half[ch] = 1 - h;
    }
}

// ---- AVX-512: eight lanes ---------------------------------------------------------

#define SYNTH_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// Rows of b[0..7] (one value of eight slots each) to columns: slot s gets b[0..7][s].
SYNTH_AVX512 LANES_INLINE void transpose8(const __m512d* b, double* slot0, int stride) {
    __m512d t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_pd(b[i], b[i + 1]);      // slots 0 2 4 6 of rows i, i + 1
        t[i + 1] = _mm512_unpackhi_pd(b[i], b[i + 1]);  // slots 1 3 5 7
    }
    const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm512_permutex2var_pd(t[i], low, t[i + 2]);           // slots 0, 4 of rows i..i+3
        u[i + 1] = _mm512_permutex2var_pd(t[i + 1], low, t[i + 3]);   // slots 1, 5
        u[i + 2] = _mm512_permutex2var_pd(t[i], high, t[i + 2]);      // slots 2, 6
        u[i + 3] = _mm512_permutex2var_pd(t[i + 1], high, t[i + 3]);  // slots 3, 7
    }
    for (int s = 0; s < 4; s++) {
        _mm512_storeu_pd(slot0 + s * stride, _mm512_shuffle_f64x2(u[s], u[s + 4], 0x44));
        _mm512_storeu_pd(slot0 + (s + 4) * stride, _mm512_shuffle_f64x2(u[s], u[s + 4], 0xEE));
    }
}

// The window products of rows j0..j0+7, as window_rows does them for four.
SYNTH_AVX512 LANES_INLINE void window_rows8(const double* h, const double* wd, const double* wm, __m512d* d,
                                            __m512d* m) {
#pragma GCC unroll 4
    for (int c = 0; c < 4; c++) {
        const __m512d hv = _mm512_load_pd(h + c * synth_rows);
        d[c] = _mm512_mul_pd(_mm512_load_pd(wd + c * synth_rows), hv);
        m[c] = _mm512_mul_pd(_mm512_load_pd(wm - c * synth_rows), hv);
    }
#pragma GCC unroll 16
    for (int c = 4; c < 16; c++) {
        const __m512d hv = _mm512_load_pd(h + c * synth_rows);
        d[c & 3] = _mm512_add_pd(d[c & 3], _mm512_mul_pd(_mm512_load_pd(wd + c * synth_rows), hv));
        m[c & 3] = _mm512_add_pd(m[c & 3], _mm512_mul_pd(_mm512_load_pd(wm - c * synth_rows), hv));
    }
}

// Sixteen sums, clipped as pcm_from_sum does (minpd gives its second operand
// for a NaN), to 16-bit samples of channel ch: for two channels each sample
// goes to the low or high half of a 32-bit pair, its bytes swapped by one
// pshufb, and a masked store leaves the other channel's entries alone.
SYNTH_AVX512 LANES_INLINE void put16(__m512d a, __m512d b, uint16_t* at, int ch, bool stereo) {
    const __m512d high = _mm512_set1_pd(32767.0);
    const __m512d low = _mm512_set1_pd(-32768.0);
    a = _mm512_max_pd(_mm512_min_pd(a, high), low);
    b = _mm512_max_pd(_mm512_min_pd(b, high), low);
    const __m512i pcm =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(a)), _mm512_cvttpd_epi32(b), 1);
    // Bytes of each 32-bit lane: (1, 0, -, -) for the low half, (-, -, 1, 0) for the high.
    const __m512i swap_low = _mm512_set4_epi32(int32_t(0x8080'0C0D), int32_t(0x8080'0809), int32_t(0x8080'0405),
                                               int32_t(0x8080'0001));
    const __m512i swap_high = _mm512_set4_epi32(int32_t(0x0C0D'8080), int32_t(0x0809'8080), int32_t(0x0405'8080),
                                                int32_t(0x0001'8080));
    if (!stereo) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm512_cvtepi32_epi16(_mm512_shuffle_epi8(pcm, swap_low)));
        return;
    }
    const __m512i placed = _mm512_shuffle_epi8(pcm, ch ? swap_high : swap_low);
    _mm512_mask_storeu_epi16(at - ch, ch ? 0xAAAA'AAAAu : 0x5555'5555u, placed);
}

SYNTH_AVX512 LANES_INLINE void avx512_granule(int ch, const double* in, int stride) {
    // The matrixing values of every slot: slots 0 to 7 and 8 to 15 on eight
    // lanes, slots 14 to 17 on four, 14 and 15 a second time to the same values.
    alignas(64) double matrixed[18][32];
    for (int first : {0, 8}) {
        __m512d x[32], b[32];
#pragma GCC unroll 32
        for (int i = 0; i < 32; i++) x[i] = _mm512_loadu_pd(in + stride * i + first);
        synth_dct<32>(x, b);
#pragma GCC unroll 4
        for (int m = 0; m < 32; m += 8) transpose8(b + m, &matrixed[first][m], 32);
    }
    {
        lanes4 x[32], b[32];
#pragma GCC unroll 32
        for (int i = 0; i < 32; i++) load4(x[i], in + stride * i + 14);
        synth_dct<32>(x, b);
#pragma GCC unroll 8
        for (int m = 0; m < 32; m += 4) transpose4(b + m, &matrixed[14][m], 32);
    }

    const bool stereo = nch == 2;
    const __m512i reversed = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512d minus = _mm512_set1_pd(-0.0);
    // out[16..23] from the middle sum (index 8) and rows 15..9, out[24..31] from rows 8 and 7..1.
    const __m512i to_16 = _mm512_setr_epi64(8, 7, 6, 5, 4, 3, 2, 1);
    const __m512i to_24 = _mm512_setr_epi64(0, 15, 14, 13, 12, 11, 10, 9);
    for (int slot = 0; slot < 18; slot++) {
        const int p = synth_offset[ch];
        const int h = synth_half[ch];
        double (*H)[synth_rows] = synth_buffer[ch][h];
        double (*G)[synth_rows] = synth_buffer[ch][1 - h];
        const double* b = matrixed[slot];

        _mm512_store_pd(&H[p][0], _mm512_load_pd(b + 16));
        _mm512_store_pd(&H[p][8], _mm512_load_pd(b + 24));
        // G[p][r] = -b[16 - r]
        _mm512_store_pd(&G[p][0], _mm512_xor_pd(_mm512_permutexvar_pd(reversed, _mm512_loadu_pd(b + 9)), minus));
        _mm512_store_pd(&G[p][8], _mm512_xor_pd(_mm512_permutexvar_pd(reversed, _mm512_loadu_pd(b + 1)), minus));
        synth_middle[ch][1 - h][p] = -b[0];

        const __m512d sign = _mm512_set1_pd((p & 1) ? -1.0 : 1.0);
        const double* wd = synth_window_t[16 - p];
        const double* wm = synth_window_t[15 + p];
        __m512d direct[2], mirrored[2];
        for (int g = 0; g < 2; g++) {
            __m512d d[4], m[4];
            window_rows8(H[0] + 8 * g, wd + 8 * g, wm + 8 * g, d, m);
            direct[g] = _mm512_add_pd(_mm512_add_pd(d[0], d[2]), _mm512_add_pd(d[1], d[3]));
            mirrored[g] = _mm512_mul_pd(sign, _mm512_sub_pd(_mm512_add_pd(m[0], m[2]), _mm512_add_pd(m[1], m[3])));
        }
        // Lane i of mirrored[g] is out[32 - 8g - i].
        const __m512d middle = _mm512_set1_pd(middle_sum(synth_middle[ch][h], p));
        const __m512d out16 = _mm512_permutex2var_pd(mirrored[1], to_16, middle);
        const __m512d out24 = _mm512_permutex2var_pd(mirrored[1], to_24, mirrored[0]);

        uint16_t* at = reinterpret_cast<uint16_t*>(sample_buffer) + (stereo ? 64 * slot + ch : 32 * slot);
        put16(direct[0], direct[1], at, ch, stereo);
        put16(out16, out24, at + (stereo ? 32 : 16), ch, stereo);

        synth_offset[ch] = (p - 1) & 15;
        synth_half[ch] = 1 - h;
    }
}

}  // namespace

void synth_granule_sse2(int ch, const double* in, int stride) { lanes_granule(ch, in, stride, put_slot_sse2); }

__attribute__((target("avx2"))) void synth_granule_avx2(int ch, const double* in, int stride) {
    lanes_granule(ch, in, stride, put_slot_avx2);
}

SYNTH_AVX512 void synth_granule_avx512(int ch, const double* in, int stride) { avx512_granule(ch, in, stride); }

bool synth_has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

#endif
