// Polyphase synthesis filterbank: each time slot's 32 subband samples go
// through a fast DCT into a 16-slot ring per channel, and the windowed ring
// gives 32 PCM samples in sample_buffer.
#include <cstring>

#include "output/output.h"
#include "output/synth_state.h"

double res[32][18];
int32_t nch;
int16_t sample_buffer[1152];

double synth_buffer[2][2][17][16];
int synth_offset[2];
int synth_half[2];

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
}

namespace {

// t = 2 x the n-point DCT-II of y, by the split into sums and scaled differences.
template <int n>
inline void synth_dct(const double* y, double* t) {
    double sum[n / 2], dif[n / 2], e[n / 2], f[n / 2];
    for (int i = 0; i < n / 2; i++) {
        sum[i] = y[i] + y[n - 1 - i];
        dif[i] = (y[i] - y[n - 1 - i]) * synth_cos[(32 / n) * (2 * i + 1) - 1];
    }
    synth_dct<n / 2>(sum, e);
    synth_dct<n / 2>(dif, f);
    for (int k = 0; k < n / 2; k++) t[2 * k] = e[k];
    t[1] = f[0] / 2;
    for (int k = 1; k < n / 2; k++) t[2 * k + 1] = f[k] - t[2 * k - 1];
}

// The leaves' doubling and the halving of t[1] cancel exactly.
template <>
inline void synth_dct<2>(const double* y, double* t) {
    t[0] = 2 * (y[0] + y[1]);
    t[1] = (y[0] - y[1]) * synth_cos[15];
}

// Window sums in four lanes (lane l takes the columns c with c mod 4 = l), so
// that they run in vector registers without reassociating one long chain.
// The results are the sums of lanes 0 + 2 and 1 + 3.
#if defined(__GNUC__)
typedef double lanes4 __attribute__((vector_size(32)));

inline void window_lanes(const double* w, const double* h, double sums[2]) {
    lanes4 total = {0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < 16; c += 4) {
        lanes4 wv, hv;
        memcpy(&wv, w + c, sizeof wv);
        memcpy(&hv, h + c, sizeof hv);
        total += wv * hv;
    }
    sums[0] = total[0] + total[2];
    sums[1] = total[1] + total[3];
}

// The same with w read backwards from w_end: column c takes w_end[-c].
inline void window_lanes_reversed(const double* w_end, const double* h, double sums[2]) {
    lanes4 total = {0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < 16; c += 4) {
        lanes4 wv, hv;
        memcpy(&wv, w_end - c - 3, sizeof wv);
        memcpy(&hv, h + c, sizeof hv);
        total += __builtin_shufflevector(wv, wv, 3, 2, 1, 0) * hv;
    }
    sums[0] = total[0] + total[2];
    sums[1] = total[1] + total[3];
}

// pcm_from_sum on four sums at once.
inline void pcm_from_sums(const double* sums, int* pcm) {
    typedef int32_t ints4 __attribute__((vector_size(16)));
    const lanes4 high = {32767.0, 32767.0, 32767.0, 32767.0};
    const lanes4 low = {-32768.0, -32768.0, -32768.0, -32768.0};
    lanes4 v;
    memcpy(&v, sums, sizeof v);
    v = v < high ? v : high;
    v = v > low ? v : low;
    ints4 samples = __builtin_convertvector(v, ints4);
    memcpy(pcm, &samples, sizeof samples);
}
#else
inline void window_lanes(const double* w, const double* h, double sums[2]) {
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < 16; c++) lane[c & 3] += w[c] * h[c];
    sums[0] = lane[0] + lane[2];
    sums[1] = lane[1] + lane[3];
}

inline void window_lanes_reversed(const double* w_end, const double* h, double sums[2]) {
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < 16; c++) lane[c & 3] += w_end[-c] * h[c];
    sums[0] = lane[0] + lane[2];
    sums[1] = lane[1] + lane[3];
}

inline void pcm_from_sums(const double* sums, int* pcm) {
    for (int i = 0; i < 4; i++) pcm[i] = pcm_from_sum(sums[i]);
}
#endif

inline double window_sum(const double* w, const double* h) {
    double sums[2];
    window_lanes(w, h, sums);
    return sums[0] + sums[1];
}

// The mirrored half of the window: column c takes w[15 + p - c] with sign
// (-1)^(c - p); w_end points at w[15 + p], sign is (-1)^p.
inline double window_sum_mirrored(const double* w_end, const double* h, double sign) {
    double sums[2];
    window_lanes_reversed(w_end, h, sums);
    return sign * (sums[0] - sums[1]);
}

}  // namespace

// Built for the baseline processor and, on x86-64, once more for AVX2; the
// loader picks the clone the processor can run.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void poly(int ch, int slot) {
    const int p = synth_offset[ch];
    const int h = synth_half[ch];
    double (*H)[16] = synth_buffer[ch][h];
    double (*G)[16] = synth_buffer[ch][1 - h];

    double x[32], b[32];
    for (int i = 0; i < 32; i++) x[i] = res[i][slot];
    synth_dct<32>(x, b);

    for (int r = 0; r < 16; r++) H[r][p] = b[16 + r];
    for (int r = 0; r <= 16; r++) G[r][p] = -b[16 - r];

    // Row j pairs column c with w[j][16 - p + c]; the doubled rows keep that contiguous.
    // Row 16 of H is 0.0 in the columns of even k, so the full sum equals the odd-k sum.
    const double sign = (p & 1) ? -1.0 : 1.0;
    double out[32];
    out[0] = window_sum(synth_window[0] + 16 - p, H[0]);
    for (int m = 1; m < 16; m++) {
        out[m] = window_sum(synth_window[m] + 16 - p, H[m]);
        out[32 - m] = window_sum_mirrored(synth_window[m] + 15 + p, H[m], sign);
    }
    out[16] = window_sum(synth_window[16] + 16 - p, H[16]);

    int pcm[32];
    for (int j = 0; j < 32; j += 4) pcm_from_sums(out + j, pcm + j);
    const int step = nch == 2 ? 2 : 1;
    int index = nch == 2 ? 64 * slot + ch : 32 * slot;
    for (int j = 0; j < 32; j++, index += step) put_sample(index, pcm[j]);

    synth_offset[ch] = (p - 1) & 15;
    synth_half[ch] = 1 - h;
}

int16_t sample_at(int i) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sample_buffer) + 2 * i;
    return int16_t(uint16_t(bytes[0] << 8 | bytes[1]));
}
