// Layer II frame decoding: the payload is read whole into the main-data
// buffer, taken apart into allocation, scale factors and twelve granules of
// samples, requantized, and synthesised in two blocks of 18 time slots.
#include <cstdio>
#include <cstring>

#include "layer2/layer2.h"
#include "layer2/layer2_decode.h"
#include "output/output.h"

namespace {

// Reads one granule's three sample codes of class q.
inline void read_codes(int q, uint16_t codes[3]) {
    // Constant divisors let the compiler split the codeword without dividing.
    switch (t_grouping[q]) {
        case 3:
            convert_samplecode(getbits(t_bpc[q]), 3, codes);
            break;
        case 5:
            convert_samplecode(getbits(t_bpc[q]), 5, codes);
            break;
        case 9:
            convert_samplecode(getbits(t_bpc[q]), 9, codes);
            break;
        default:
            for (int s = 0; s < 3; s++) codes[s] = uint16_t(getbits(t_bpc[q]));
            break;
    }
}

template <uint16_t nlevels>
inline void requantize_grouped(int q, const uint16_t codes[3], double sf, double* out) {
    for (int s = 0; s < 3; s++) out[s] = requantize_sample(codes[s], nlevels, t_c[q], t_d[q], sf);
}

inline void requantize_granule(int q, const uint16_t codes[3], double sf, double* out) {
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
        default:
            for (int s = 0; s < 3; s++) out[s] = ((double(codes[s]) * t_nli[q] + t_dd[q]) * t_c[q]) * sf;
            break;
    }
}

}  // namespace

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

    for (int gr = 0; gr < 12; gr++) {
        const int part = gr / 4;
        uint16_t codes[3];
        for (int sb = 0; sb < bound; sb++) {
            for (int ch = 0; ch < channels; ch++) {
                double* out = &frame.sb_sample[ch][sb][3 * gr];
                const int a = frame.allocation[ch][sb];
                if (a == 0) {
                    out[0] = out[1] = out[2] = 0.0;
                    continue;
                }
                const int q = pair.alloc[sb][a];
                read_codes(q, codes);
                requantize_granule(q, codes, frame.scalefactor[ch][sb][part], out);
            }
        }
        // Joint stereo: one set of codes, each channel with its own scale factor.
        for (int sb = bound; sb < sblimit; sb++) {
            const int a = frame.allocation[0][sb];
            if (a == 0) {
                for (int ch = 0; ch < channels; ch++) {
                    double* out = &frame.sb_sample[ch][sb][3 * gr];
                    out[0] = out[1] = out[2] = 0.0;
                }
                continue;
            }
            const int q = pair.alloc[sb][a];
            read_codes(q, codes);
            for (int ch = 0; ch < channels; ch++)
                requantize_granule(q, codes, frame.scalefactor[ch][sb][part], &frame.sb_sample[ch][sb][3 * gr]);
        }
    }
    for (int ch = 0; ch < channels; ch++)
        for (int sb = sblimit; sb < 32; sb++)
            for (double& sample : frame.sb_sample[ch][sb]) sample = 0.0;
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
            for (int sb = 0; sb < 32; sb++) memcpy(res[sb], &frame.sb_sample[ch][sb][18 * k], sizeof res[sb]);
            synthesize_granule(ch);
        }
        printout();
    }
    return 0;
}
