// Layer II frame decoding: the payload is read whole into the main-data
// buffer, taken apart into allocation, scale factors and twelve granules of
// samples, requantized, and synthesised in two blocks of 18 time slots.
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "layer2/layer2.h"
#include "layer2/layer2_decode.h"
#include "output/output.h"

namespace {

// A grouped codeword's three codes, split once by convert_samplecode, for
// every codeword of 3, 5 and 9 steps, and a fourth, 0, so that a granule's
// codes are one 16-byte copy.
using SplitCodes = std::array<int32_t, 4>;

template <uint32_t steps, int size>
constexpr std::array<SplitCodes, size> split_table() {
    std::array<SplitCodes, size> table{};
    for (int code = 0; code < size; code++) {
        uint16_t out[3];
        convert_samplecode(uint32_t(code), steps, out);
        table[code] = {out[0], out[1], out[2], 0};
    }
    return table;
}

constexpr auto t_split3 = split_table<3, 32>();
constexpr auto t_split5 = split_table<5, 128>();
constexpr auto t_split9 = split_table<9, 1024>();

template <int W>
LANES_INLINE lanes<W> codes_as_lanes(const int32_t* codes) {
    if constexpr (W == 1) {
        return double(codes[0]);
    } else {
        vector_of<int32_t, W> w;
        memcpy(&w, codes, sizeof w);
        return __builtin_convertvector(w, lanes<W>);
    }
}

// One to eight lanes of a coded subband's samples, sf the part's scale
// factor: ((code x scale + offset) x c) x sf, the products of both kinds of
// class. Grouped classes: ((code x 2.0) / (nlevels + 1) + (-1.0)) + d, with
// nlevels + 1 a power of two, codes below 9 and d = 0.5, is exact at every
// step, so code x (2 / (nlevels + 1)) + (d - 1.0) gives the same bits in two
// operations; then x c and x sf in the standard's order (c x (...) and
// sf x (...) are the same products). Ungrouped ones: code x nli + dd.
template <int W>
LANES_INLINE void requantize_lanes(double scale, double offset, double c, double sf, const int32_t* codes,
                                   double* out) {
    store_lanes<W>(out, ((codes_as_lanes<W>(codes) * scale + offset) * c) * sf);
}

// What a band's class asks of its reading and requantization, gathered from
// the class tables once.
struct ClassCoding {
    double scale, offset, c;  // the factors of requantize_lanes
    int8_t steps;             // of a grouped class; 0: ungrouped
    int8_t bits;              // of a codeword (grouped) or of a code
    int8_t granule_bits;      // of one granule's three codes
};

std::array<ClassCoding, 18> class_coding() {
    std::array<ClassCoding, 18> coding{};  // class 0: no bits
    for (int q = 1; q < 18; q++) {
        const int8_t steps = t_grouping[q], bits = int8_t(t_bpc[q]);
        coding[q] = {steps ? 2.0 / double(t_nlevels[q] + 1) : t_nli[q], steps ? t_d[q] + (-1.0) : t_dd[q], t_c[q],
                     steps, bits, int8_t(steps ? bits : 3 * bits)};
    }
    return coding;
}

const std::array<ClassCoding, 18> t_class_coding = class_coding();

// The 36 samples of a coded subband of class q (three parts, a scale factor
// each), W at a time; on 8 lanes a part of 12 is 8 + 4.
template <int W>
LANES_INLINE void requantize_band(int q, const int32_t* codes, const double* sf, double* out) {
    const double scale = t_class_coding[q].scale;
    const double offset = t_class_coding[q].offset;
    const double c = t_class_coding[q].c;
    for (int part = 0; part < 3; part++) {
        const double part_sf = sf[part];
        if constexpr (W == 8) {
            requantize_lanes<8>(scale, offset, c, part_sf, codes + 12 * part, out + 12 * part);
            requantize_lanes<4>(scale, offset, c, part_sf, codes + 12 * part + 8, out + 12 * part + 8);
        } else if constexpr (W == 2) {
            // Four codes converted at once: GCC converts two int32 lanes one by one.
            for (int i = 12 * part; i < 12 * part + 12; i += 4) {
                const lanes<4> four = codes_as_lanes<4>(codes + i);
                const lanes<2> low = __builtin_shufflevector(four, four, 0, 1);
                const lanes<2> high = __builtin_shufflevector(four, four, 2, 3);
                store_lanes<2>(out + i, ((low * scale + offset) * c) * part_sf);
                store_lanes<2>(out + i + 2, ((high * scale + offset) * c) * part_sf);
            }
        } else {
            for (int i = 12 * part; i < 12 * part + 12; i += W)
                requantize_lanes<W>(scale, offset, c, part_sf, codes + i, out + i);
        }
    }
}

// The bits from bit position pos on, for a pos whose eight bytes end at the
// guard bytes at the latest: as ring_bits64, without the wrap.
inline uint64_t unwrapped_bits64(uint32_t pos) { return big_endian<uint64_t>(buffer + (pos >> 3)) << (pos & 7); }

using BitFetch = uint64_t (*)(uint32_t pos);

// The fields before the sample codes, read from a local position: data, a
// global, would be stored after every field since the byte-wide stores into
// frame may alias it.
template <BitFetch fetch>
struct FieldReader {
    uint32_t pos;
    // Next n bits, n of 1..25.
    uint32_t take(int n) {
        const uint32_t value = uint32_t(fetch(pos) >> (64 - n));
        pos += uint32_t(n);
        return value;
    }
};

// The most bits of allocation, selection information and scale factors.
constexpr uint32_t max_field_bits = 2 * 30 * (4 + 2 + 3 * 6);

template <BitFetch fetch>
void read_allocation(FieldReader<fetch>& in, const AllocationPair& pair, int channels, Layer2Frame& frame) {
    for (int sb = 0; sb < frame.bound; sb++)
        for (int ch = 0; ch < channels; ch++) frame.allocation[ch][sb] = uint8_t(in.take(pair.nbal[sb]));
    for (int sb = frame.bound; sb < frame.sblimit; sb++) {
        uint8_t code = uint8_t(in.take(pair.nbal[sb]));
        frame.allocation[0][sb] = code;
        frame.allocation[1][sb] = code;
    }
}

// The selection information, then the scale factors it calls for.
template <BitFetch fetch>
void read_scalefactors(FieldReader<fetch>& in, int channels, Layer2Frame& frame) {
    for (int sb = 0; sb < frame.sblimit; sb++)
        for (int ch = 0; ch < channels; ch++)
            frame.scfsi[ch][sb] = frame.allocation[ch][sb] != 0 ? uint8_t(in.take(2)) : 0;

    for (int sb = 0; sb < frame.sblimit; sb++) {
        for (int ch = 0; ch < channels; ch++) {
            double* sf = frame.scalefactor[ch][sb];
            if (frame.allocation[ch][sb] == 0) {
                sf[0] = sf[1] = sf[2] = 0.0;
                continue;
            }
            sf[0] = t_scalefactor[in.take(6)];
            switch (frame.scfsi[ch][sb]) {
                case 0:
                    sf[1] = t_scalefactor[in.take(6)];
                    sf[2] = t_scalefactor[in.take(6)];
                    break;
                case 1:
                    sf[1] = sf[0];
                    sf[2] = t_scalefactor[in.take(6)];
                    break;
                case 2:
                    sf[1] = sf[2] = sf[0];
                    break;
                default:
                    sf[1] = sf[2] = t_scalefactor[in.take(6)];
                    break;
            }
        }
    }
}

// Allocation, selection information and scale factors, from data on.
template <BitFetch fetch>
void read_fields(const AllocationPair& pair, int channels, Layer2Frame& frame) {
    FieldReader<fetch> fields{uint32_t(data)};
    read_allocation(fields, pair, channels, frame);
    read_scalefactors(fields, channels, frame);
    data = int32_t(fields.pos & 32767);
}

// A coded subband of one channel, or of both where joint stereo shares its codes.
struct CodedBand {
    uint8_t sb, ch;
    uint8_t q;    // its class
    bool shared;  // its codes are also channel 1's
};

struct CodedBands {
    CodedBand band[64];
    int count;
    uint32_t granule_bits;
    uint32_t written[2];  // bit sb: the subband is coded in the channel
};

// The twelve granules of one band into out (sample 3 gr + s of granule gr),
// its codes at the same offset in every granule: each granule's three codes
// from one 64-bit fetch. bits 0 takes the band's own width. A grouped
// granule's copy also writes the next granule's first code, which that
// granule's copy then overwrites; the last one's lands at out[36], so out
// has room for 37 codes.
template <int steps, int bits, BitFetch fetch>
void read_band_codes(int band_bits, int32_t* out, uint32_t pos, uint32_t granule_bits) {
#pragma GCC unroll 12
    for (int gr = 0; gr < 12; gr++, pos += granule_bits, out += 3) {
        const uint64_t w = fetch(pos);
        if constexpr (steps == 3) memcpy(out, &t_split3[w >> (64 - 5)], sizeof(SplitCodes));
        else if constexpr (steps == 5) memcpy(out, &t_split5[w >> (64 - 7)], sizeof(SplitCodes));
        else if constexpr (steps == 9) memcpy(out, &t_split9[w >> (64 - 10)], sizeof(SplitCodes));
        else {
            const int b = bits != 0 ? bits : band_bits;
            out[0] = int32_t(w >> (64 - b));
            out[1] = int32_t(w << b >> (64 - b));
            out[2] = int32_t(w << 2 * b >> (64 - b));
        }
    }
}

using BandReader = void (*)(int band_bits, int32_t* out, uint32_t pos, uint32_t granule_bits);

// Readers of the ungrouped bands before the ring's end, by bits per code.
template <size_t... bits>
constexpr std::array<BandReader, sizeof...(bits)> unwrapped_readers(std::index_sequence<bits...>) {
    return {read_band_codes<0, int(bits), unwrapped_bits64>...};
}
constexpr auto t_unwrapped_readers = unwrapped_readers(std::make_index_sequence<17>());

// The codes of a band of class q.
template <BitFetch fetch>
void read_band(int q, int32_t* out, uint32_t pos, uint32_t granule_bits) {
    const int bits = t_class_coding[q].bits;
    switch (t_class_coding[q].steps) {
        case 3:
            read_band_codes<3, 0, fetch>(bits, out, pos, granule_bits);
            break;
        case 5:
            read_band_codes<5, 0, fetch>(bits, out, pos, granule_bits);
            break;
        case 9:
            read_band_codes<9, 0, fetch>(bits, out, pos, granule_bits);
            break;
        default:
            if constexpr (fetch == unwrapped_bits64) t_unwrapped_readers[bits](bits, out, pos, granule_bits);
            else read_band_codes<0, 0, fetch>(bits, out, pos, granule_bits);
            break;
    }
}

// The frame's coded subbands in the order a granule holds them, joint-stereo
// subbands once, and the bits of one granule. Each subband's entry is
// written and kept only if it is coded, with no branch on its allocation.
CodedBands list_coded_bands(const AllocationPair& pair, int channels, const Layer2Frame& frame) {
    CodedBands coded;
    int count = 0;
    uint32_t granule_bits = 0;
    uint32_t written[2] = {0, 0};
    const auto add = [&](int sb, int ch, bool shared) {
        const int a = frame.allocation[ch][sb];
        const int q = pair.alloc[sb][a];  // class 0 for code 0: no bits
        coded.band[count] = {uint8_t(sb), uint8_t(ch), uint8_t(q), shared};
        count += int(a != 0);
        granule_bits += uint32_t(t_class_coding[q].granule_bits);
        written[ch] |= uint32_t(a != 0) << sb;
    };
    for (int sb = 0; sb < frame.bound; sb++)
        for (int ch = 0; ch < channels; ch++) add(sb, ch, false);
    for (int sb = frame.bound; sb < frame.sblimit; sb++) add(sb, 0, channels == 2);
    coded.count = count;
    coded.granule_bits = granule_bits;
    // Joint-stereo subbands (from bound on) are coded in both channels or in neither.
    const uint32_t joint = ~((uint32_t(1) << frame.bound) - 1);
    coded.written[0] = written[0];
    coded.written[1] = channels == 2 ? written[1] | (written[0] & joint) : 0;
    return coded;
}

// Lanes of whole numbers below 2^52 as doubles, exactly as by conversion: the
// bits of 2^52 + x, less 2^52.
template <int W>
LANES_INLINE lanes<W> whole_as_lanes(vector_of<uint64_t, W> x) {
    const vector_of<uint64_t, W> biased = x | 0x4330000000000000;
    lanes<W> v;
    memcpy(&v, &biased, sizeof v);
    return v - 0x1p52;
}

// An ungrouped band of class q requantized from its granules' bits with no
// codes in memory, on 8 lanes: each part's four granule words go into the
// lanes, and each lane shifts its code out (code s of a granule from bit
// s x bits on), as read_band_codes reads it.
template <BitFetch fetch>
LANES_INLINE void requantize_ungrouped(int q, uint32_t pos, uint32_t granule_bits, const double* sf, double* out) {
    using words = vector_of<uint64_t, 4>;
    const ClassCoding& coding = t_class_coding[q];
    const uint64_t b = uint64_t(coding.bits), down = 64 - b;
    for (int part = 0; part < 3; part++, pos += 4 * granule_bits, out += 12) {
        const words w = {fetch(pos), fetch(pos + granule_bits), fetch(pos + 2 * granule_bits),
                         fetch(pos + 3 * granule_bits)};
        const auto requantized = [&](auto codes) {
            constexpr int n = sizeof codes / sizeof(uint64_t);
            return ((whole_as_lanes<n>(codes) * coding.scale + coding.offset) * coding.c) * sf[part];
        };
        using words8 = vector_of<uint64_t, 8>;
        const words8 up = {0, b, 2 * b, 0, b, 2 * b, 0, b};
        const words low = {2 * b, 0, b, 2 * b};
        store_lanes<8>(out, requantized((__builtin_shufflevector(w, w, 0, 0, 0, 1, 1, 1, 2, 2) << up) >> down));
        store_lanes<4>(out + 8, requantized((__builtin_shufflevector(w, w, 2, 3, 3, 3) << low) >> down));
    }
}

// The coded bands' codes, from data on, read and requantized into their
// channels' samples. On 8 lanes ungrouped bands go straight into the lanes
// (on 4, with the shifts of the baseline or AVX2, that takes more
// instructions than the codes through memory); the others' codes are read
// into memory and requantized `ahead` bands later: codes loaded as vectors
// right after their scalar stores would wait for them.
template <int W, BitFetch fetch>
LANES_INLINE void requantize_coded_bands(const CodedBands& coded, Layer2Frame& frame) {
    constexpr int ahead = 4;
    const auto in_lanes = [](int q) { return W == 8 && t_class_coding[q].steps == 0; };
    alignas(64) int32_t codes[ahead][40];  // 36 codes and room for read_band_codes' extra one
    uint32_t offset = uint32_t(data);
    for (int i = 0; i < coded.count + ahead; i++) {
        int32_t* slot = codes[i % ahead];
        if (i >= ahead && !in_lanes(coded.band[i - ahead].q)) {
            const CodedBand& band = coded.band[i - ahead];
            requantize_band<W>(band.q, slot, frame.scalefactor[band.ch][band.sb], frame.sb_sample[band.ch][band.sb]);
            if (band.shared)
                requantize_band<W>(band.q, slot, frame.scalefactor[1][band.sb], frame.sb_sample[1][band.sb]);
        }
        if (i < coded.count) {
            const CodedBand& band = coded.band[i];
            if constexpr (W == 8) {
                if (in_lanes(band.q)) {
                    requantize_ungrouped<fetch>(band.q, offset, coded.granule_bits, frame.scalefactor[band.ch][band.sb],
                                                frame.sb_sample[band.ch][band.sb]);
                    if (band.shared)
                        requantize_ungrouped<fetch>(band.q, offset, coded.granule_bits, frame.scalefactor[1][band.sb],
                                                    frame.sb_sample[1][band.sb]);
                }
            }
            if (!in_lanes(band.q)) read_band<fetch>(band.q, slot, offset, coded.granule_bits);
            offset += uint32_t(t_class_coding[band.q].granule_bits);
        }
    }
}

// The sample codes of all twelve granules into frame.sb_sample. Silent
// subbands are zeroed only where the last decode wrote samples.
template <int W>
LANES_INLINE void requantize_body(const AllocationPair& pair, int channels, Layer2Frame& frame) {
    const CodedBands coded = list_coded_bands(pair, channels, frame);
    // Codes that end before the ring's last three bytes (those of every
    // well-formed frame) are fetched without the wrap: no fetch reaches past
    // the guard bytes.
    const uint32_t end = uint32_t(data) + 12 * coded.granule_bits;
    if (end <= 8 * uint32_t(ring_size - 3)) requantize_coded_bands<W, unwrapped_bits64>(coded, frame);
    else requantize_coded_bands<W, ring_bits64>(coded, frame);
    data = int32_t(end & 32767);
    for (int ch = 0; ch < channels; ch++) {
        for (uint32_t stale = frame.written[ch] & ~coded.written[ch]; stale != 0; stale &= stale - 1) {
            double* out = frame.sb_sample[ch][__builtin_ctz(stale)];
            constexpr int Z = W == 8 ? 4 : W;  // 36 is no multiple of 8
            for (int i = 0; i < 36; i += Z) store_lanes<Z>(out + i, lanes<Z>{} + 0.0);
        }
        frame.written[ch] = coded.written[ch];
    }
}

#define SONAPLAY_LEVEL_BODY "layer2/requantize_body.h"
#include "platform/levels.h"
#undef SONAPLAY_LEVEL_BODY

RequantizeLayer2Path requantize_path = portable::requantize_layer2;

const KernelPath<RequantizeLayer2Path> requantize_layer2_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::requantize_layer2, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

}  // namespace

const KernelPaths<RequantizeLayer2Path> t_requantize_layer2_paths = requantize_layer2_paths;

void select_layer2_paths(int level) { requantize_path = path_for_level(t_requantize_layer2_paths, level); }

// The fields are read in the frame's order; the samples subband by subband,
// each subband's codes of all twelve granules read and requantized at once,
// which gives the same values as granule by granule.
void decode_layer2(const FrameHeader& header, const AllocationPair& pair, Layer2Frame& frame) {
    const int channels = header.mode == 3 ? 1 : 2;
    frame.sblimit = pair.sblimit;
    frame.bound = header.mode == 1 ? 4 * (header.mode_extension + 1) : 32;
    // A joint-stereo bound past the pair's subbands would index beyond its tables.
    if (frame.bound > frame.sblimit) frame.bound = frame.sblimit;

    // As for the codes: fields that surely end before the ring's last three
    // bytes are fetched without the wrap.
    if (uint32_t(data) + max_field_bits <= 8 * uint32_t(ring_size - 3)) read_fields<unwrapped_bits64>(pair, channels, frame);
    else read_fields<ring_bits64>(pair, channels, frame);
    requantize_path(pair, channels, frame);
}

int layer2_frame(const FrameHeader& header) {
    data = 0;
    append = 0;
    fillbfr(frame_bytes(header) - header_bytes(header));

    nch = header.mode == 3 ? 1 : 2;
    // Kept from frame to frame: its silent subbands stay zero unless a frame writes them.
    static Layer2Frame frame;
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
        memset(frame.written, 0, sizeof frame.written);
    }

    for (int k = 0; k < 2; k++) {
        if (nch == 2) synthesize_granules_from(&frame.sb_sample[0][0][18 * k], &frame.sb_sample[1][0][18 * k], 36);
        else synthesize_granule_from(0, &frame.sb_sample[0][0][18 * k], 36);
        printout();
    }
    return 0;
}
