// Layer III Huffman decoding of one granule and channel into is: the big-values pairs
// in up to three regions with their escape bits, then the count1 quadruples. A direct
// lookup on the next few input bits decodes short codewords together with their sign
// bits; longer codewords are found through the cue row and a short search.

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

// ---- Direct lookup ---------------------------------------------------------------
//
// Per packed table, t_lookup holds 2^bits entries indexed by the next bits input bits
// (bits: the longest codeword with all its sign bits, at most lookup_max_bits). An entry
// whose codeword and sign bits all lie within them is complete: the signed values and the
// bits they take (pairs: y in bits 4..0, x in 9..5; quadruples: y, x, w, v in bits 1..0,
// 3..2, 5..4, 7..6; two's complement). Otherwise it is open: the packed entry's fields in
// bits 7..0 and the codeword's length, escape or sign bits to follow; or it marks a
// codeword longer than the lookup.

namespace {

constexpr int lookup_max_bits = 10;
constexpr uint32_t lookup_open = 1u << 14;  // magnitudes: escape and sign bits follow
constexpr uint32_t lookup_long = 1u << 15;  // codeword longer than the lookup: search
constexpr uint32_t lookup_slow = lookup_open | lookup_long;

// Room for a block per table number, though the numbers that share a packed table share one.
uint16_t t_lookup[34 << lookup_max_bits];
int32_t t_lookup_start[34];
int32_t t_lookup_bits[34];

// Fills the lookup of table number t at block from the packed table through find_entry.
int build_lookup_table(int t, uint16_t* block) {
    const uint32_t* table = tables[t];
    const uint8_t* cue = h_cue[t];
    bool quad = t >= 32;
    bool escapes = !quad && t_linbits[t] > 0;

    // The all-ones codeword of row 15 sorts last.
    int longest = 0;
    for (int i = 0; i <= cue[15]; i++) {
        int len = int((table[i] >> 8) & 31);
        if (len > longest) longest = len;
    }
    int bits = longest + (quad ? 4 : 2);
    if (bits > lookup_max_bits) bits = lookup_max_bits;

    for (uint32_t u = 0; u < (1u << bits); u++) {
        uint32_t e = table[find_entry(table, cue, u << (32 - bits))];
        int len = int((e >> 8) & 31);
        if (len > bits) {
            block[u] = uint16_t(lookup_long);
            continue;
        }
        int count = quad ? 4 : 2;
        int32_t v[4];
        int n = len;
        for (int j = 0; j < count; j++) {
            v[j] = quad ? int32_t((e >> (7 - j)) & 1) : int32_t((e >> (4 - 4 * j)) & 15);
            if (v[j] != 0) n++;
        }
        if (n > bits || (escapes && (v[0] == 15 || v[1] == 15))) {
            block[u] = uint16_t((e & 255) | uint32_t(len) << 10 | lookup_open);
            continue;
        }
        int next = bits - len;  // the sign bits follow the codeword in the index
        uint32_t fields = 0;
        for (int j = 0; j < count; j++) {
            if (v[j] != 0 && ((u >> --next) & 1)) v[j] = -v[j];
            fields |= quad ? (uint32_t(v[j]) & 3) << (6 - 2 * j) : (uint32_t(v[j]) & 31) << (5 - 5 * j);
        }
        block[u] = uint16_t(fields | uint32_t(n) << 10);
    }
    return bits;
}

bool build_lookup() {
    int32_t used = 0;
    for (int t = 0; t < 34; t++) {
        int owner = 0;
        while (owner < t && tables[owner] != tables[t]) owner++;
        if (owner < t) {
            t_lookup_start[t] = t_lookup_start[owner];
            t_lookup_bits[t] = t_lookup_bits[owner];
            continue;
        }
        t_lookup_start[t] = used;
        t_lookup_bits[t] = build_lookup_table(t, t_lookup + used);
        used += 1 << t_lookup_bits[t];
    }
    return true;
}

// ---- Reading ahead -----------------------------------------------------------------

// The ring read ahead into 64 bits: the next avail input bits left-aligned in bits
// (below them some of the following bits, or zeros). next is the byte of the following
// fetch; fetched counts the bits fetched since the start, so that fetched - avail is the
// number taken.
struct Reader {
    uint64_t bits;
    int32_t avail;
    int32_t next;
    int32_t fetched;
};

inline Reader reader_at(int32_t pos) {
    Reader r;
    r.avail = 32 - (pos & 7);
    r.bits = uint64_t(ring_window(pos)) << 32;
    r.next = ((pos >> 3) + 4) & (ring_size - 1);
    r.fetched = r.avail;
    return r;
}

// Tops the read-ahead up without a branch: the four bytes at next go behind the bits
// held and those that fit whole count, so that at least 32 bits are held after it (56 if
// 32 were). A byte that does not fit whole comes again with the next fetch; the guard
// bytes let a fetch start anywhere in the ring.
inline void refill(Reader& r) {
    int n = (63 - r.avail) >> 3;
    if (n > 4) n = 4;
    r.bits |= (uint64_t(ring_window(r.next << 3)) << 32) >> r.avail;
    r.next = (r.next + n) & (ring_size - 1);
    r.avail += 8 * n;
    r.fetched += 8 * n;
}

inline void skip(Reader& r, int n) {
    r.bits <<= n;
    r.avail -= n;
}

// Next n (1 to 32) bits.
inline uint32_t take(Reader& r, int n) {
    uint32_t value = uint32_t(r.bits >> (64 - n));
    skip(r, n);
    return value;
}

inline int32_t field(uint32_t e, int low, int width) {
    return int32_t(e << (32 - low - width)) >> (32 - width);
}

// One value of a pair after its codeword: escape bits for 15 when the table has them,
// then the sign bit of a non-zero value; without branches, as the values are random.
// Takes at most 14 bits.
inline int32_t big_value(Reader& r, int32_t v, int linbits) {
    int n = v == 15 ? linbits : 0;
    v += int32_t((r.bits >> 1) >> (63 - n));  // 0 for n = 0
    skip(r, n);
    int32_t s = v != 0;
    int32_t negative = int32_t(r.bits >> 63) & s;
    skip(r, s);
    return (v ^ -negative) + negative;
}

// Steps over a codeword that the lookup leaves open and returns its packed entry's
// fields, found by the search for a long one; the read-ahead holds at least 32 bits.
inline uint32_t open_codeword(Reader& r, uint32_t e, const uint32_t* table, const uint8_t* cue) {
    if (e & lookup_long) {
        uint32_t entry = table[find_entry(table, cue, uint32_t(r.bits >> 32))];
        skip(r, int((entry >> 8) & 31));
        return entry & 255;
    }
    skip(r, int((e >> 10) & 15));
    return e & 255;
}

}  // namespace

void decode_huffman_data(const SideInfo& info, int gr, int ch, int scalefactor_bits) {
    static const bool lookup_ready = build_lookup();
    (void)lookup_ready;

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
    Reader r = reader_at(start);
    int i = 0;
    for (int reg = 0; reg < 3; reg++) {
        int t = info.table_select[gr][ch][reg];
        if (t == 0) {
            for (; i < end[reg]; i++) out[i] = 0;
            continue;
        }
        const uint16_t* lookup = t_lookup + t_lookup_start[t];
        const int shift = 64 - t_lookup_bits[t];
        const int linbits = t_linbits[t];
        while (i < end[reg]) {
            refill(r);
            uint32_t e = lookup[r.bits >> shift];
            if (e & lookup_slow) {
                // A codeword of at most 17 bits when there are escapes leaves room for the
                // first value's bits.
                uint32_t xy = open_codeword(r, e, tables[t], h_cue[t]);
                out[i] = big_value(r, int32_t(xy >> 4), linbits);
                if (linbits > 0) refill(r);
                out[i + 1] = big_value(r, int32_t(xy & 15), linbits);
            } else {
                out[i] = field(e, 5, 5);
                out[i + 1] = field(e, 0, 5);
                skip(r, int((e >> 10) & 15));
            }
            i += 2;
        }
    }

    // The last quadruple may run past the limit; data goes back to it below.
    int limit = info.part2_3_length[gr][ch] - scalefactor_bits;
    int t = 32 + info.count1table_select[gr][ch];
    const uint16_t* lookup = t_lookup + t_lookup_start[t];
    const int shift = 64 - t_lookup_bits[t];
    while (i < 576 && r.fetched - r.avail < limit) {
        refill(r);
        uint32_t e = lookup[r.bits >> shift];
        if (e & lookup_slow) {
            uint32_t vwxy = open_codeword(r, e, tables[t], h_cue[t]);
            for (int j = 0; j < 4; j++) {
                int32_t v = int32_t((vwxy >> (7 - j)) & 1);
                out[i + j] = v != 0 && take(r, 1) ? -1 : v;
            }
        } else {
            out[i] = field(e, 6, 2);
            out[i + 1] = field(e, 4, 2);
            out[i + 2] = field(e, 2, 2);
            out[i + 3] = field(e, 0, 2);
            skip(r, int((e >> 10) & 15));
        }
        i += 4;
    }

    // Skips stuffing bits, or gives back those the last quadruple took past the limit.
    data = (start + limit) & 32767;

    non_zero[ch] = i < 576 ? i : 576;
    for (; i < 576; i++) out[i] = 0;
}
