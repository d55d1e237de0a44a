// Synthesis internals shared by the filterbank and its tests: the state ring,
// the window and cosine constants, and the conversion of window sums to PCM.
#pragma once

#include <cstdint>

#include "output/output.h"

// [channel][half][row][column]: each column holds the matrixing values of one
// past time slot; row 16 of a half is written only in columns of odd k.
extern double synth_buffer[2][2][17][16];
extern int synth_offset[2];  // column the next slot writes, steps down modulo 16
extern int synth_half[2];    // half the next slot writes first; parity of synth_offset

extern const double synth_cos[31];    // synth_cos[k - 1] = 2 cos(k pi / 64)
extern double synth_window[17][32];  // D[j + 32k] in columns k and 16 + k; x 16384 after premultiply

// A window sum as a 16-bit sample: truncated toward zero, then clipped.
inline int pcm_from_sum(double sum) {
    double clipped = sum < 32767.0 ? sum : 32767.0;  // also takes NaN to 32767
    clipped = clipped > -32768.0 ? clipped : -32768.0;
    return int(clipped);
}

// The one place that knows a play buffer's byte order: 16-bit big-endian.
inline void put_sample(int index, int value) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(sample_buffer) + 2 * index;
    bytes[0] = uint8_t(unsigned(value) >> 8);
    bytes[1] = uint8_t(value);
}
