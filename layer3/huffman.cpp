// Layer III Huffman decoding of one granule and channel into is: the big-values pairs
// in up to three regions with their escape bits, then the count1 quadruples. Codewords
// are matched against the ring's 32-bit window through a cue row and a short search.

#include <cstdio>
#include <cstdlib>

#include "layer3/internal.h"

int32_t is[2][578];
int32_t non_zero[2];

// The top len bits of a and b agree (always for len 0).
static inline bool same_prefix(uint32_t a, uint32_t b, uint32_t len) {
    return (uint64_t(a ^ b) >> (32 - len)) == 0;
}

// Index of the entry of table (with its cue row) that decodes the input window w.
static inline int find_entry(const uint32_t* table, const uint8_t* cue, uint32_t w) {
    uint32_t k = w >> 28;
    int pos = cue[k];
    uint32_t e = table[pos];
    if (same_prefix(w, e, (e >> 8) & 31)) return pos;

    // The codeword is longer than four bits; the entries that start with k lie
    // from cue[k] up to cue[k + 1]. Row 15 always matches at once.
    if (k == 15) {
        fputs(" h_cue clobbered. this is a bug. blip.\n", stdout);
        exit(-1);
    }
    int n = cue[k + 1] - cue[k];
    uint32_t key = (w & 0xFFFFE000u) | 0x1FF;
    pos = cue[k] + n / 2;
    n -= n / 2;
    while (n > 1) {
        int half = n / 2;
        pos += table[pos] < key ? half : -half;
        n -= half;
    }
    e = table[pos];
    if (!same_prefix(key, e, (e >> 8) & 31)) pos += key < e ? -1 : 1;
    return pos;
}

int huffman_entry(int t, uint32_t w) { return find_entry(tables[t], h_cue[t], w); }

// Decodes the codeword at data and steps over it.
static inline uint32_t huffman_codeword(const uint32_t* table, const uint8_t* cue) {
    uint32_t e = table[find_entry(table, cue, ring_window(data))];
    data = (data + int32_t((e >> 8) & 31)) & 32767;
    return e;
}

// One value of a pair: escape bits for 15, then the sign bit of a non-zero value.
static inline int32_t big_value(int32_t v, int linbits) {
    if (v == 15 && linbits > 0) v += int32_t(getbits(linbits));
    if (v != 0 && getbits(1)) v = -v;
    return v;
}

static inline int32_t count1_value(uint32_t e, int bit) {
    if (!((e >> bit) & 1)) return 0;
    return getbits(1) ? -1 : 1;
}

void decode_huffman_data(const SideInfo& info, int gr, int ch, int scalefactor_bits) {
    // A damaged big_values may claim more than the 576 lines.
    int bv2 = 2 * info.big_values[gr][ch];
    if (bv2 > 576) bv2 = 576;

    int end[3];
    if (info.window_switching_flag[gr][ch] == 0 && info.block_type[gr][ch] == 0) {
        int r0 = info.region0_count[gr][ch];
        int r1 = r0 + info.region1_count[gr][ch] + 1;
        end[0] = t_l[r0] + 1;
        if (end[0] > bv2) {
            end[0] = end[1] = bv2;
        } else {
            // Region counts that run past the last band end region 1 with the pairs.
            end[1] = r1 <= 21 ? t_l[r1] + 1 : bv2;
            if (end[1] > bv2) end[1] = bv2;
        }
    } else {
        if (info.block_type[gr][ch] == 2 && info.mixed_block_flag[gr][ch] == 0)
            end[0] = 3 * (t_s[2] + 1);
        else
            end[0] = t_l[7] + 1;
        if (end[0] > bv2) end[0] = bv2;
        end[1] = bv2;
    }
    end[2] = bv2;

    int32_t* out = is[ch];
    const int32_t start = data;
    int i = 0;
    for (int r = 0; r < 3; r++) {
        int t = info.table_select[gr][ch][r];
        if (t == 0) {
            for (; i < end[r]; i++) out[i] = 0;
            continue;
        }
        int linbits = t_linbits[t];
        const uint32_t* table = tables[t];
        const uint8_t* cue = h_cue[t];
        while (i < end[r]) {
            uint32_t e = huffman_codeword(table, cue);
            out[i] = big_value(int32_t((e >> 4) & 15), linbits);
            out[i + 1] = big_value(int32_t(e & 15), linbits);
            i += 2;
        }
    }

    // Bits taken so far; below 32768 even for 288 pairs of the longest kind, so the
    // distance in the ring is exact.
    auto taken = [start] { return (data - start) & 32767; };
    int limit = info.part2_3_length[gr][ch] - scalefactor_bits;
    const uint32_t* table = tables[32 + info.count1table_select[gr][ch]];
    const uint8_t* cue = h_cue[32 + info.count1table_select[gr][ch]];
    while (i < 576 && taken() < limit) {
        uint32_t e = huffman_codeword(table, cue);
        out[i] = count1_value(e, 7);
        out[i + 1] = count1_value(e, 6);
        out[i + 2] = count1_value(e, 5);
        out[i + 3] = count1_value(e, 4);
        i += 4;
    }

    // Skips stuffing bits, or gives back those the last quadruple took past the limit.
    data = (start + limit) & 32767;

    non_zero[ch] = i < 576 ? i : 576;
    for (; i < 576; i++) out[i] = 0;
}
