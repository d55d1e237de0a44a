// The synthesis filterbank on vectors of four doubles, for x86-64: the DCT of
// four time slots at once, one per lane, and the window sums of four rows at
// once. Each lane repeats the portable path's operations, so the bits match.
#include "output/synth_state.h"

#if defined(SONAPLAY_SYNTH_LANES)

#include <immintrin.h>

#include <cstring>
#include <initializer_list>

namespace {

typedef double lanes4 __attribute__((vector_size(32)));
typedef int32_t ints4 __attribute__((vector_size(16)));
typedef int16_t shorts4 __attribute__((vector_size(8)));
typedef uint16_t words4 __attribute__((vector_size(8)));
typedef uint16_t words8 __attribute__((vector_size(16)));

#define LANES_INLINE [[gnu::always_inline]] inline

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

// synth_granule_portable's results on vectors.
LANES_INLINE void lanes_granule(int ch, void (*put_slot)(const double*, int, int, bool)) {
    // The matrixing values of every slot; the last group of four, slots 14 to
    // 17, computes slots 14 and 15 a second time, to the same values.
    alignas(32) double matrixed[18][32];
    for (int first : {0, 4, 8, 12, 14}) {
        lanes4 x[32], b[32];
#pragma GCC unroll 32
        for (int i = 0; i < 32; i++) load4(x[i], &res[i][first]);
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
        G[p][16] = -b[0];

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
        out[16] = window_sum_middle(H, p);

        put_slot(out, slot, ch, stereo);

        synth_offset[ch] = (p - 1) & 15;
        synth_half[ch] = 1 - h;
    }
}

}  // namespace

void synth_granule_sse2(int ch) { lanes_granule(ch, put_slot_sse2); }

__attribute__((target("avx2"))) void synth_granule_avx2(int ch) { lanes_granule(ch, put_slot_avx2); }

#endif
