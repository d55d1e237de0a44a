// Layer III scale factors of one granule and channel: the MPEG-1 syntax with its
// scfsi reuse of granule 0, and the MPEG-2 syntax with four partitions of bands and
// an intensity variant for the right channel that also yields is_max.

#include "layer3/internal.h"

int32_t scalefac_l[2][2][22];
int32_t scalefac_s[2][2][13][3];
int32_t is_max[21];
int32_t intensity_scale;

namespace {

const int8_t t_slen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
const int8_t t_slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// [row][not short, short, mixed][partition]; short counts are bands times three windows.
constexpr int8_t t_nr_of_sfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// The partition of each scale factor read, in the order read, per row and kind of
// t_nr_of_sfb: 21 long bands, 36 short fields (12 bands of three windows) or, mixed,
// 6 long bands and 27 short fields. Every row's partitions add up to these counts.
struct FieldPartitions {
    int8_t of[6][3][36];
};

constexpr FieldPartitions field_partitions() {
    FieldPartitions p{};
    for (int row = 0; row < 6; row++)
        for (int kind = 0; kind < 3; kind++) {
            int f = 0;
            for (int i = 0; i < 4; i++)
                for (int n = 0; n < t_nr_of_sfb[row][kind][i]; n++) p.of[row][kind][f++] = int8_t(i);
        }
    return p;
}

constexpr FieldPartitions t_field_partitions = field_partitions();

// First long band of each scfsi group, and the end of the last.
constexpr int t_scfsi_band[5] = {0, 6, 11, 16, 21};

// Reads count fields from bit position pos on into out, field f with the width
// slen[part[f]] (0 to 5 bits), with one fetch of the ring for every eight (40 bits of
// the 57 a fetch holds): no field waits for the one before it, as through getbits.
inline void read_fields(uint32_t& pos, int32_t* out, int count, const int8_t* part, const int* slen) {
    for (int first = 0; first < count; first += 8) {
        const uint64_t bits = ring_bits64(pos);
        const int n = count - first < 8 ? count - first : 8;
        int taken = 0;
        for (int j = 0; j < n; j++) {
            const int width = slen[part[first + j]];
            // A width of 0 shifts out every bit and reads 0.
            out[first + j] = int32_t(((bits << taken) >> 1) >> (63 - width));
            taken += width;
        }
        pos += uint32_t(taken);
    }
}

constexpr int8_t t_one_partition[36] = {};

// Count fields of width bits.
inline void read_fields(uint32_t& pos, int32_t* out, int count, int width) {
    read_fields(pos, out, count, t_one_partition, &width);
}

// Short bands first to last, their three windows each.
inline void read_short_bands(uint32_t& pos, int32_t (*sf)[3], int first, int last, int slen) {
    read_fields(pos, sf[first], 3 * (last - first + 1), slen);
}

int scalefactors_mpeg1(const SideInfo& info, int gr, int ch) {
    int compress = info.scalefac_compress[gr][ch] & 15;
    int slen1 = t_slen1[compress];
    int slen2 = t_slen2[compress];
    int32_t* sfl = scalefac_l[gr][ch];
    uint32_t pos = uint32_t(data);

    if (is_short_block(info, gr, ch)) {
        int32_t (*sfs)[3] = scalefac_s[gr][ch];
        int bits;
        if (info.mixed_block_flag[gr][ch]) {
            read_fields(pos, sfl, 8, slen1);
            read_short_bands(pos, sfs, 3, 5, slen1);
            bits = 17 * slen1;
        } else {
            read_short_bands(pos, sfs, 0, 5, slen1);
            bits = 18 * slen1;
        }
        read_short_bands(pos, sfs, 6, 11, slen2);
        sfs[12][0] = sfs[12][1] = sfs[12][2] = 0;
        data = int32_t(pos & 32767);
        return bits + 18 * slen2;
    }

    int bits = 0;
    // Called with each group's constant bands, so that each read is unrolled.
    auto group = [&](int g, int slen) {
        const int first = t_scfsi_band[g], end = t_scfsi_band[g + 1];
        if (gr == 1 && info.scfsi[ch][g] == 1) {
            for (int b = first; b < end; b++) sfl[b] = scalefac_l[0][ch][b];
        } else {
            read_fields(pos, sfl + first, end - first, slen);
            bits += (end - first) * slen;
        }
    };
    group(0, slen1);
    group(1, slen1);
    group(2, slen2);
    group(3, slen2);
    sfl[21] = 0;
    data = int32_t(pos & 32767);
    return bits;
}

// The bit lengths (three bits each from bit 0 up) and the row (bits 14..12) of an
// MPEG-2 scalefac_compress, on the intensity path of the right channel or not.
constexpr uint16_t mpeg2_lengths(bool intensity, int compress) {
    int slen[4] = {0, 0, 0, 0};
    int row;
    if (intensity) {
        int c = compress >> 1;
        if (c < 180) {
            slen[0] = c / 36, slen[1] = (c % 36) / 6, slen[2] = c % 6;
            row = 3;
        } else if (c < 244) {
            int t = c - 180;
            slen[0] = (t % 64) >> 4, slen[1] = (t % 16) >> 2, slen[2] = t % 4;
            row = 4;
        } else {
            // c = 255 (510, 511) has no range of its own; it continues the last one.
            int t = c - 244;
            slen[0] = t / 3, slen[1] = t % 3;
            row = 5;
        }
    } else if (compress < 400) {
        slen[0] = (compress >> 4) / 5, slen[1] = (compress >> 4) % 5, slen[2] = (compress % 16) >> 2,
        slen[3] = compress % 4;
        row = 0;
    } else if (compress < 500) {
        int t = compress - 400;
        slen[0] = (t >> 2) / 5, slen[1] = (t >> 2) % 5, slen[2] = t % 4;
        row = 1;
    } else {
        int t = compress - 500;
        slen[0] = t / 3, slen[1] = t % 3;
        row = 2;
    }
    return uint16_t(slen[0] | slen[1] << 3 | slen[2] << 6 | slen[3] << 9 | row << 12);
}

struct Mpeg2Lengths {
    uint16_t of[2][512];  // [intensity path][scalefac_compress]
};

constexpr Mpeg2Lengths all_mpeg2_lengths() {
    Mpeg2Lengths lengths{};
    for (int intensity = 0; intensity < 2; intensity++)
        for (int compress = 0; compress < 512; compress++)
            lengths.of[intensity][compress] = mpeg2_lengths(intensity == 1, compress);
    return lengths;
}

constexpr Mpeg2Lengths t_mpeg2_lengths = all_mpeg2_lengths();

int scalefactors_mpeg2(SideInfo& info, const FrameHeader& header, int ch) {
    int compress = info.scalefac_compress[0][ch] & 511;
    // Intensity stereo's rows: joint stereo only, where the mode extension has its bit.
    const bool intensity = header.mode == 1 && (header.mode_extension & 1) && ch == 1;
    if (intensity) intensity_scale = compress & 1;
    const uint32_t lengths = t_mpeg2_lengths.of[intensity][compress];
    const int slen[4] = {int(lengths & 7), int((lengths >> 3) & 7), int((lengths >> 6) & 7), int((lengths >> 9) & 7)};
    const int row = int(lengths >> 12);
    info.preflag[0][ch] = row == 2;

    // Only the right channel's largest values are needed, by intensity stereo.
    bool right = ch == 1;
    int32_t* sfl = scalefac_l[0][ch];
    int32_t (*sfs)[3] = scalefac_s[0][ch];
    const uint32_t start = uint32_t(data);
    uint32_t pos = start;

    if (!is_short_block(info, 0, ch)) {
        const int8_t* part = t_field_partitions.of[row][0];
        read_fields(pos, sfl, 21, part, slen);
        if (right)
            for (int b = 0; b < 21; b++) is_max[b] = (1 << slen[part[b]]) - 1;
    } else if (info.mixed_block_flag[0][ch] == 1) {
        const int8_t* part = t_field_partitions.of[row][2];
        read_fields(pos, sfl, 6, part, slen);
        read_fields(pos, sfs[3], 27, part + 6, slen);
        if (right) {
            for (int b = 0; b < 6; b++) is_max[b] = (1 << slen[part[b]]) - 1;
            for (int b = 3; b < 12; b++) is_max[6 + b] = (1 << slen[part[3 * b - 3]]) - 1;
        }
    } else {
        const int8_t* part = t_field_partitions.of[row][1];
        read_fields(pos, sfs[0], 36, part, slen);
        if (right)
            for (int b = 0; b < 12; b++) is_max[6 + b] = (1 << slen[part[3 * b]]) - 1;
    }
    data = int32_t(pos & 32767);
    return int(pos - start);
}

}  // namespace

int decode_scalefactors(SideInfo& info, const FrameHeader& header, int gr, int ch) {
    if (header.ID == 1) return scalefactors_mpeg1(info, gr, ch);
    return scalefactors_mpeg2(info, header, ch);
}
