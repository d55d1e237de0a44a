// Polyphase synthesis filterbank: each time slot's 32 subband samples go
// through a fast DCT into a 16-slot ring per channel, and the windowed ring
// gives 32 PCM samples in sample_buffer.
#include "output/output.h"
#include "output/synth_state.h"

double res[32][18];
int32_t nch;
int16_t sample_buffer[1152];

alignas(64) double synth_buffer[2][2][16][synth_rows];
alignas(64) double synth_middle[2][2][16];
int synth_offset[2];
int synth_half[2];
alignas(64) double synth_window_t[32][synth_rows];

// 2 cos(k pi / 64), k = 1..31, nine decimals; c(3) and c(4) are cut off, not rounded.
const double synth_cos[31] = {
    1.997590912, 1.990369453, 1.978353019, 1.96157056,  1.940062506, 1.913880671, 1.88308813,  1.847759065,
    1.807978586, 1.763842529, 1.71545722,  1.662939225, 1.606415063, 1.546020907, 1.481902251, 1.414213562,
    1.34311791,  1.268786568, 1.191398609, 1.111140466, 1.028205488, 0.942793474, 0.855110187, 0.765366865,
    0.673779707, 0.580569355, 0.485960360, 0.390180644, 0.293460949, 0.196034281, 0.098135349,
};

// Folds the output scale into the window: 2 from the matrixing times 16384
// makes full scale 32768, the scale of 16-bit PCM.
void premultiply() {
    for (auto& row : synth_window)
        for (double& w : row) w *= 16384.0;
    for (int k = 0; k < 32; k++)
        for (int j = 0; j < synth_rows; j++) synth_window_t[k][j] = synth_window[j][k];
}

namespace {

// The window sums of one slot, lane by lane as the vector path computes them:
// lane l takes the columns c with c mod 4 = l, and the sum is lanes 0 + 2 plus
// lanes 1 + 3. Row j pairs column c with window column 16 - p + c; the doubled
// rows keep that in range.
inline double window_sum(const double (*H)[synth_rows], int j, int p) {
    double lane[4];
    for (int c = 0; c < 4; c++) lane[c] = synth_window_t[16 - p + c][j] * H[c][j];
    for (int c = 4; c < 16; c++) lane[c & 3] += synth_window_t[16 - p + c][j] * H[c][j];
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

// The mirrored half of the window: out[32 - m] pairs column c with window
// column 15 + p - c and the sign (-1)^(c - p).
inline double window_sum_mirrored(const double (*H)[synth_rows], int m, int p) {
    double lane[4];
    for (int c = 0; c < 4; c++) lane[c] = synth_window_t[15 + p - c][m] * H[c][m];
    for (int c = 4; c < 16; c++) lane[c & 3] += synth_window_t[15 + p - c][m] * H[c][m];
    const double sign = (p & 1) ? -1.0 : 1.0;
    return sign * ((lane[0] + lane[2]) - (lane[1] + lane[3]));
}

}  // namespace

namespace {

// poly on subband sb's sample at in[stride * sb + slot].
void poly_from(int ch, int slot, const double* in, int stride) {
    const int p = synth_offset[ch];
    const int h = synth_half[ch];
    double (*H)[synth_rows] = synth_buffer[ch][h];
    double (*G)[synth_rows] = synth_buffer[ch][1 - h];

    double x[32], b[32];
    for (int i = 0; i < 32; i++) x[i] = in[stride * i + slot];
    synth_dct<32>(x, b);

    for (int r = 0; r < 16; r++) H[p][r] = b[16 + r];
    for (int r = 0; r < 16; r++) G[p][r] = -b[16 - r];
    synth_middle[ch][1 - h][p] = -b[0];

    double out[32];
    out[0] = window_sum(H, 0, p);
    for (int m = 1; m < 16; m++) {
        out[m] = window_sum(H, m, p);
        out[32 - m] = window_sum_mirrored(H, m, p);
    }
    out[16] = window_sum_middle(synth_middle[ch][h], p);

    const int step = nch == 2 ? 2 : 1;
    int index = nch == 2 ? 64 * slot + ch : 32 * slot;
    for (int j = 0; j < 32; j++, index += step) put_sample(index, pcm_from_sum(out[j]));

    synth_offset[ch] = (p - 1) & 15;
    synth_half[ch] = 1 - h;
}

}  // namespace

void poly(int ch, int slot) { poly_from(ch, slot, &res[0][0], 18); }

void synth_granule_portable(int ch, const double* in, int stride) {
    for (int slot = 0; slot < 18; slot++) poly_from(ch, slot, in, stride);
}

namespace {

using GranulePath = void (*)(int, const double*, int);

// Chosen once by what the processor can do.
GranulePath choose_granule_path() {
#if defined(SONAPLAY_SYNTH_LANES)
    __builtin_cpu_init();
    if (synth_has_avx512()) return synth_granule_avx512;
    return __builtin_cpu_supports("avx2") ? synth_granule_avx2 : synth_granule_sse2;
#else
    return synth_granule_portable;
#endif
}

const GranulePath granule_path = choose_granule_path();

}  // namespace

void synthesize_granule(int ch) { granule_path(ch, &res[0][0], 18); }

void synthesize_granule_from(int ch, const double* in, int stride) { granule_path(ch, in, stride); }

int16_t sample_at(int i) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sample_buffer) + 2 * i;
    return int16_t(uint16_t(bytes[0] << 8 | bytes[1]));
}
