// The Huffman decoder's direct lookups, built from the packed tables at compile time.
//
// Per table number, t_lookup holds 2^bits entries indexed by the next bits input bits.
// Pairs with escapes (bits: the longest codeword, at most lookup_max_bits): the
// magnitudes x in bits 9..6 and y in bits 13..10 of the codeword that starts the index,
// and in bits 5..0 the bits that the pair takes with its escape and sign bits, or 0 when
// the codeword is longer than the index. The escape and sign bits are then read without
// branches. Pairs without escapes (bits: the longest codeword with its two sign bits):
// the signed x in bits 10..6 and y in bits 15..11 and the bits they take in bits 5..0,
// or 0 when the codeword and its signs are longer than the index.
// Quadruples (bits: the longest codeword with its four sign bits): the signed values
// v, w, x, y in bits 9..8, 11..10, 13..12, 15..14 and the bits they take in bits 5..0.
// Numbers with the same code and linbits share a block; table number 0 takes no bits
// and has none.

#include "layer3/internal.h"

namespace {

struct Lookups {
    uint16_t entries[lookup_size];
    int32_t start[34];
    int32_t bits[34];
};

constexpr int table_size(int t) {
    // The all-ones codeword of row 15 sorts last.
    return h_cue[t][15] + 1;
}

// Fills the block of table number t; returns its index bits. Every code is complete,
// so each index either starts with a codeword of at most bits bits, whose range of
// indices it fills, or with the first bits of a longer one (entry 0).
constexpr int build_block(int t, uint16_t* block) {
    const uint32_t* table = tables[t];
    const bool quad = t >= 32;
    const bool signed_pair = !quad && t_linbits[t] == 0;
    int longest = 0;
    for (int i = 0; i < table_size(t); i++) {
        int len = int((table[i] >> 8) & 31);
        if (len > longest) longest = len;
    }
    int bits = longest + (quad ? 4 : signed_pair ? 2 : 0);
    if (bits > lookup_max_bits) bits = lookup_max_bits;

    for (int i = 0; i < table_size(t); i++) {
        uint32_t e = table[i];
        int len = int((e >> 8) & 31);
        if (len > bits) continue;
        uint32_t first = e >> (32 - bits);
        for (uint32_t u = first; u < first + (1u << (bits - len)); u++) {
            if (!quad && !signed_pair) {
                int x = int((e >> 4) & 15), y = int(e & 15);
                block[u] = uint16_t(pair_bits(len, x, y, t_linbits[t]) | x << 6 | y << 10);
                continue;
            }
            // The values with the sign bits that follow the codeword in the index: the
            // count1 codewords have at most six bits, so all four signs lie in it.
            const int count = quad ? 4 : 2, width = quad ? 2 : 5, low = quad ? 8 : 6;
            int next = bits - len;
            uint32_t fields = uint32_t(len);
            for (int j = 0; j < count; j++) {
                int32_t v = quad ? int32_t((e >> (7 - j)) & 1) : int32_t((e >> (4 - 4 * j)) & 15);
                if (v != 0) {
                    if (next == 0) {
                        fields = 0;  // a sign bit beyond the index
                        break;
                    }
                    fields++;
                    if ((u >> --next) & 1) v = -v;
                }
                fields |= (uint32_t(v) & ((1u << width) - 1)) << (low + width * j);
            }
            block[u] = uint16_t(fields);
        }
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

constexpr Lookups build_lookups() {
    Lookups lookups{};
    int32_t used = 0;
    for (int t = 1; t < 34; t++) {
        int owner = 1;
        while (owner < t && (t >= 32 || !same_code(owner, t) || t_linbits[owner] != t_linbits[t])) owner++;
        if (owner < t) {
            lookups.start[t] = lookups.start[owner];
            lookups.bits[t] = lookups.bits[owner];
            continue;
        }
        lookups.start[t] = used;
        lookups.bits[t] = build_block(t, lookups.entries + used);
        used += 1 << lookups.bits[t];
    }
    return lookups;
}

constexpr Lookups lookups = build_lookups();

static_assert(lookups.start[33] + (1 << lookups.bits[33]) == lookup_size, "lookup_size is the blocks' sum");

}  // namespace

const uint16_t (&t_lookup)[lookup_size] = lookups.entries;
const int32_t (&t_lookup_start)[34] = lookups.start;
const int32_t (&t_lookup_bits)[34] = lookups.bits;
