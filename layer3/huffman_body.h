// The Huffman decoder's body, included once per instruction-set level by
// huffman.cpp inside a namespace and, for the x86 levels, inside a region built
// for that level: the read-ahead, the pairs of the big-values regions with their
// escape and sign bits, and the count1 quadruples. Every level decodes the same
// values from the same bits. No include guard: meant to be included several times.

// ---- Reading ahead -----------------------------------------------------------------

// The ring read ahead into 64 bits: the next held() input bits left-aligned in bits, the
// following ones below them (or zeros). They end at byte next (counted from the start of
// the ring, not wrapped), so 8 * next - held() is the bit position of the reader. The bits
// held are the low six of avail; skip leaves what it likes above them.
struct Reader {
    uint64_t bits;
    uint32_t avail;
    int32_t next;

    int32_t held() const { return int32_t(avail & 63); }
};

inline Reader reader_at(int32_t pos) {
    Reader r;
    r.bits = ring_bits64(uint32_t(pos));
    r.avail = uint32_t(56 - (pos & 7));
    r.next = (pos >> 3) + 7;
    return r;
}

// Tops the read-ahead up to read_ahead_bits or more without a branch: the eight bytes at next go
// behind the bits held and those that fit whole count.
inline void refill(Reader& r) {
    const int32_t held = r.held();
    r.bits |= ring_word64(r.next) >> held;
    r.next += (63 - held) >> 3;
    r.avail = uint32_t(held | 56);
}

// Drops the first n & 63 bits. A lookup entry's bits to skip lie in its low six: the
// entry is the count, as it is for a 64-bit shift, and no masking delays the next lookup.
inline void skip(Reader& r, uint64_t n) {
    r.bits <<= n & 63;
    r.avail -= uint32_t(n);
}

// A lookup block's address, which the compiler does not take apart: it would add the
// block's start to each index, one more step between two lookups.
template <typename Entry>
inline const Entry* lookup_block(const Entry* entries, int start) {
    const Entry* block = entries + start;
    asm("" : "+r"(block));
    return block;
}

inline int32_t field(uint32_t e, int low, int width) {
    return int32_t(e << (32 - low - width)) >> (32 - width);
}

// A value from its magnitude v and the bits q that follow its codeword's share: the
// escape in all but the last, the sign in the last (none when v is 0, and q is 0).
inline int32_t escaped_value(uint64_t q, int32_t v) {
    const int32_t sum = int32_t(q) + 2 * v;  // 2 |value| + sign
    const int32_t negative = -(sum & 1);
    return ((sum >> 1) ^ negative) - negative;
}

// The magnitudes entry of a codeword longer than the index, from the second-level block
// that the first-level entry e names.
inline uint32_t long_magnitudes(uint32_t e, uint64_t bits) {
    const LongBlock& block = t_long_blocks[(e >> 6) & 1023];
    return t_long_lookup[block.start + ((bits << block.index_bits) >> (64 - block.rest))];
}

// A pair whose lookup entry e holds its magnitudes, or, with no bits, leads to those of
// a codeword longer than the index: the codeword, then each value's escape and sign bits.
// Their widths come from the entry alone, so the read-ahead is skipped once for the whole
// pair, and no branch depends on the values, which are random.
template <bool escapes>
inline void decode_magnitudes(Reader& r, uint32_t e, int linbits, int32_t* out) {
    const uint32_t m = (e & 31) == 0 ? long_magnitudes(e, r.bits) : e;
    const int32_t x = int32_t((m >> 6) & 15), y = int32_t((m >> 10) & 15);
    int nx = x != 0, ny = y != 0;
    if constexpr (escapes) {
        nx += x == 15 ? linbits : 0;
        ny += y == 15 ? linbits : 0;
    }
    const int n = int(m & 31) + nx + ny;  // 1 to 47
    const uint64_t taken = (r.bits >> 1) >> (63 - n);
    skip(r, uint32_t(n));
    out[0] = escaped_value((taken >> ny) & ((uint64_t(1) << nx) - 1), x);
    out[1] = escaped_value(taken & ((uint64_t(1) << ny) - 1), y);
}

// Signed values take 1 to 31 bits: bit 5 clear, below it not all zeros.
inline bool signed_entry(uint32_t e) { return ((e - 1) & lookup_magnitudes) == 0; }

// Decodes one pair from table number t's single block into out. With refills, the
// read-ahead is topped up between the lookup and the skip, where it does not delay the
// next lookup: the lookup needs only the index bits, the rest of the pair needs the refill.
template <bool escapes, bool refills>
inline void decode_pair(Reader& r, const uint16_t* lookup, int shift, int linbits, int32_t* out) {
    const uint32_t e = lookup[r.bits >> shift];
    if constexpr (refills) refill(r);
    if (__builtin_expect(signed_entry(e), 1)) {
        out[0] = field(e, 6, 5);
        out[1] = field(e, 11, 5);
        skip(r, e);
        return;
    }
    decode_magnitudes<escapes>(r, e, linbits, out);
}

// Pairs of lines i to end - 1 from table number t's single block, group pairs per
// fetch: the fetch after the first pair's lookup serves the group and the next group's
// first lookup.
template <bool escapes, int group>
void decode_pairs(Reader& r, int t, int32_t* out, int i, int end) {
    const uint16_t* lookup = lookup_block(t_lookup, t_lookup_start[t]);
    const int shift = 64 - t_lookup_bits[t];
    const int linbits = t_linbits[t];
    refill(r);
    for (; i + 2 * group <= end; i += 2 * group) {
        decode_pair<escapes, true>(r, lookup, shift, linbits, out + i);
        for (int k = 2; k < 2 * group; k += 2) decode_pair<escapes, false>(r, lookup, shift, linbits, out + i + k);
    }
    for (; i < end; i += 2) decode_pair<escapes, true>(r, lookup, shift, linbits, out + i);
}

// One lookup of table number t's two-pair block into out, refilled as decode_pair is;
// returns the lines decoded, 2 or 4. The four values are stored either way: the caller
// leaves room for two pairs, and a single pair's next lookup overwrites the other two.
template <bool refills>
inline int decode_two_pairs(Reader& r, const uint32_t* lookup, int shift, int32_t* out) {
    const uint32_t e = lookup[r.bits >> shift];
    if constexpr (refills) refill(r);
    if (__builtin_expect(signed_entry(e), 1)) {
        out[0] = field(e, 11, 5);
        out[1] = field(e, 16, 5);
        out[2] = field(e, 21, 5);
        out[3] = field(e, 26, 5);
        skip(r, e);
        return 2 + int((e & lookup_second_pair) >> 9);
    }
    decode_magnitudes<false>(r, e, 0, out);
    return 2;
}

// Pairs of lines i to end - 1 from table number t's two-pair block (its codes have no
// escapes), two lookups per fetch; the last pair alone where one is left, with the bits
// of its first pair only.
void decode_pairs_by_two(Reader& r, int t, int32_t* out, int i, int end) {
    const uint32_t* lookup = lookup_block(t_pair_lookup, t_pair_lookup_start[t]);
    const int shift = 64 - pair_lookup_bits;
    refill(r);
    while (i + 2 < end) {
        i += decode_two_pairs<true>(r, lookup, shift, out + i);
        if (i + 2 < end) i += decode_two_pairs<false>(r, lookup, shift, out + i);
    }
    if (i < end) {
        const uint32_t e = lookup[r.bits >> shift];
        refill(r);
        if (signed_entry(e)) {
            out[i] = field(e, 11, 5);
            out[i + 1] = field(e, 16, 5);
            skip(r, (e >> 6) & 15);
        } else {
            decode_magnitudes<false>(r, e, 0, out + i);
        }
    }
}

// Pairs of lines i to end - 1 from table number t. Without escapes, two lookups per
// fetch (which every such table allows) are faster than four.
template <bool escapes>
void decode_region(Reader& r, int t, int32_t* out, int i, int end) {
    if constexpr (!escapes) {
        if (t_pair_lookup_bits[t] > 0) return decode_pairs_by_two(r, t, out, i, end);
        decode_pairs<false, 2>(r, t, out, i, end);
    } else {
        if (t_lookups_per_fetch[t] >= 2) return decode_pairs<true, 2>(r, t, out, i, end);
        decode_pairs<true, 1>(r, t, out, i, end);
    }
}

// One count1 quadruple into out, its bits taken off left; refilled as decode_pair does.
template <bool refills>
inline void decode_quadruple(Reader& r, const uint16_t* lookup, int shift, int32_t* out, int32_t& left) {
    const uint32_t e = lookup[r.bits >> shift];
    if constexpr (refills) refill(r);
    out[0] = field(e, 8, 2);
    out[1] = field(e, 10, 2);
    out[2] = field(e, 12, 2);
    out[3] = field(e, 14, 2);
    skip(r, e);
    left -= int32_t(e & 63);
}

// The granule decoder of this level: decode_huffman_data.
void decode_granule(const SideInfo& info, int gr, int ch, int scalefactor_bits) {
    int end[3];
    region_ends(info, gr, ch, end);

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
    const uint16_t* lookup = lookup_block(t_lookup, t_lookup_start[t]);
    const int shift = 64 - t_lookup_bits[t];
    // A quadruple takes at most 10 bits, so one fetch serves four and the next lookup.
    int32_t left = stop - (8 * r.next - r.held());  // bits up to the limit
    refill(r);
    while (i < 576 && left > 0) {
        decode_quadruple<true>(r, lookup, shift, out + i, left);
        i += 4;
        for (int k = 1; k < 4 && i < 576 && left > 0; k++, i += 4) decode_quadruple<false>(r, lookup, shift, out + i, left);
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
