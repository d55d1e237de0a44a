// Polyphase synthesis filterbank: each time slot's 32 subband samples go
// through a fast DCT into a 16-slot ring per channel, and the windowed ring
// gives 32 PCM samples in sample_buffer. One body, written over W lanes,
// serves every path: W = 1 is the portable code.
#include "output/output.h"
#include "output/synth_state.h"

#if defined(SONAPLAY_X86_LEVELS)
// GCC 12 warns of the self-initialised placeholder in its AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

double res[32][18];
int32_t nch;
int16_t sample_buffer[1152];

alignas(64) double synth_buffer[2][2][16][synth_rows];
alignas(64) double synth_middle[2][2][16];
int synth_offset[2];
int synth_half[2];
double synth_window[17][32];
alignas(64) double synth_window_t[34][synth_rows];

void reset_synthesis_input() {
    nch = 0;
    memset(res, 0, sizeof res);
}

void reset_synthesis_ring() {
    memset(synth_buffer, 0, sizeof synth_buffer);
    memset(synth_middle, 0, sizeof synth_middle);
    memset(synth_offset, 0, sizeof synth_offset);
    memset(synth_half, 0, sizeof synth_half);
}

// 2 cos(k pi / 64), k = 1..31, nine decimals; c(3) and c(4) are cut off, not rounded.
const double synth_cos[31] = {
    1.997590912, 1.990369453, 1.978353019, 1.96157056,  1.940062506, 1.913880671, 1.88308813,  1.847759065,
    1.807978586, 1.763842529, 1.71545722,  1.662939225, 1.606415063, 1.546020907, 1.481902251, 1.414213562,
    1.34311791,  1.268786568, 1.191398609, 1.111140466, 1.028205488, 0.942793474, 0.855110187, 0.765366865,
    0.673779707, 0.580569355, 0.485960360, 0.390180644, 0.293460949, 0.196034281, 0.098135349,
};

// Folds the output scale into the window: 2 from the matrixing times 16384
// makes full scale 32768, the scale of 16-bit PCM. Built from the stored
// window, so a second call changes nothing.
void premultiply() {
    for (int j = 0; j < 17; j++)
        for (int k = 0; k < 32; k++) synth_window[j][k] = synth_window_d[j][k] * 16384.0;
    for (int k = -1; k <= 32; k++)
        for (int j = 0; j < synth_rows; j++) synth_window_t[1 + k][j] = synth_window[j][(k + 16) % 16];
}

namespace {

#define SONAPLAY_LEVEL_BODY "output/synthesis_body.h"
#include "platform/levels.h"
#undef SONAPLAY_LEVEL_BODY

SynthGranulePath granule_path = portable::synth_granule;
SynthPairPath pair_path = portable::synth_granule_pair;

const KernelPath<SynthGranulePath> synth_granule_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::synth_granule, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

const KernelPath<SynthPairPath> synth_pair_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::synth_granule_pair, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

}  // namespace

const KernelPaths<SynthGranulePath> t_synth_granule_paths = synth_granule_paths;
const KernelPaths<SynthPairPath> t_synth_pair_paths = synth_pair_paths;

void select_synthesis_path(int level) {
    granule_path = path_for_level(t_synth_granule_paths, level);
    pair_path = path_for_level(t_synth_pair_paths, level);
}

void poly(int ch, int slot) {
    const double* in = &res[0][slot];
    portable::synth_slots<1, 1>(ch, &in, 18, 1, slot);
}

void synthesize_granule(int ch) { granule_path(ch, &res[0][0], 18); }

void synthesize_granule_from(int ch, const double* in, int stride) { granule_path(ch, in, stride); }

void synthesize_granules_from(const double* in0, const double* in1, int stride) { pair_path(in0, in1, stride); }

int16_t sample_at(int i) { return play_buffer_sample(reinterpret_cast<const uint8_t*>(sample_buffer) + 2 * i); }
