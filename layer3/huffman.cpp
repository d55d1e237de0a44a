// Layer III Huffman decoding of one granule and channel into is: the big-values pairs
// in up to three regions with their escape bits, then the count1 quadruples. A direct
// lookup on the next few input bits gives a short codeword's signed values and the bits
// they take, or, where escape or sign bits lie beyond it, the magnitudes; longer
// codewords are found through the cue row and a short search.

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

namespace {

// ---- Reading ahead -----------------------------------------------------------------

// The ring read ahead into 64 bits: the next avail input bits left-aligned in bits, the
// following ones below them (or zeros). They end at byte next (counted from the start of
// the ring, not wrapped), so 8 * next - avail is the bit position of the reader.
struct Reader {
    uint64_t bits;
    int32_t avail;
    int32_t next;
};

inline Reader reader_at(int32_t pos) {
    Reader r;
    r.bits = ring_bits64(uint32_t(pos));
    r.avail = 56 - (pos & 7);
    r.next = (pos >> 3) + 7;
    return r;
}

// Tops the read-ahead up to read_ahead_bits or more without a branch: the eight bytes at next go
// behind the bits held and those that fit whole count.
inline void refill(Reader& r) {
    r.bits |= ring_word64(r.next) >> r.avail;
    r.next += (63 - r.avail) >> 3;
    r.avail |= 56;
}

inline void skip(Reader& r, int n) {
    r.bits <<= n;
    r.avail -= n;
}

inline int32_t field(uint32_t e, int low, int width) {
    return int32_t(e << (32 - low - width)) >> (32 - width);
}

// Takes the escape bits (with linbits, when the magnitude v is 15) and the sign bit
// (when v is not 0) of one value from the front of the read-ahead; returns the value.
// No branches, as the values are random.
template <bool escapes>
inline int32_t take_value(Reader& r, int32_t v, int linbits) {
    if constexpr (escapes) {
        int n = linbits & -int(v == 15);
        v += int32_t((r.bits >> 1) >> (63 - n));  // 0 for n = 0
        skip(r, n);
    }
    int s = v != 0;
    int32_t negative = -(int32_t(r.bits >> 63) & s);
    skip(r, s);
    return (v ^ negative) - negative;
}

// The magnitudes entry of a codeword longer than the lookup, through the cue row and
// the search.
[[gnu::noinline]] uint32_t long_magnitudes(int t, uint32_t w) {
    uint32_t e = tables[t][find_entry(tables[t], h_cue[t], w)];
    return lookup_magnitudes | ((e >> 8) & 31) | ((e >> 4) & 15) << 6 | (e & 15) << 10;
}

// Decodes one pair from table number t into out; the read-ahead holds all of its bits.
// Most entries give the signed values; the others the magnitudes, whose escape and
// sign bits follow.
template <bool escapes>
inline void decode_pair(Reader& r, const uint16_t* lookup, int shift, int t, int linbits, int32_t* out) {
    uint32_t e = lookup[r.bits >> shift];
    uint32_t total = e & 63;
    if (__builtin_expect(total - 1 < lookup_magnitudes - 1, 1)) {
        out[0] = field(e, 6, 5);
        out[1] = field(e, 11, 5);
        skip(r, int(total));
        return;
    }
    if (total == 0) e = long_magnitudes(t, uint32_t(r.bits >> 32));
    skip(r, int(e & 31));
    out[0] = take_value<escapes>(r, int32_t((e >> 6) & 15), linbits);
    out[1] = take_value<escapes>(r, int32_t((e >> 10) & 15), linbits);
}

// Pairs of lines i to end - 1 from table number t, group pairs per fetch.
template <bool escapes, int group>
void decode_pairs(Reader& r, int t, int32_t* out, int i, int end) {
    const uint16_t* lookup = t_lookup + t_lookup_start[t];
    const int shift = 64 - t_lookup_bits[t];
    const int linbits = t_linbits[t];
    for (; i + 2 * group <= end; i += 2 * group) {
        refill(r);
        for (int k = 0; k < 2 * group; k += 2) decode_pair<escapes>(r, lookup, shift, t, linbits, out + i + k);
    }
    for (; i < end; i += 2) {
        refill(r);
        decode_pair<escapes>(r, lookup, shift, t, linbits, out + i);
    }
}

// Pairs of lines i to end - 1 from table number t. Without escapes, two pairs per fetch
// (which every such table allows) are faster than four.
template <bool escapes>
void decode_region(Reader& r, int t, int32_t* out, int i, int end) {
    if constexpr (!escapes) {
        decode_pairs<false, 2>(r, t, out, i, end);
    } else {
        switch (t_pairs_per_fetch[t]) {
        case 4: return decode_pairs<true, 4>(r, t, out, i, end);
        case 2: return decode_pairs<true, 2>(r, t, out, i, end);
        default: return decode_pairs<true, 1>(r, t, out, i, end);
        }
    }
}

}  // namespace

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
        if (is_short_block(info, gr, ch) && info.mixed_block_flag[gr][ch] == 0)
            end[0] = 3 * (t_s[2] + 1);
        else
            end[0] = t_l[7] + 1;
        if (end[0] > bv2) end[0] = bv2;
        end[1] = bv2;
    }
    end[2] = bv2;

    int32_t* out = is[ch];
    const int32_t start = data;
    Reader r = reader_at(start);
    int i = 0;
    for (int reg = 0; reg < 3; reg++) {
        int t = info.table_select[gr][ch][reg];
        if (i >= end[reg]) continue;
        if (t == 0) {
            for (; i < end[reg]; i++) out[i] = 0;
        } else if (t_linbits[t] > 0) {
            decode_region<true>(r, t, out, i, end[reg]);
        } else {
            decode_region<false>(r, t, out, i, end[reg]);
        }
        i = end[reg];
    }

    const int32_t stop = start + info.part2_3_length[gr][ch] - scalefactor_bits;
    int t = 32 + info.count1table_select[gr][ch];
    const uint16_t* lookup = t_lookup + t_lookup_start[t];
    const int shift = 64 - t_lookup_bits[t];
    // A quadruple takes at most 10 bits, so one fetch serves four.
    int32_t left = stop - (8 * r.next - r.avail);  // bits up to the limit
    while (i < 576 && left > 0) {
        refill(r);
        for (int k = 0; k < 4 && i < 576 && left > 0; k++, i += 4) {
            uint32_t e = lookup[r.bits >> shift];
            out[i] = field(e, 8, 2);
            out[i + 1] = field(e, 10, 2);
            out[i + 2] = field(e, 12, 2);
            out[i + 3] = field(e, 14, 2);
            skip(r, int(e & 63));
            left -= int32_t(e & 63);
        }
    }
    // A last quadruple that runs past the limit is not part of this granule: its bits
    // are stuffing or the next granule's.
    if (left < 0 && i > end[2]) {
        i -= 4;
        out[i] = out[i + 1] = out[i + 2] = out[i + 3] = 0;
    }

    // Skips stuffing bits, or gives back those the last quadruple took past the limit.
    data = stop & 32767;

    non_zero[ch] = i < 576 ? i : 576;
    for (; i < 576; i++) out[i] = 0;
}
