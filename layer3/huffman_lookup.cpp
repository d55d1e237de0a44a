// The Huffman decoder's direct lookups, built from the packed tables at compile time.
//
// Per table number, t_lookup holds 2^bits entries indexed by the next bits input bits.
// Pairs: where the codeword that starts the index and its sign bits lie in the index
// and neither value takes escape bits, the signed x in bits 10..6 and y in bits 15..11
// and the bits they take in bits 4..0; else, where the codeword lies in the index,
// lookup_magnitudes with the codeword's length in bits 4..0 and the magnitudes x in bits
// 9..6 and y in bits 13..10, whose escape and sign bits follow beyond the index; 0 where
// the codeword is longer than the index.
// Quadruples: the signed values v, w, x, y in bits 9..8, 11..10, 13..12, 15..14 and the
// bits they take in bits 5..0.
// Numbers with the same code share a block where all or none of them have linbits (the
// entries tell escapes apart, not their width); table number 0 takes no bits and has none.

#include "layer3/internal.h"

namespace {

struct Lookups {
    uint16_t entries[lookup_size];
    int32_t start[34];
    int32_t bits[34];
    int32_t pairs_per_fetch[32];
};

constexpr int table_size(int t) {
    // The all-ones codeword of row 15 sorts last.
    return h_cue[t][15] + 1;
}

// The entry of a pair table for the index u of bits bits that starts with the codeword
// of table entry e (length len): signed values when neither needs escape bits and both
// sign bits lie in the index, else the magnitudes.
constexpr uint16_t pair_entry(uint32_t e, int len, int bits, uint32_t u, int linbits) {
    int32_t v[2] = {int32_t((e >> 4) & 15), int32_t(e & 15)};
    bool escape = linbits > 0 && (v[0] == 15 || v[1] == 15);
    int total = len + (v[0] != 0) + (v[1] != 0);
    if (escape || total > bits) return uint16_t(lookup_magnitudes | len | v[0] << 6 | v[1] << 10);
    int next = bits - len;
    uint32_t fields = uint32_t(total);
    for (int j = 0; j < 2; j++) {
        if (v[j] != 0 && ((u >> --next) & 1)) v[j] = -v[j];
        fields |= (uint32_t(v[j]) & 31) << (6 + 5 * j);
    }
    return uint16_t(fields);
}

// The entry of a count1 table: its codewords have at most six bits, so all four sign
// bits lie in the index.
constexpr uint16_t quad_entry(uint32_t e, int len, int bits, uint32_t u) {
    int next = bits - len;
    uint32_t fields = uint32_t(len);
    for (int j = 0; j < 4; j++) {
        int32_t v = int32_t((e >> (7 - j)) & 1);
        if (v != 0) {
            fields++;
            if ((u >> --next) & 1) v = -v;
        }
        fields |= (uint32_t(v) & 3) << (8 + 2 * j);
    }
    return uint16_t(fields);
}

// Fills the block of table number t; returns its index bits: the longest codeword with
// its sign bits, at most lookup_max_bits. Every code is complete, so each index either
// starts with a codeword of at most bits bits, whose range of indices it fills, or with
// the first bits of a longer one (entry 0).
constexpr int build_block(int t, uint16_t* block) {
    const uint32_t* table = tables[t];
    const bool quad = t >= 32;
    int longest = 0;
    for (int i = 0; i < table_size(t); i++) {
        int len = int((table[i] >> 8) & 31);
        if (len > longest) longest = len;
    }
    int bits = longest + (quad ? 4 : 2);
    if (bits > lookup_max_bits) bits = lookup_max_bits;

    for (int i = 0; i < table_size(t); i++) {
        uint32_t e = table[i];
        int len = int((e >> 8) & 31);
        if (len > bits) continue;
        uint32_t first = e >> (32 - bits);
        for (uint32_t u = first; u < first + (1u << (bits - len)); u++)
            block[u] = quad ? quad_entry(e, len, bits, u) : pair_entry(e, len, bits, u, t_linbits[t]);
    }
    return bits;
}

// Whether numbers a and b decode the same code. By the entries, not by their addresses:
// those of distinct tables do not compare in a constant expression under AddressSanitizer.
constexpr bool same_code(int a, int b) {
    if (table_size(a) != table_size(b)) return false;
    for (int i = 0; i < table_size(a); i++)
        if (tables[a][i] != tables[b][i]) return false;
    return true;
}

// Pairs of table number t that one fetch serves: 4, 2 or 1, as many as the read-ahead
// holds when each takes the most bits a pair of t can take and the lookup of the next
// pair follows (the fetch comes after the first pair's lookup); 0 when not even one fits.
constexpr int pairs_per_fetch(int t, int bits) {
    int most = 0;
    for (int i = 0; i < table_size(t); i++) {
        uint32_t e = tables[t][i];
        int x = int((e >> 4) & 15), y = int(e & 15), n = int((e >> 8) & 31);
        n += (x != 0) + (y != 0) + (x == 15 ? t_linbits[t] : 0) + (y == 15 ? t_linbits[t] : 0);
        if (n > most) most = n;
    }
    for (int k : {4, 2, 1})
        if (k * most + bits <= read_ahead_bits) return k;
    return 0;
}

constexpr Lookups build_lookups() {
    Lookups lookups{};
    int32_t used = 0;
    for (int t = 1; t < 34; t++) {
        int owner = 1;
        while (owner < t && (t >= 32 || !same_code(owner, t) || (t_linbits[owner] > 0) != (t_linbits[t] > 0))) owner++;
        if (owner < t) {
            lookups.start[t] = lookups.start[owner];
            lookups.bits[t] = lookups.bits[owner];
        } else {
            lookups.start[t] = used;
            lookups.bits[t] = build_block(t, lookups.entries + used);
            used += 1 << lookups.bits[t];
        }
        if (t < 32) lookups.pairs_per_fetch[t] = pairs_per_fetch(t, lookups.bits[t]);
    }
    return lookups;
}

constexpr Lookups lookups = build_lookups();

static_assert(lookups.start[33] + (1 << lookups.bits[33]) == lookup_size, "lookup_size is the blocks' sum");
constexpr bool every_pair_fits() {
    for (int t = 1; t < 32; t++)
        if (lookups.pairs_per_fetch[t] == 0) return false;
    return true;
}

static_assert(every_pair_fits(), "one fetch serves a pair of every table");
static_assert(5 * lookups.bits[32] <= read_ahead_bits && 5 * lookups.bits[33] <= read_ahead_bits,
              "the decoder takes four quadruples and the next lookup per fetch");

}  // namespace

const uint16_t (&t_lookup)[lookup_size] = lookups.entries;
const int32_t (&t_lookup_start)[34] = lookups.start;
const int32_t (&t_lookup_bits)[34] = lookups.bits;
const int32_t (&t_pairs_per_fetch)[32] = lookups.pairs_per_fetch;
