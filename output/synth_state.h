// Synthesis internals shared by the filterbank's portable and vector paths and
// its tests: the state ring, the window and cosine constants, the fast DCT and
// the conversion of window sums to PCM.
#pragma once

#include <cstdint>

#include "output/output.h"
#include "platform/machine.h"

// Rows 0-15 of a ring column and of a window column; row 16 is kept apart.
constexpr int synth_rows = 16;

// [channel][half][column][row]: each column holds the matrixing values of one
// past time slot, its rows contiguous.
extern double synth_buffer[2][2][16][synth_rows];
// [channel][half][column]: row 16 of the ring, contiguous so that its window
// sum runs on vectors; written only in columns of odd k.
extern double synth_middle[2][2][16];
extern int synth_offset[2];  // column the next slot writes, steps down modulo 16
extern int synth_half[2];    // half the next slot writes first; parity of synth_offset

extern const double synth_cos[31];    // synth_cos[k - 1] = 2 cos(k pi / 64)
extern const double synth_window_d[17][32];  // D[j + 32k] in columns k and 16 + k
extern double synth_window[17][32];  // synth_window_d x 16384, built by premultiply
// Rows 0-15 of synth_window transposed by premultiply, one column wider on
// each side: synth_window_t[1 + k][j] = synth_window[j][k mod 16] for k = -1..32
// (the columns repeat every 16), as two slots' window sums read them.
extern double synth_window_t[34][synth_rows];
inline const double* synth_window_column(int k) { return synth_window_t[1 + k]; }

// The paths of synthesize_granule, one for each level, all giving the same
// bits: the one body on 1 lane (portable), else on the level's doubles and at
// least 4. Each reads its input as synthesize_granule_from does.
using SynthGranulePath = void (*)(int ch, const double* in, int stride);
extern const KernelPaths<SynthGranulePath> t_synth_granule_paths;
// The paths of synthesize_granules_from, the same levels.
using SynthPairPath = void (*)(const double* in0, const double* in1, int stride);
extern const KernelPaths<SynthPairPath> t_synth_pair_paths;

// t = 2 x the n-point DCT-II of y, by the split into sums and scaled
// differences. T is double or a vector of doubles, one time slot per lane:
// every lane takes the same operations in the same order.
template <int n, typename T>
[[gnu::always_inline]] inline void synth_dct(const T* y, T* t) {
    if constexpr (n == 2) {
        // The leaves' doubling and the halving of t[1] cancel exactly.
        t[0] = 2.0 * (y[0] + y[1]);
        t[1] = (y[0] - y[1]) * synth_cos[15];
    } else {
        T sum[n / 2], dif[n / 2], e[n / 2], f[n / 2];
        for (int i = 0; i < n / 2; i++) {
            sum[i] = y[i] + y[n - 1 - i];
            dif[i] = (y[i] - y[n - 1 - i]) * synth_cos[(32 / n) * (2 * i + 1) - 1];
        }
        synth_dct<n / 2>(sum, e);
        synth_dct<n / 2>(dif, f);
        for (int k = 0; k < n / 2; k++) t[2 * k] = e[k];
        t[1] = f[0] / 2.0;
        for (int k = 1; k < n / 2; k++) t[2 * k + 1] = f[k] - t[2 * k - 1];
    }
}

// A window sum as a 16-bit sample: truncated toward zero, then clipped.
inline int pcm_from_sum(double sum) {
    double clipped = sum < 32767.0 ? sum : 32767.0;  // also takes NaN to 32767
    clipped = clipped > -32768.0 ? clipped : -32768.0;
    return int(clipped);
}

inline void put_sample(int index, int value) {
    put_play_buffer_sample(reinterpret_cast<uint8_t*>(sample_buffer) + 2 * index, value);
}
