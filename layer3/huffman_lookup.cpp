// The Huffman decoder's direct lookups, built from the packed tables at compile time.
//
// Per table number, one block indexed by the next input bits, in one of two formats.
// Single pairs (t_lookup, 16-bit entries, 2^t_lookup_bits[t] of them): where the codeword
// that starts the index and its sign bits lie in the index and neither value takes escape
// bits, the signed x in bits 10..6 and y in bits 15..11 and the bits they take in bits
// 4..0; else, where the codeword lies in the index, lookup_magnitudes with the codeword's
// length in bits 4..0 and the magnitudes x in bits 9..6 and y in bits 13..10, whose escape
// and sign bits follow beyond the index; 0 where the codeword is longer than the index.
// Two pairs (t_pair_lookup, 32-bit entries, 2^pair_lookup_bits of them): where the first
// pair is signed values as above, the bits it takes in bits 9..6, its x and y in bits
// 15..11 and 20..16; where a second pair with its sign bits also lies in the index and
// takes no escape bits, bit 10 set and its x and y in bits 25..21 and 30..26 (else 0
// there); the bits of both or of the first alone in bits 4..0. The other entries are the
// magnitudes entries and zeros of single pairs.
// Quadruples (t_lookup): the signed values v, w, x, y in bits 9..8, 11..10, 13..12, 15..14
// and the bits they take in bits 5..0.
// Numbers with the same code share a block where all or none of them have linbits (the
// entries tell escapes apart, not their width); table number 0 takes no bits and has none.

#include "layer3/internal.h"

namespace {

struct Lookups {
    alignas(64) uint16_t entries[lookup_size];
    alignas(64) uint32_t pair_entries[pair_lookup_size];
    int32_t start[34];
    int32_t bits[34];
    int32_t pair_start[32];
    int32_t pair_bits[32];
    int32_t lookups_per_fetch[32];
    uint16_t long_entries[long_lookup_size];
    LongBlock long_blocks[long_block_count];
    int32_t long_used;
    int32_t long_count;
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

// The index bits of a single block of table number t: the longest codeword with its
// sign bits, at most lookup_max_bits.
constexpr int index_bits(int t) {
    const uint32_t* table = tables[t];
    int longest = 0;
    for (int i = 0; i < table_size(t); i++) {
        int len = int((table[i] >> 8) & 31);
        if (len > longest) longest = len;
    }
    int bits = longest + (t >= 32 ? 4 : 2);
    return bits > lookup_max_bits ? lookup_max_bits : bits;
}

// Adds the second-level block for the codewords of table number t longer than bits that
// start with the index u; returns the first-level entry that leads to it.
constexpr uint16_t add_long_block(Lookups& lookups, int t, int bits, uint32_t u) {
    const uint32_t* table = tables[t];
    int rest = 0;
    for (int i = 0; i < table_size(t); i++) {
        int len = int((table[i] >> 8) & 31);
        if (len > bits && (table[i] >> (32 - bits)) == u && len - bits > rest) rest = len - bits;
    }
    LongBlock& block = lookups.long_blocks[lookups.long_count];
    block = {lookups.long_used, bits, rest};
    uint16_t* entries = lookups.long_entries + lookups.long_used;
    for (int i = 0; i < table_size(t); i++) {
        uint32_t e = table[i];
        int len = int((e >> 8) & 31);
        if (len <= bits || (e >> (32 - bits)) != u) continue;
        uint32_t first = (e << bits) >> (32 - rest);
        for (uint32_t v = first; v < first + (1u << (bits + rest - len)); v++)
            entries[v] = uint16_t(lookup_magnitudes | len | ((e >> 4) & 15) << 6 | (e & 15) << 10);
    }
    lookups.long_used += 1 << rest;
    return uint16_t(lookups.long_count++ << 6);
}

// Fills the single block of table number t with an index of bits bits. Every code is
// complete, so each index either starts with a codeword of at most bits bits, whose
// range of indices it fills, or with the first bits of longer ones, whose second-level
// block it leads to (none for the count1 tables, whose index holds every codeword).
constexpr void fill_block(Lookups& lookups, int t, int bits, uint16_t* block) {
    const uint32_t* table = tables[t];
    const bool quad = t >= 32;
    for (uint32_t u = 0; u < (1u << bits); u++) block[u] = 0;
    for (int i = 0; i < table_size(t); i++) {
        uint32_t e = table[i];
        int len = int((e >> 8) & 31);
        if (len > bits) continue;
        uint32_t first = e >> (32 - bits);
        for (uint32_t u = first; u < first + (1u << (bits - len)); u++)
            block[u] = quad ? quad_entry(e, len, bits, u) : pair_entry(e, len, bits, u, t_linbits[t]);
    }
    for (uint32_t u = 0; u < (1u << bits); u++)
        if (block[u] == 0) block[u] = add_long_block(lookups, t, bits, u);
}

constexpr bool signed_pair(uint32_t e) { return (e & 31) != 0 && (e & lookup_magnitudes) == 0; }

// Fills the two-pair block of table number t: the single entries of an index of
// pair_lookup_bits bits, and after each signed pair the one that the bits behind it
// start, where it is signed and lies in the index too.
constexpr void fill_pair_block(Lookups& lookups, int t, uint32_t* block) {
    constexpr int bits = pair_lookup_bits;
    uint16_t single[1 << bits]{};
    fill_block(lookups, t, bits, single);
    for (uint32_t u = 0; u < (1u << bits); u++) {
        const uint32_t e = single[u];
        if (!signed_pair(e)) {
            block[u] = e;
            continue;
        }
        const uint32_t n = e & 31;
        const uint32_t values = (e >> 6) & 1023;
        block[u] = n | n << 6 | values << 11;
        const uint32_t second = n < bits ? single[(u << n) & ((1u << bits) - 1)] : 0;
        if (signed_pair(second) && (second & 31) <= bits - n)
            block[u] = (n + (second & 31)) | n << 6 | lookup_second_pair | values << 11 | ((second >> 6) & 1023) << 21;
    }
}

// Whether table number t decodes two pairs a lookup. Not the codes of tables 15, 16 and
// 24 (and the numbers that share them): more of their pairs take more than half the
// index, and an index shorter than lookup_max_bits sends more of them the long way.
constexpr bool two_pair_lookup(int t) { return t < 14; }

// Whether numbers a and b decode the same code. By the entries, not by their addresses:
// those of distinct tables do not compare in a constant expression under AddressSanitizer.
constexpr bool same_code(int a, int b) {
    if (table_size(a) != table_size(b)) return false;
    for (int i = 0; i < table_size(a); i++)
        if (tables[a][i] != tables[b][i]) return false;
    return true;
}

// Lookups of table number t that one fetch serves: 4, 2 or 1, as many as the read-ahead
// holds when each takes the most bits a lookup of t can take (a pair with its escapes, or
// a whole index of two pairs) and the lookup of the next follows (the fetch comes after
// the first lookup); 0 when not even one fits.
constexpr int lookups_per_fetch(int t, int bits, bool two_pairs) {
    int most = two_pairs ? bits : 0;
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
    int32_t used = 0, pairs_used = 0;
    for (int t = 1; t < 34; t++) {
        const bool two_pairs = two_pair_lookup(t);
        int owner = 1;
        while (owner < t && (t >= 32 || !same_code(owner, t) || (t_linbits[owner] > 0) != (t_linbits[t] > 0))) owner++;
        if (owner < t) {
            lookups.start[t] = lookups.start[owner];
            lookups.bits[t] = lookups.bits[owner];
            if (t < 32) {
                lookups.pair_start[t] = lookups.pair_start[owner];
                lookups.pair_bits[t] = lookups.pair_bits[owner];
            }
        } else if (two_pairs) {
            lookups.pair_start[t] = pairs_used;
            lookups.pair_bits[t] = pair_lookup_bits;
            fill_pair_block(lookups, t, lookups.pair_entries + pairs_used);
            pairs_used += 1 << pair_lookup_bits;
        } else {
            lookups.start[t] = used;
            lookups.bits[t] = index_bits(t);
            fill_block(lookups, t, lookups.bits[t], lookups.entries + used);
            used += 1 << lookups.bits[t];
        }
        if (t < 32)
            lookups.lookups_per_fetch[t] =
                lookups_per_fetch(t, two_pairs ? pair_lookup_bits : lookups.bits[t], two_pairs);
    }
    return lookups;
}

constexpr Lookups lookups = build_lookups();

static_assert(lookups.start[33] + (1 << lookups.bits[33]) == lookup_size, "lookup_size is the single blocks' sum");
static_assert(lookups.pair_start[13] + (1 << pair_lookup_bits) == pair_lookup_size,
              "pair_lookup_size is the two-pair blocks' sum");
constexpr bool every_lookup_fits() {
    for (int t = 1; t < 32; t++)
        if (lookups.lookups_per_fetch[t] == 0) return false;
    return true;
}

static_assert(lookups.long_used == long_lookup_size, "long_lookup_size is the second-level blocks' sum");
static_assert(lookups.long_count == long_block_count, "long_block_count is the second-level blocks' number");
static_assert(long_block_count <= 1024, "a first-level entry's bits 15..6 number its second-level block");

static_assert(every_lookup_fits(), "one fetch serves a lookup of every table");
static_assert(5 * lookups.bits[32] <= read_ahead_bits && 5 * lookups.bits[33] <= read_ahead_bits,
              "the decoder takes four quadruples and the next lookup per fetch");

}  // namespace

const uint16_t (&t_lookup)[lookup_size] = lookups.entries;
const int32_t (&t_lookup_start)[34] = lookups.start;
const int32_t (&t_lookup_bits)[34] = lookups.bits;
const uint32_t (&t_pair_lookup)[pair_lookup_size] = lookups.pair_entries;
const int32_t (&t_pair_lookup_start)[32] = lookups.pair_start;
const int32_t (&t_pair_lookup_bits)[32] = lookups.pair_bits;
const int32_t (&t_lookups_per_fetch)[32] = lookups.lookups_per_fetch;
const uint16_t (&t_long_lookup)[long_lookup_size] = lookups.long_entries;
const LongBlock (&t_long_blocks)[long_block_count] = lookups.long_blocks;
