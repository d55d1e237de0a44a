// Layer III scale factors of one granule and channel: the MPEG-1 syntax with its
// scfsi reuse of granule 0, and the MPEG-2 syntax with four partitions of bands and
// an intensity variant for the right channel that also yields is_max.

#include <array>

#include "layer3/internal.h"

int32_t scalefac_l[2][2][22];
int32_t scalefac_s[2][2][13][3];
int32_t is_max[21];
int32_t intensity_scale;

namespace {

const int8_t t_slen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
const int8_t t_slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// [row][not short, short, mixed][partition]; short counts are bands times three windows.
const int8_t t_nr_of_sfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// First long band of each scfsi group, and the end of the last.
const int t_scfsi_band[5] = {0, 6, 11, 16, 21};

void read_short_bands(int32_t (*sf)[3], int first, int last, int slen) {
    for (int b = first; b <= last; b++)
        for (int w = 0; w < 3; w++) sf[b][w] = int32_t(getbits(slen));
}

int scalefactors_mpeg1(const SideInfo& info, int gr, int ch) {
    int compress = info.scalefac_compress[gr][ch] & 15;
    int slen1 = t_slen1[compress];
    int slen2 = t_slen2[compress];
    int32_t* sfl = scalefac_l[gr][ch];

    if (is_short_block(info, gr, ch)) {
        int32_t (*sfs)[3] = scalefac_s[gr][ch];
        int bits;
        if (info.mixed_block_flag[gr][ch]) {
            for (int b = 0; b < 8; b++) sfl[b] = int32_t(getbits(slen1));
            read_short_bands(sfs, 3, 5, slen1);
            bits = 17 * slen1;
        } else {
            read_short_bands(sfs, 0, 5, slen1);
            bits = 18 * slen1;
        }
        read_short_bands(sfs, 6, 11, slen2);
        sfs[12][0] = sfs[12][1] = sfs[12][2] = 0;
        return bits + 18 * slen2;
    }

    int bits = 0;
    for (int g = 0; g < 4; g++) {
        int slen = g < 2 ? slen1 : slen2;
        if (gr == 1 && info.scfsi[ch][g] == 1) {
            for (int b = t_scfsi_band[g]; b < t_scfsi_band[g + 1]; b++) sfl[b] = scalefac_l[0][ch][b];
        } else {
            for (int b = t_scfsi_band[g]; b < t_scfsi_band[g + 1]; b++) sfl[b] = int32_t(getbits(slen));
            bits += (t_scfsi_band[g + 1] - t_scfsi_band[g]) * slen;
        }
    }
    sfl[21] = 0;
    return bits;
}

int scalefactors_mpeg2(SideInfo& info, const FrameHeader& header, int ch) {
    int compress = info.scalefac_compress[0][ch] & 511;
    std::array<int, 4> slen;
    int row;
    int preflag = 0;

    // Intensity stereo's rows: joint stereo only, where the mode extension has its bit.
    if (header.mode == 1 && (header.mode_extension & 1) && ch == 1) {
        int c = compress >> 1;
        intensity_scale = compress & 1;
        if (c < 180) {
            slen = {c / 36, (c % 36) / 6, c % 6, 0};
            row = 3;
        } else if (c < 244) {
            int t = c - 180;
            slen = {(t % 64) >> 4, (t % 16) >> 2, t % 4, 0};
            row = 4;
        } else {
            // c = 255 (510, 511) has no range of its own; it continues the last one.
            int t = c - 244;
            slen = {t / 3, t % 3, 0, 0};
            row = 5;
        }
    } else if (compress < 400) {
        slen = {(compress >> 4) / 5, (compress >> 4) % 5, (compress % 16) >> 2, compress % 4};
        row = 0;
    } else if (compress < 500) {
        int t = compress - 400;
        slen = {(t >> 2) / 5, (t >> 2) % 5, t % 4, 0};
        row = 1;
    } else {
        int t = compress - 500;
        slen = {t / 3, t % 3, 0, 0};
        row = 2;
        preflag = 1;
    }
    info.preflag[0][ch] = preflag;

    // Only the right channel's largest values are needed, by intensity stereo.
    bool right = ch == 1;
    int32_t* sfl = scalefac_l[0][ch];
    int32_t (*sfs)[3] = scalefac_s[0][ch];
    int bits = 0;

    if (!is_short_block(info, 0, ch)) {
        const int8_t* nr = t_nr_of_sfb[row][0];
        int band = 0;
        for (int i = 0; i < 4; i++) {
            for (int n = 0; n < nr[i]; n++, band++) {
                sfl[band] = int32_t(getbits(slen[i]));
                if (right) is_max[band] = (1 << slen[i]) - 1;
            }
            bits += nr[i] * slen[i];
        }
        return bits;
    }

    bool mixed = info.mixed_block_flag[0][ch] == 1;
    const int8_t* table_row = t_nr_of_sfb[row][mixed ? 2 : 1];
    int nr[4] = {table_row[0], table_row[1], table_row[2], table_row[3]};
    int band = 0;
    if (mixed) {
        for (int b = 0; b < 6; b++) {
            sfl[b] = int32_t(getbits(slen[0]));
            if (right) is_max[b] = (1 << slen[0]) - 1;
        }
        bits = 6 * slen[0];
        nr[0] -= 6;
        band = 3;
    }
    for (int i = 0; i < 4; i++) {
        for (int n = 0; n < nr[i]; n += 3, band++) {
            for (int w = 0; w < 3; w++) sfs[band][w] = int32_t(getbits(slen[i]));
            if (right) is_max[6 + band] = (1 << slen[i]) - 1;
        }
        bits += nr[i] * slen[i];
    }
    return bits;
}

}  // namespace

int decode_scalefactors(SideInfo& info, const FrameHeader& header, int gr, int ch) {
    if (header.ID == 1) return scalefactors_mpeg1(info, gr, ch);
    return scalefactors_mpeg2(info, header, ch);
}
