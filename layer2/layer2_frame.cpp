// Layer II frame decoding: the payload is read whole into the main-data
// buffer, taken apart into allocation, scale factors and twelve granules of
// samples, requantized, and synthesised in two blocks of 18 time slots.
#include <array>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "layer2/layer2.h"
#include "layer2/layer2_decode.h"
#include "output/output.h"

namespace {

// A grouped codeword's three codes, split once by convert_samplecode and
// packed four bits each, for every codeword of 3, 5 and 9 steps.
template <uint32_t steps, int size>
constexpr std::array<uint16_t, size> split_table() {
    std::array<uint16_t, size> table{};
    for (int code = 0; code < size; code++) {
        uint16_t out[3];
        convert_samplecode(uint32_t(code), steps, out);
        table[code] = uint16_t(out[0] | out[1] << 4 | out[2] << 8);
    }
    return table;
}

constexpr auto t_split3 = split_table<3, 32>();
constexpr auto t_split5 = split_table<5, 128>();
constexpr auto t_split9 = split_table<9, 1024>();

inline void unpack_codes(uint32_t packed, uint16_t codes[3]) {
    codes[0] = uint16_t(packed & 15);
    codes[1] = uint16_t(packed >> 4 & 15);
    codes[2] = uint16_t(packed >> 8);
}

// Reads one granule's three sample codes of a class of `steps` (0: not
// grouped) and `bits` bits a codeword. Ungrouped codes are fetched together
// where their bits fit one read.
inline void read_codes(int steps, int bits, uint16_t codes[3]) {
    switch (steps) {
        case 3:
            unpack_codes(t_split3[getbits(bits)], codes);
            return;
        case 5:
            unpack_codes(t_split5[getbits(bits)], codes);
            return;
        case 9:
            unpack_codes(t_split9[getbits(bits)], codes);
            return;
    }
    const uint32_t mask = (1u << bits) - 1;
    if (bits <= 8) {
        const uint32_t three = getbits(3 * bits);
        codes[0] = uint16_t(three >> 2 * bits);
        codes[1] = uint16_t(three >> bits & mask);
        codes[2] = uint16_t(three & mask);
    } else if (bits <= 12) {
        const uint32_t two = getbits(2 * bits);
        codes[0] = uint16_t(two >> bits);
        codes[1] = uint16_t(two & mask);
        codes[2] = uint16_t(getbits(bits));
    } else {
        for (int s = 0; s < 3; s++) codes[s] = uint16_t(getbits(bits));
    }
}

// The 64 bits at bit position pos, most significant first; at least 57 of
// them are valid. Only for positions whose eight bytes lie before the ring's end.
inline uint64_t window64(uint32_t pos) {
    const uint8_t* p = buffer + (pos >> 3);
    const uint64_t word = uint64_t(p[0]) << 56 | uint64_t(p[1]) << 48 | uint64_t(p[2]) << 40 | uint64_t(p[3]) << 32 |
                          uint64_t(p[4]) << 24 | uint64_t(p[5]) << 16 | uint64_t(p[6]) << 8 | p[7];
    return word << (pos & 7);
}

template <uint16_t nlevels>
[[gnu::always_inline]] inline void requantize_grouped(int q, const uint16_t* codes, double sf, double* out) {
    const double c = t_c[q], d = t_d[q];
    for (int i = 0; i < 12; i++) out[i] = requantize_sample(codes[i], nlevels, c, d, sf);
}

// The twelve samples of one part (one scale factor) of a subband.
[[gnu::always_inline]] inline void requantize_part(int q, const uint16_t* codes, double sf, double* out) {
    // nlevels + 1 is a power of two, so its constant division is an exact multiplication.
    switch (t_grouping[q]) {
        case 3:
            requantize_grouped<3>(q, codes, sf, out);
            break;
        case 5:
            requantize_grouped<7>(q, codes, sf, out);
            break;
        case 9:
            requantize_grouped<15>(q, codes, sf, out);
            break;
        default: {
            const double nli = t_nli[q], dd = t_dd[q], c = t_c[q];
            for (int i = 0; i < 12; i++) out[i] = ((double(codes[i]) * nli + dd) * c) * sf;
            break;
        }
    }
}

// One body for every path: the lanes of a vector hold independent samples,
// each computed with the portable code's operations.
[[gnu::always_inline]] inline void requantize_body(const AllocationPair& pair, int channels,
                                                   const uint16_t (*codes)[32][36], Layer2Frame& frame) {
    const int sblimit = frame.sblimit, bound = frame.bound;
    for (int ch = 0; ch < channels; ch++) {
        for (int sb = 0; sb < sblimit; sb++) {
            double* out = frame.sb_sample[ch][sb];
            const int a = frame.allocation[ch][sb];
            if (a == 0) {
                for (int i = 0; i < 36; i++) out[i] = 0.0;
                continue;
            }
            const uint16_t* band = codes[sb < bound ? ch : 0][sb];
            const int q = pair.alloc[sb][a];
            for (int part = 0; part < 3; part++)
                requantize_part(q, band + 12 * part, frame.scalefactor[ch][sb][part], out + 12 * part);
        }
        for (int sb = sblimit; sb < 32; sb++)
            for (double& sample : frame.sb_sample[ch][sb]) sample = 0.0;
    }
}

// A subband of one channel (or of both, joint stereo) whose codes are read.
struct CodedBand {
    uint16_t* codes;  // the band's 36 codes
    int8_t steps, bits;
    int8_t granule_bits;  // bits of one granule's three codes
};

}  // namespace

void requantize_layer2_portable(const AllocationPair& pair, int channels, const uint16_t (*codes)[32][36],
                                Layer2Frame& frame) {
    requantize_body(pair, channels, codes, frame);
}

#if defined(__x86_64__)
// Four codes as doubles.
__attribute__((target("avx2"))) static inline __m256d load_codes4(const uint16_t* codes) {
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes))));
}

__attribute__((target("avx2"))) static void requantize_layer2_avx2(const AllocationPair& pair, int channels,
                                                                   const uint16_t (*codes)[32][36],
                                                                   Layer2Frame& frame) {
    const int sblimit = frame.sblimit, bound = frame.bound;
    const __m256d zero = _mm256_setzero_pd();
    for (int ch = 0; ch < channels; ch++) {
        for (int sb = 0; sb < 32; sb++) {
            double* out = frame.sb_sample[ch][sb];
            const int a = sb < sblimit ? frame.allocation[ch][sb] : 0;
            if (a == 0) {
                for (int i = 0; i < 36; i += 4) _mm256_storeu_pd(out + i, zero);
                continue;
            }
            const uint16_t* band = codes[sb < bound ? ch : 0][sb];
            const int q = pair.alloc[sb][a];
            const __m256d c = _mm256_set1_pd(t_c[q]);
            if (t_grouping[q] != 0) {
                // sf * (c * (((code * 2) / (nlevels + 1) - 1) + d)); the power-of-two division is exact.
                const __m256d two = _mm256_set1_pd(2.0), minus_one = _mm256_set1_pd(-1.0);
                const __m256d step = _mm256_set1_pd(1.0 / double(t_nlevels[q] + 1)), d = _mm256_set1_pd(t_d[q]);
#pragma GCC unroll 3
                for (int part = 0; part < 3; part++) {
                    const __m256d sf = _mm256_set1_pd(frame.scalefactor[ch][sb][part]);
#pragma GCC unroll 3
                    for (int i = 12 * part; i < 12 * part + 12; i += 4) {
                        __m256d v = _mm256_mul_pd(_mm256_mul_pd(load_codes4(band + i), two), step);
                        v = _mm256_add_pd(_mm256_add_pd(v, minus_one), d);
                        _mm256_storeu_pd(out + i, _mm256_mul_pd(sf, _mm256_mul_pd(c, v)));
                    }
                }
            } else {
                const __m256d nli = _mm256_set1_pd(t_nli[q]), dd = _mm256_set1_pd(t_dd[q]);
#pragma GCC unroll 3
                for (int part = 0; part < 3; part++) {
                    const __m256d sf = _mm256_set1_pd(frame.scalefactor[ch][sb][part]);
#pragma GCC unroll 3
                    for (int i = 12 * part; i < 12 * part + 12; i += 4) {
                        const __m256d v = _mm256_add_pd(_mm256_mul_pd(load_codes4(band + i), nli), dd);
                        _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_mul_pd(v, c), sf));
                    }
                }
            }
        }
    }
}
#endif

int requantize_layer2_paths(RequantizeLayer2Path paths[2]) {
    int count = 0;
    paths[count++] = requantize_layer2_portable;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) paths[count++] = requantize_layer2_avx2;
#endif
    return count;
}

namespace {

// The fastest path, chosen once by what the processor can do.
RequantizeLayer2Path choose_requantize_path() {
    RequantizeLayer2Path paths[2];
    return paths[requantize_layer2_paths(paths) - 1];
}

const RequantizeLayer2Path requantize_path = choose_requantize_path();

}  // namespace

// The fields are read in the frame's order; the codes of all twelve granules
// are gathered first and then requantized subband by subband, which gives the
// same values with the bit reading kept apart from the arithmetic.
void decode_layer2(const FrameHeader& header, const AllocationPair& pair, Layer2Frame& frame) {
    const int channels = header.mode == 3 ? 1 : 2;
    const int sblimit = pair.sblimit;
    int bound = header.mode == 1 ? 4 * (header.mode_extension + 1) : 32;
    // A joint-stereo bound past the pair's subbands would index beyond its tables.
    if (bound > sblimit) bound = sblimit;
    frame.sblimit = sblimit;
    frame.bound = bound;

    for (int sb = 0; sb < bound; sb++)
        for (int ch = 0; ch < channels; ch++) frame.allocation[ch][sb] = uint8_t(getbits(pair.nbal[sb]));
    for (int sb = bound; sb < sblimit; sb++) {
        uint8_t code = uint8_t(getbits(pair.nbal[sb]));
        frame.allocation[0][sb] = code;
        frame.allocation[1][sb] = code;
    }

    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++)
            frame.scfsi[ch][sb] = frame.allocation[ch][sb] != 0 ? uint8_t(getbits(2)) : 0;

    for (int sb = 0; sb < sblimit; sb++) {
        for (int ch = 0; ch < channels; ch++) {
            double* sf = frame.scalefactor[ch][sb];
            if (frame.allocation[ch][sb] == 0) {
                sf[0] = sf[1] = sf[2] = 0.0;
                continue;
            }
            sf[0] = t_scalefactor[getbits(6)];
            switch (frame.scfsi[ch][sb]) {
                case 0:
                    sf[1] = t_scalefactor[getbits(6)];
                    sf[2] = t_scalefactor[getbits(6)];
                    break;
                case 1:
                    sf[1] = sf[0];
                    sf[2] = t_scalefactor[getbits(6)];
                    break;
                case 2:
                    sf[1] = sf[2] = sf[0];
                    break;
                default:
                    sf[1] = sf[2] = t_scalefactor[getbits(6)];
                    break;
            }
        }
    }

    // The subbands with codes, in the order a granule holds them: joint-stereo
    // subbands once, their codes shared by both channels.
    uint16_t codes[2][32][36];  // sample 3 gr + s of granule gr, as sb_sample
    CodedBand coded[64];
    int coded_count = 0;
    int granule_bits = 0;
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ch++)
            if (frame.allocation[ch][sb] != 0) {
                const int q = pair.alloc[sb][frame.allocation[ch][sb]];
                const int8_t bits = int8_t(t_bpc[q]);
                const int8_t steps = t_grouping[q];
                coded[coded_count] = {codes[ch][sb], steps, bits, int8_t(steps ? bits : 3 * bits)};
                granule_bits += coded[coded_count].granule_bits;
                coded_count++;
            }

    // Unless the codes run up to the ring's end (only a damaged frame reaches
    // that far), a granule's three codes come from one 64-bit window. A band
    // sits at the same offset in every granule, so each band's twelve
    // granules are read together, with one choice of split.
    if (data + 12 * granule_bits + 64 <= 32768) {
        uint32_t offset = uint32_t(data);
        for (int i = 0; i < coded_count; i++) {
            const CodedBand& band = coded[i];
            const int n = band.granule_bits;
            const uint32_t end = offset + 12 * uint32_t(granule_bits);
            uint16_t* out = band.codes;
            switch (band.steps) {
                case 3:
                    for (uint32_t pos = offset; pos < end; pos += uint32_t(granule_bits), out += 3)
                        unpack_codes(t_split3[window64(pos) >> (64 - n)], out);
                    break;
                case 5:
                    for (uint32_t pos = offset; pos < end; pos += uint32_t(granule_bits), out += 3)
                        unpack_codes(t_split5[window64(pos) >> (64 - n)], out);
                    break;
                case 9:
                    for (uint32_t pos = offset; pos < end; pos += uint32_t(granule_bits), out += 3)
                        unpack_codes(t_split9[window64(pos) >> (64 - n)], out);
                    break;
                default: {
                    const int bits = band.bits;
                    const uint64_t mask = (uint64_t(1) << bits) - 1;
                    for (uint32_t pos = offset; pos < end; pos += uint32_t(granule_bits), out += 3) {
                        const uint64_t v = window64(pos) >> (64 - n);
                        out[0] = uint16_t(v >> 2 * bits);
                        out[1] = uint16_t(v >> bits & mask);
                        out[2] = uint16_t(v & mask);
                    }
                    break;
                }
            }
            offset += uint32_t(n);
        }
        const uint32_t pos = uint32_t(data) + 12 * uint32_t(granule_bits);
        data = int32_t(pos);
    } else {
        for (int gr = 0; gr < 12; gr++)
            for (int i = 0; i < coded_count; i++) read_codes(coded[i].steps, coded[i].bits, coded[i].codes + 3 * gr);
    }

    requantize_path(pair, channels, codes, frame);
}

int layer2_frame(const FrameHeader& header) {
    const int header_bytes = header.protection_bit == 0 ? 6 : 4;
    const int bitrate = t_bitrate[header.ID][3 - header.layer][header.bitrate_index];
    const int frequency = t_sampling_frequency[header.ID][header.sampling_frequency];
    const int length = 144000 * bitrate / frequency;
    data = 0;
    append = 0;
    fillbfr(length + header.padding_bit - header_bytes);

    nch = header.mode == 3 ? 1 : 2;
    Layer2Frame frame;
    const AllocationPair* pair = choose_allocation(header);
    if (pair) {
        decode_layer2(header, *pair, frame);
    } else {
        if (header.sampling_frequency == 2)
            printf("bit alloc info not ok\n");
        else
            printf(" bit alloc info no gud ");
        // Silence for the frame's two blocks keeps the stream's pace and the
        // synthesis history in step.
        memset(frame.sb_sample, 0, sizeof frame.sb_sample);
    }

    for (int k = 0; k < 2; k++) {
        for (int ch = 0; ch < nch; ch++) {
            synthesize_granule_from(ch, &frame.sb_sample[ch][0][18 * k], 36);
        }
        printout();
    }
    return 0;
}
