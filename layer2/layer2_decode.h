// Layer II internals shared by the frame decoder and its tests: the tables,
// the choice of allocation pair, and the decoding of one payload into
// requantized subband samples.
#pragma once

#include <array>
#include <cstdint>

#include "bitstream/bitstream.h"
#include "platform/machine.h"

// Allocation tables: row sb, entry a is the quantization class of code a.
using AllocRow = std::array<int8_t, 16>;

extern const std::array<int8_t, 27> t_nbal0;
extern const std::array<int8_t, 30> t_nbal1;
extern const std::array<int8_t, 8> t_nbal2;
extern const std::array<int8_t, 12> t_nbal3;
extern const std::array<int8_t, 30> t_nbalMPG2;
extern const std::array<AllocRow, 27> t_alloc0;
extern const std::array<AllocRow, 30> t_alloc1;
extern const std::array<AllocRow, 8> t_alloc2;
extern const std::array<AllocRow, 12> t_alloc3;
extern const std::array<AllocRow, 30> t_allocMPG2;

extern const double t_scalefactor[64];

// Quantization classes 0..17.
extern const int8_t t_grouping[18];
extern const int32_t t_bpc[18];
extern const int32_t t_nlevels[18];
extern const double t_c[18];
extern const double t_d[18];
extern const double t_nli[18];
extern const double t_dd[18];

struct AllocationPair {
    const int8_t* nbal;     // [sblimit]
    const AllocRow* alloc;  // [sblimit]
    int sblimit;
};

extern const AllocationPair pair0, pair1, pair2, pair3, pairMPG2;

// The frame's allocation pair, or null when its rate is unknown (free format).
const AllocationPair* choose_allocation(const FrameHeader& header);

// A grouped codeword's three sample codes, each below steps.
constexpr void convert_samplecode(uint32_t code, uint32_t steps, uint16_t out[3]) {
    out[0] = uint16_t(code % steps);
    out[1] = uint16_t(code / steps % steps);
    out[2] = uint16_t(code / steps / steps % steps);
}

// One frame's working data.
struct Layer2Frame {
    int sblimit;
    int bound;
    uint8_t allocation[2][32];
    uint8_t scfsi[2][32];
    double scalefactor[2][32][3];
    double sb_sample[2][32][36];  // sample 3 gr + s of granule gr
    uint32_t written[2];          // bit sb: sb_sample[ch][sb] may hold other than zeros
};

// Reads allocation, scale factors and samples with getbits from the current
// position and requantizes them into frame.sb_sample (all 32 subbands of each
// of the frame's channels). frame is value-initialised or as the last decode
// left it: subbands outside frame.written are taken to hold zeros already.
void decode_layer2(const FrameHeader& header, const AllocationPair& pair, Layer2Frame& frame);

// The samples of decode_layer2, one body on the level's lanes (1 portable): reads
// the codes of the subbands that frame.allocation codes (joint-stereo
// subbands once) from data on, past them, and requantizes them with
// frame.scalefactor into frame.sb_sample, all 32 subbands of each channel.
// The paths give identical values.
using RequantizeLayer2Path = void (*)(const AllocationPair& pair, int channels, Layer2Frame& frame);
extern const KernelPaths<RequantizeLayer2Path> t_requantize_layer2_paths;
