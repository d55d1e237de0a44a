// Tests of the packed Huffman code tables and their cue rows, and of decoding one
// granule's spectrum from bits written into the main-data ring.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/bit_writer.h"
#include "layer3/internal.h"

namespace {

// Entries of the packed table behind each table number.
int table_size(int t) {
    static const int sizes[34] = {1,   4,   9,   9,   16,  16,  16,  36,  36,  36,  64,  64,
                                  64,  256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                                  256, 256, 256, 256, 256, 256, 256, 256, 16,  16};
    return sizes[t];
}

uint32_t entry_len(uint32_t e) { return (e >> 8) & 31; }
uint32_t codeword(uint32_t e) { return entry_len(e) ? e >> (32 - entry_len(e)) : 0; }
bool is_prefix(uint32_t e, uint32_t word) {
    return entry_len(e) == 0 || (word ^ e) >> (32 - entry_len(e)) == 0;
}

// The table numbers that own a packed table; the others share one of these.
const int distinct_tables[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24, 32, 33};

TEST(HuffmanTables, EveryTableIsASortedCompletePrefixCode) {
    for (int t : distinct_tables) {
        SCOPED_TRACE(t);
        const uint32_t* h = tables[t];
        int n = table_size(t);
        uint64_t kraft = 0;  // in units of 2^-19
        std::vector<bool> seen(256);
        for (int i = 0; i < n; i++) {
            uint32_t e = h[i];
            uint32_t len = entry_len(e);
            ASSERT_LE(len, 19u);
            ASSERT_TRUE(len > 0 || t == 0);
            EXPECT_EQ(e & ((0xFFFFFFFFu >> len) & ~0x1FFFu), 0u) << "bits between codeword and length";
            kraft += uint64_t(1) << (19 - len);
            if (t >= 32) { EXPECT_EQ(e & 15, 0u); }
            EXPECT_FALSE(seen[e & 255]) << "values appear once";
            seen[e & 255] = true;
            if (i > 0) {
                EXPECT_LT(h[i - 1], e);
                // Sorted left-aligned codewords: a prefix would sit right before its extension.
                EXPECT_FALSE(is_prefix(h[i - 1], e & ~0x1FFFu)) << std::hex << h[i - 1] << " " << e;
            }
        }
        EXPECT_EQ(kraft, uint64_t(1) << 19);
        if (t < 32) {
            // Pairs of every x, y below the table's size, x in bits 7..4 and y in 3..0.
            int xlen = 1;
            while (xlen * xlen < n) xlen++;
            for (int x = 0; x < 16; x++)
                for (int y = 0; y < 16; y++) EXPECT_EQ(seen[x * 16 + y], x < xlen && y < xlen);
        }
    }
}

TEST(HuffmanTables, NumbersShareTablesAndLinbits) {
    for (int t = 0; t < 34; t++) {
        int owner = t == 4 ? 5 : t == 14 ? 15 : t >= 16 && t < 24 ? 16 : t >= 24 && t < 32 ? 24 : t;
        EXPECT_EQ(tables[t], tables[owner]) << t;
        for (int k = 0; k < 16; k++) EXPECT_EQ(h_cue[t][k], h_cue[owner][k]) << t << " " << k;
        if (t < 16) { EXPECT_EQ(t_linbits[t], 0) << t; }
    }
    EXPECT_EQ(tables[0][0], 0u);
    EXPECT_EQ(t_linbits[23], 13);
    EXPECT_EQ(t_linbits[31], 13);
}

TEST(HuffmanTables, CueRowsPointAtTheEntryForFourBitsAndZeros) {
    for (int t = 0; t < 34; t++) {
        SCOPED_TRACE(t);
        for (uint32_t k = 0; k < 16; k++) {
            int c = h_cue[t][k];
            ASSERT_LT(c, table_size(t));
            EXPECT_TRUE(is_prefix(tables[t][c], k << 28)) << k;
            if (k > 0) { EXPECT_LE(h_cue[t][k - 1], c); }
        }
        // Row 15 alone decodes everything that starts with 1111.
        uint32_t last = tables[t][h_cue[t][15]];
        EXPECT_LE(entry_len(last), 4u);
        EXPECT_EQ(codeword(last), (1u << entry_len(last)) - 1);
    }
}

TEST(HuffmanTables, TableOneAndItsCueRow) {
    const uint32_t h1[4] = {0x00000311, 0x20000301, 0x40000210, 0x80000100};
    const uint8_t row1[16] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    for (int i = 0; i < 4; i++) EXPECT_EQ(tables[1][i], h1[i]);
    for (int k = 0; k < 16; k++) EXPECT_EQ(h_cue[1][k], row1[k]);
}

TEST(HuffmanTables, MatchTheCodeTablesFile) {
    std::ifstream file(SONAPLAY_SHARED_DIR "/tables/huffman.txt");
    if (!file) GTEST_SKIP() << "no " SONAPLAY_SHARED_DIR "/tables/huffman.txt";
    std::map<int, std::vector<uint32_t>> expected;
    std::map<int, int> linbits;
    std::map<int, int> same;
    int current = -1;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word) || word[0] == '#') continue;
        if (word == "table") {
            std::string xlen, linbits_word;
            int x, l;
            in >> current >> xlen >> x >> linbits_word >> l;
            linbits[current] = l;
        } else if (word == "same") {
            int t, owner, l;
            std::string as, linbits_word;
            in >> t >> as >> owner >> linbits_word >> l;
            same[t] = owner;
            linbits[t] = l;
        } else if (word == "count1") {
            in >> word;
            current = word == "A" ? 32 : 33;
        } else {
            std::vector<std::string> f{word};
            while (in >> word) f.push_back(word);
            const std::string& bits = f.back();
            uint32_t fields = 0;
            if (current < 32)
                fields = std::stoul(f[0]) << 4 | std::stoul(f[1]);
            else
                for (int j = 0; j < 4; j++) fields |= std::stoul(f[j]) << (7 - j);
            ASSERT_EQ(std::stoul(f[f.size() - 2]), bits.size());
            uint32_t e = std::stoul(bits, nullptr, 2) << (32 - bits.size()) | bits.size() << 8 | fields;
            expected[current].push_back(e);
        }
    }
    expected[0] = {0};
    expected[4] = expected[5];
    expected[14] = expected[15];
    for (auto [t, owner] : same) expected[t] = expected[owner];
    ASSERT_EQ(expected.size(), 34u);
    for (auto& [t, entries] : expected) {
        SCOPED_TRACE(t);
        std::sort(entries.begin(), entries.end());
        ASSERT_EQ(int(entries.size()), table_size(t));
        for (size_t i = 0; i < entries.size(); i++) EXPECT_EQ(tables[t][i], entries[i]) << i;
        if (t < 32) { EXPECT_EQ(t_linbits[t], linbits.count(t) ? linbits[t] : 0); }
    }
}

// The lookup depends on the next 19 input bits only, so this covers every input.
TEST(HuffmanLookup, EveryInputFindsItsCodewordWithinTheTable) {
    for (int t : distinct_tables) {
        SCOPED_TRACE(t);
        for (uint32_t u = 0; u < (1u << 19); u++) {
            uint32_t w = u << 13 | (u & 0x1FFF);
            int i = huffman_entry(t, w);
            ASSERT_GE(i, 0) << std::hex << u;
            ASSERT_LT(i, table_size(t)) << std::hex << u;
            ASSERT_TRUE(is_prefix(tables[t][i], w)) << std::hex << u;
        }
    }
}

// The single-pair or quadruple entry that an index of bits bits, whose bits w holds
// left-aligned and followed by zeros, should have, from the codeword the cue row and
// search find.
uint32_t expected_entry(int t, uint32_t w, int bits) {
    const bool quad = t >= 32;
    const int linbits = quad ? 0 : t_linbits[t];
    uint32_t e = tables[t][huffman_entry(t, w)];
    int len = int(entry_len(e));
    if (len > bits) return 0;
    // The sign bits follow the codeword in w, one per non-zero value.
    const int count = quad ? 4 : 2, width = quad ? 2 : 5, low = quad ? 8 : 6;
    int taken = len;
    bool escape = false;
    uint32_t expected = 0;
    for (int j = 0; j < count; j++) {
        int v = quad ? int((e >> (7 - j)) & 1) : int((e >> (4 - 4 * j)) & 15);
        escape = escape || (v == 15 && linbits > 0);
        if (v == 0) continue;
        if (taken < bits && ((w >> (31 - taken)) & 1) != 0) v = -v;
        taken++;
        expected |= (uint32_t(v) & ((1u << width) - 1)) << (low + width * j);
    }
    // Otherwise the magnitudes, with the codeword's length.
    if (escape || taken > bits) return uint32_t(lookup_magnitudes | len | ((e >> 4) & 15) << 6 | (e & 15) << 10);
    return expected | uint32_t(taken);
}

bool signed_pair(uint32_t e) { return e != 0 && (e & lookup_magnitudes) == 0; }

// The first-level entry e of index u (of bits bits) of table number t, where its codeword
// is longer than the index: every index of the second-level block it leads to holds the
// magnitudes of the codeword that the search finds.
void expect_long_block(int t, uint32_t e, uint32_t u, int bits) {
    ASSERT_EQ(e & 63, 0u) << std::hex << u;
    ASSERT_LT(int(e >> 6), long_block_count) << std::hex << u;
    const LongBlock& block = t_long_blocks[e >> 6];
    ASSERT_EQ(block.index_bits, bits);
    ASSERT_GT(block.rest, 0);
    ASSERT_LE(bits + block.rest, 19);
    ASSERT_LE(block.start + (1 << block.rest), long_lookup_size);
    for (uint32_t v = 0; v < (1u << block.rest); v++) {
        const uint32_t w = u << (32 - bits) | v << (32 - bits - block.rest);
        const uint32_t found = tables[t][huffman_entry(t, w)];
        const int len = int(entry_len(found));
        ASSERT_GT(len, bits);
        ASSERT_LE(len, bits + block.rest);
        EXPECT_EQ(t_long_lookup[block.start + v],
                  lookup_magnitudes | uint32_t(len) | ((found >> 4) & 15) << 6 | (found & 15) << 10)
            << std::hex << u << " " << v;
    }
}

// The compile-time direct lookups, index by index, against the codewords the cue row and
// search find for the index followed by zeros (for longer codewords, their second level). A two-pair entry holds the single entry
// of its first pair, and the second pair where that pair's bits, its sign bits and
// those of the first all lie in the index. Blocks overlap only where the code is the
// same and both numbers have linbits or neither has.
TEST(HuffmanLookup, DirectLookupsAgreeWithTheSearch) {
    std::vector<int> user(lookup_size, -1), pair_user(pair_lookup_size, -1);
    auto linbits_of = [](int n) { return n < 32 ? t_linbits[n] : 0; };
    auto check_sharing = [&](int& other, int t) {
        if (other >= 0) {
            ASSERT_EQ(tables[other], tables[t]) << "block shared with " << other;
            ASSERT_EQ(linbits_of(other) > 0, linbits_of(t) > 0) << "block shared with " << other;
        }
        other = t;
    };
    for (int t = 1; t < 34; t++) {
        SCOPED_TRACE(t);
        const bool quad = t >= 32;
        if (!quad && t_pair_lookup_bits[t] > 0) {
            ASSERT_EQ(t_lookup_bits[t], 0);
            const int bits = t_pair_lookup_bits[t];
            ASSERT_EQ(bits, pair_lookup_bits);
            ASSERT_GE(t_pair_lookup_start[t], 0);
            ASSERT_LE(t_pair_lookup_start[t] + (1 << bits), pair_lookup_size);
            const uint32_t* block = t_pair_lookup + t_pair_lookup_start[t];
            int two = 0;
            for (uint32_t u = 0; u < (1u << bits); u++) {
                const uint32_t w = u << (32 - bits);
                const uint32_t first = expected_entry(t, w, bits);
                uint32_t expected = first;
                if (signed_pair(first)) {
                    const uint32_t n = first & 31, values = (first >> 6) & 1023;
                    expected = n | n << 6 | values << 11;
                    const uint32_t second = expected_entry(t, w << n, bits - int(n));
                    if (n < uint32_t(bits) && signed_pair(second)) {
                        expected = (n + (second & 31)) | n << 6 | lookup_second_pair | values << 11 |
                                   ((second >> 6) & 1023) << 21;
                        two++;
                    }
                }
                if (expected == 0) expect_long_block(t, block[u], u, bits);
                else ASSERT_EQ(block[u], expected) << std::hex << u;
                check_sharing(pair_user[t_pair_lookup_start[t] + u], t);
            }
            EXPECT_GT(two, 0);
            continue;
        }
        if (!quad) { ASSERT_EQ(t_pair_lookup_bits[t], 0); }
        int longest = 0;
        for (int i = 0; i < table_size(t); i++) longest = std::max(longest, int(entry_len(tables[t][i])));
        // The index holds the longest codeword with its sign bits where it can.
        const int signs = quad ? 4 : 2;
        const int bits = t_lookup_bits[t];
        ASSERT_EQ(bits, std::min(longest + signs, lookup_max_bits));
        ASSERT_GE(t_lookup_start[t], 0);
        ASSERT_LE(t_lookup_start[t] + (1 << bits), lookup_size);
        const uint16_t* block = t_lookup + t_lookup_start[t];
        for (uint32_t u = 0; u < (1u << bits); u++) {
            const uint32_t expected = expected_entry(t, u << (32 - bits), bits);
            if (expected == 0) expect_long_block(t, block[u], u, bits);
            else ASSERT_EQ(block[u], expected) << std::hex << u;
            check_sharing(user[t_lookup_start[t] + u], t);
        }
    }
}

// One fetch of the read-ahead, made after the first lookup, must hold the lookups it
// serves, each taking the most bits a pair of the table can (or a whole index of two
// pairs), and the next lookup's index bits.
TEST(HuffmanLookup, LookupsPerFetchFitTheReadAhead) {
    for (int t = 1; t < 32; t++) {
        SCOPED_TRACE(t);
        const int index = t_pair_lookup_bits[t] > 0 ? t_pair_lookup_bits[t] : t_lookup_bits[t];
        int most = t_pair_lookup_bits[t];
        for (int i = 0; i < table_size(t); i++) {
            uint32_t e = tables[t][i];
            int x = int((e >> 4) & 15), y = int(e & 15);
            int bits = int(entry_len(e)) + (x != 0) + (y != 0);
            if (t_linbits[t] > 0) bits += t_linbits[t] * ((x == 15) + (y == 15));
            most = std::max(most, bits);
        }
        const int k = t_lookups_per_fetch[t];
        ASSERT_TRUE(k == 1 || k == 2 || k == 4) << k;
        EXPECT_LE(k * most + index, read_ahead_bits);
        // Without escapes the decoder takes two per fetch.
        if (t_linbits[t] == 0) { EXPECT_GE(k, 2); }
    }
    EXPECT_EQ(t_lookups_per_fetch[23], 1);  // 17-bit codewords with two 13-bit escapes
    EXPECT_EQ(t_lookups_per_fetch[16], 2);
    EXPECT_EQ(t_lookups_per_fetch[1], 4);   // two pairs of five bits at most, 10-bit index
}

// ---- Decoding a granule ----------------------------------------------------------

// Writes codewords and their fields into the ring at a bit position, wrapping as the
// reader does.
struct HuffmanWriter : RingWriter {
    using RingWriter::RingWriter;
    void code(int t, uint32_t fields) {
        for (int i = 0; i < table_size(t); i++) {
            uint32_t e = tables[t][i];
            if ((e & 255) == fields) return put(codeword(e), int(entry_len(e)));
        }
        ADD_FAILURE() << "no codeword " << fields << " in table " << t;
    }
    // Escape bits and sign of one value after its pair's codeword.
    void tail(int v, int linbits) {
        int m = std::abs(v);
        if (linbits > 0 && m >= 15) put(uint32_t(m - 15), linbits);
        if (m != 0) put(v < 0, 1);
    }
    void pair(int t, int x, int y) {
        int linbits = t_linbits[t];
        auto field = [&](int v) { return uint32_t(std::min(std::abs(v), 15)); };
        code(t, field(x) << 4 | field(y));
        tail(x, linbits);
        tail(y, linbits);
    }
    void quad(int t, const int (&v)[4]) {
        uint32_t fields = 0;
        for (int j = 0; j < 4; j++) fields |= uint32_t(v[j] != 0) << (7 - j);
        code(t, fields);
        for (int j = 0; j < 4; j++)
            if (v[j]) put(v[j] < 0, 1);
    }
};

class HuffmanDecode : public ::testing::Test {
protected:
    SideInfo info{};
    void SetUp() override {
        t_l = t_b8_l[1][0];  // MPEG-1 44.1 kHz
        t_s = t_b8_s[1][0];
        memset(buffer, 0, sizeof buffer);
        for (auto& channel : is) std::fill(std::begin(channel), std::end(channel), 0x5A5A);
        // Long granule with everything in region 0 unless a test says otherwise.
        info.region0_count[0][0] = info.region0_count[0][1] = 15;
        info.region1_count[0][0] = info.region1_count[0][1] = 7;
    }
    // Decodes granule 0 of channel ch from bit start with limit Huffman bits after
    // sf_bits of scale factors; checks that data ends at the limit. On the portable path,
    // whose results stay for the test to check, and on every other path this processor
    // runs, which must give the same, the untouched entries of is included.
    void decode(int ch, int32_t start, int limit, int sf_bits = 0) {
        info.part2_3_length[0][ch] = sf_bits + limit;
        static int32_t before[2][578], portable[2][578];
        memcpy(before, is, sizeof is);
        for (const auto& path : t_huffman_paths) {
            if (!processor_runs(path.level)) continue;
            SCOPED_TRACE(path.name);
            memcpy(is, before, sizeof is);
            data = start;
            path.function(info, 0, ch, sf_bits);
            EXPECT_EQ(data, (start + limit) & 32767);
            if (&path == &t_huffman_paths[0]) {
                memcpy(portable, is, sizeof is);
                portable_non_zero = non_zero[ch];
            } else {
                EXPECT_EQ(non_zero[ch], portable_non_zero);
                EXPECT_EQ(memcmp(is, portable, sizeof is), 0);
            }
        }
        memcpy(is, portable, sizeof is);
        non_zero[ch] = portable_non_zero;
    }
    int portable_non_zero = 0;
};

TEST_F(HuffmanDecode, EveryTableNumberDecodesItsPairs) {
    for (int t = 1; t < 32; t++) {
        SCOPED_TRACE(t);
        SetUp();
        int xlen = 1;
        while (xlen * xlen < table_size(t)) xlen++;
        int top = t_linbits[t] ? 15 + (1 << t_linbits[t]) - 1 : xlen - 1;
        // Every x and y with both signs, escapes at both ends of their range; across
        // the end of the ring.
        std::vector<int> values;
        for (int v = 0; v < xlen; v++) values.insert(values.end(), {v, -v});
        if (t_linbits[t]) values.insert(values.end(), {top, -top, -(top + 15) / 2});
        std::vector<std::pair<int, int>> pairs;
        for (int x : values) pairs.push_back({x, values[(pairs.size() * 7) % values.size()]});
        for (int y : values) pairs.push_back({y, y});
        const int32_t start = 4093 * 8 + 5;
        HuffmanWriter w(start);
        for (auto [x, y] : pairs) w.pair(t, x, y);
        info.big_values[0][0] = int(pairs.size());
        info.table_select[0][0][0] = t;
        decode(0, start, w.bit_count);
        ASSERT_EQ(non_zero[0], int(2 * pairs.size()));
        for (size_t p = 0; p < pairs.size(); p++) {
            EXPECT_EQ(is[0][2 * p], pairs[p].first) << p;
            EXPECT_EQ(is[0][2 * p + 1], pairs[p].second) << p;
        }
        for (int i = non_zero[0]; i < 576; i++) ASSERT_EQ(is[0][i], 0) << i;
    }
}

TEST_F(HuffmanDecode, LinbitsThirteenEscapesReachMagnitude8206) {
    for (int t : {23, 31}) {
        SCOPED_TRACE(t);
        SetUp();
        HuffmanWriter w(1000);
        w.code(t, 0xFF);
        w.put(8191, 13);
        w.put(1, 1);
        w.put(8191, 13);
        w.put(0, 1);
        info.big_values[0][0] = 1;
        info.table_select[0][0][0] = t;
        decode(0, 1000, w.bit_count);
        EXPECT_EQ(is[0][0], -8206);
        EXPECT_EQ(is[0][1], 8206);
        EXPECT_EQ(non_zero[0], 2);
    }
}

TEST_F(HuffmanDecode, TableZeroRegionsTakeNoBits) {
    // Region 0 lines 0..15 and region 2 lines 24..39 use table 0; region 1 is 16..23.
    info.big_values[0][0] = 20;
    info.region0_count[0][0] = 3;
    info.region1_count[0][0] = 1;
    info.table_select[0][0][1] = 1;
    HuffmanWriter w(64);
    for (int p = 0; p < 4; p++) w.pair(1, 1, -1);
    decode(0, 64, w.bit_count, 37);
    EXPECT_EQ(non_zero[0], 40);
    for (int i = 0; i < 576; i++) EXPECT_EQ(is[0][i], i >= 16 && i < 24 ? (i % 2 ? -1 : 1) : 0) << i;
}

TEST_F(HuffmanDecode, NothingToDecodeLeavesAllLinesZero) {
    decode(1, 500, 0, 20);
    EXPECT_EQ(non_zero[1], 0);
    for (int i = 0; i < 576; i++) EXPECT_EQ(is[1][i], 0) << i;
}

// All-zero input: table 1 gives (1, 1) per five bits, table 0 zeros; the first zero
// line shows where region 0 ended.
TEST_F(HuffmanDecode, RegionEndsFollowTheBlockType) {
    struct Case {
        int id, sampling_frequency;
        int window_switching, block_type, mixed, region0_count;
        int big_values, end0;
    } cases[] = {
        {1, 0, 0, 0, 0, 7, 100, 36},   // t_l[7] + 1
        {1, 0, 0, 0, 0, 0, 100, 4},
        {1, 0, 0, 0, 0, 15, 50, 100},  // region 0 reaches past the pairs
        {1, 0, 1, 2, 0, 0, 100, 36},   // short: 3 * (t_s[2] + 1)
        {0, 0, 1, 2, 0, 0, 100, 36},
        {0, 0, 1, 2, 1, 0, 100, 54},  // mixed and other switched blocks: t_l[7] + 1
        {0, 0, 1, 1, 0, 0, 100, 54},
        {0, 0, 1, 3, 0, 0, 20, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.block_type << " " << c.mixed << " " << c.end0);
        SetUp();
        t_l = t_b8_l[c.id][c.sampling_frequency];
        t_s = t_b8_s[c.id][c.sampling_frequency];
        info.window_switching_flag[0][0] = c.window_switching;
        info.block_type[0][0] = c.block_type;
        info.mixed_block_flag[0][0] = c.mixed;
        info.region0_count[0][0] = c.region0_count;
        info.region1_count[0][0] = 0;
        info.big_values[0][0] = c.big_values;
        info.table_select[0][0][0] = 1;
        decode(0, 0, c.end0 / 2 * 5);
        EXPECT_EQ(non_zero[0], 2 * c.big_values);
        for (int i = 0; i < 576; i++) ASSERT_EQ(is[0][i], i < c.end0 ? 1 : 0) << i;
    }
}

TEST_F(HuffmanDecode, RegionCountsPastTheLastBandEndRegionOneWithThePairs) {
    // region0_count 15 ends region 0 at line 162; 15 + 7 + 1 points past band 21.
    info.big_values[0][0] = 200;
    info.table_select[0][0][1] = 1;
    decode(0, 0, (400 - 162) / 2 * 5);
    EXPECT_EQ(non_zero[0], 400);
    for (int i = 0; i < 576; i++) ASSERT_EQ(is[0][i], i >= 162 && i < 400 ? 1 : 0) << i;
}

TEST_F(HuffmanDecode, BigValuesAbove288StopAtLine576) {
    for (int ch : {0, 1}) {
        SCOPED_TRACE(ch);
        SetUp();
        info.big_values[0][ch] = 511;
        for (int r = 0; r < 3; r++) info.table_select[0][ch][r] = 1;
        decode(ch, 0, 100);
        EXPECT_EQ(non_zero[ch], 576);
        for (int i = 0; i < 576; i++) ASSERT_EQ(is[ch][i], 1) << i;
        EXPECT_EQ(is[ch][576], 0x5A5A);
        EXPECT_EQ(is[1 - ch][0], 0x5A5A);
    }
}

// A quadruple whose bits run past the granule's limit belongs to the stuffing or the
// next granule: it is dropped, whether only its sign bits or nearly all of it lie there.
TEST_F(HuffmanDecode, Count1QuadrupleRunningPastTheLimitIsDropped) {
    // Two big-value pairs, then count1 quadruples of table A or B.
    const int q[][4] = {{1, 0, -1, 0}, {0, 0, 0, 1}, {-1, -1, 1, 1}, {0, 1, 0, 0}};
    const int32_t start = 32767 - 20;
    auto write = [&](int table, int& after_pairs) {
        HuffmanWriter w(start);
        w.pair(1, 1, 0);
        w.pair(1, 0, -1);
        after_pairs = w.bit_count;
        for (const auto& v : q) w.quad(32 + table, v);
        return w.bit_count;
    };
    for (int table : {0, 1}) {
        SCOPED_TRACE(table);
        int after_pairs;
        int all = write(table, after_pairs);
        struct Case {
            const char* name;
            int limit;
            int quadruples;
        } cases[] = {
            {"exact", all, 4},
            {"late", all - 2, 3},  // the last quadruple's sign bits lie past the limit
            {"late by a whole quadruple", after_pairs + 1, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SetUp();
            write(table, after_pairs);
            info.big_values[0][0] = 2;
            info.table_select[0][0][0] = 1;
            info.count1table_select[0][0] = table;
            decode(0, start, c.limit, 11);
            EXPECT_EQ(non_zero[0], 4 + 4 * c.quadruples);
            const int head[4] = {1, 0, 0, -1};
            for (int i = 0; i < 4; i++) EXPECT_EQ(is[0][i], head[i]);
            for (int n = 0; n < c.quadruples; n++)
                for (int j = 0; j < 4; j++) EXPECT_EQ(is[0][4 + 4 * n + j], q[n][j]) << n << " " << j;
            for (int i = non_zero[0]; i < 576; i++) ASSERT_EQ(is[0][i], 0) << i;
        }
    }
}

TEST_F(HuffmanDecode, Count1RunningToTheEndSkipsTheBitsLeft) {
    // 287 pairs (0, 0) of one bit each leave lines 574..577 to one quadruple; the
    // stuffing bits after it are skipped.
    for (int ch : {0, 1}) {
        SCOPED_TRACE(ch);
        SetUp();
        HuffmanWriter w(8);
        for (int p = 0; p < 287; p++) w.pair(1, 0, 0);
        w.quad(33, {1, -1, 1, -1});
        info.big_values[0][ch] = 287;
        for (int r = 0; r < 3; r++) info.table_select[0][ch][r] = 1;
        info.count1table_select[0][ch] = 1;
        decode(ch, 8, w.bit_count + 40);
        EXPECT_EQ(non_zero[ch], 576);
        for (int i = 0; i < 574; i++) ASSERT_EQ(is[ch][i], 0) << i;
        EXPECT_EQ(is[ch][574], 1);
        EXPECT_EQ(is[ch][575], -1);
        EXPECT_EQ(is[ch][576], 1);
        EXPECT_EQ(is[ch][577], -1);
        if (ch == 0) { EXPECT_EQ(is[1][0], 0x5A5A); }
    }
}

TEST_F(HuffmanDecode, Count1StartsWhereOddBigValuesEnd) {
    HuffmanWriter w(0);
    w.pair(1, -1, 1);
    w.quad(32, {0, 1, 0, -1});
    info.big_values[0][0] = 1;
    info.table_select[0][0][0] = 1;
    decode(0, 0, w.bit_count);
    EXPECT_EQ(non_zero[0], 6);
    const int expected[6] = {-1, 1, 0, 1, 0, -1};
    for (int i = 0; i < 6; i++) EXPECT_EQ(is[0][i], expected[i]) << i;
}

// ---- The decoder against the design's lookup -------------------------------------

// The widths of a granule's scale-factor bands in the order of its lines, from each
// band's last line; with three windows each band comes once per window.
std::vector<int> band_widths(const int32_t* last_lines, int bands, int windows) {
    std::vector<int> widths;
    int first = 0;
    for (int b = 0; b < bands; b++) {
        for (int w = 0; w < windows; w++) widths.push_back(last_lines[b] + 1 - first);
        first = last_lines[b] + 1;
    }
    return widths;
}

// The line after the first n bands; with fewer bands, the end of the spectrum.
int line_after_bands(const std::vector<int>& widths, int n) {
    if (n > int(widths.size())) return 576;
    return std::accumulate(widths.begin(), widths.begin() + n, 0);
}

// Where the big-values regions end, counted in bands as the standard counts them:
// region 0 holds region0_count + 1 bands, regions 0 and 1 region0_count + region1_count
// + 2. A switched granule carries no counts: region 0 is its first eight long bands, or
// when all its blocks are short the first three bands of every window (nine); region 1
// takes the rest. No region reaches past the pairs.
std::array<int, 3> reference_region_ends(const SideInfo& info, int gr, int ch, int pairs_end) {
    const bool switched = info.window_switching_flag[gr][ch] == 1 || info.block_type[gr][ch] != 0;
    const bool all_short = switched && info.block_type[gr][ch] == 2 && info.mixed_block_flag[gr][ch] == 0;
    const std::vector<int> widths = all_short ? band_widths(t_s, 13, 3) : band_widths(t_l, 22, 1);
    int bands0 = info.region0_count[gr][ch] + 1;
    int bands01 = bands0 + info.region1_count[gr][ch] + 1;
    if (switched) {
        bands0 = all_short ? 9 : 8;
        bands01 = int(widths.size()) + 1;
    }
    return {std::min(line_after_bands(widths, bands0), pairs_end),
            std::min(line_after_bands(widths, bands01), pairs_end), pairs_end};
}

// The granule decoder as the design states it: each codeword through the cue row and
// search, escape and sign bits through getbits.
void reference_decode(const SideInfo& info, int gr, int ch, int scalefactor_bits) {
    const std::array<int, 3> end = reference_region_ends(info, gr, ch, std::min(2 * info.big_values[gr][ch], 576));
    auto codeword = [](int t) {
        uint32_t e = tables[t][huffman_entry(t, ring_window(data))];
        data = (data + int32_t(entry_len(e))) & 32767;
        return e;
    };
    auto value = [](int32_t v, int linbits) {
        if (v == 15 && linbits > 0) v += int32_t(getbits(linbits));
        if (v != 0 && getbits(1)) v = -v;
        return v;
    };
    int32_t* out = is[ch];
    const int32_t start = data;
    int i = 0;
    for (int r = 0; r < 3; r++) {
        int t = info.table_select[gr][ch][r];
        for (; i < end[r]; i += 2) {
            uint32_t e = t == 0 ? 0 : codeword(t);
            out[i] = value(int32_t((e >> 4) & 15), t_linbits[t]);
            out[i + 1] = value(int32_t(e & 15), t_linbits[t]);
        }
    }
    int limit = info.part2_3_length[gr][ch] - scalefactor_bits;
    while (i < 576 && ((data - start) & 32767) < limit) {
        uint32_t e = codeword(32 + info.count1table_select[gr][ch]);
        for (int j = 0; j < 4; j++) out[i + j] = (e >> (7 - j)) & 1 ? (getbits(1) ? -1 : 1) : 0;
        i += 4;
    }
    if (i > end[2] && ((data - start) & 32767) > limit) {  // past the limit: dropped
        i -= 4;
        for (int j = 0; j < 4; j++) out[i + j] = 0;
    }
    data = (start + limit) & 32767;
    non_zero[ch] = std::min(i, 576);
    for (; i < 576; i++) out[i] = 0;
}

// Random rings and side information: every table number in every region, all block
// layouts, damaged counts, starts across the end of the ring; on every path this
// processor runs. The bits are biased towards zeros or ones at times, which makes the
// long codewords common.
TEST(HuffmanDecodeRandom, MatchesTheDesignsLookup) {
    std::mt19937 random(1234);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    static int32_t expected[2][578], initial[2][578];
    for (int round = 0; round < 6000; round++) {
        SCOPED_TRACE(round);
        if (round % 4 == 0) {
            int bias = pick(5);  // chance of a one in 16ths: 8, 2, 14, 1, 15
            const int ones[5] = {8, 2, 14, 1, 15};
            for (int b = 0; b < ring_size; b++) {
                uint8_t byte = 0;
                for (int j = 0; j < 8; j++) byte = uint8_t(byte << 1 | (pick(16) < ones[bias]));
                buffer[b] = byte;
            }
            memcpy(buffer + ring_size, buffer, 4);
        }
        int id = pick(2), sf = pick(3);
        t_l = t_b8_l[id][sf];
        t_s = t_b8_s[id][sf];
        SideInfo info{};
        int gr = pick(2), ch = pick(2);
        info.big_values[gr][ch] = pick(8) == 0 ? pick(512) : pick(289);
        info.window_switching_flag[gr][ch] = pick(2);
        info.block_type[gr][ch] = info.window_switching_flag[gr][ch] ? pick(4) : 0;
        info.mixed_block_flag[gr][ch] = pick(2);
        info.region0_count[gr][ch] = pick(16);
        info.region1_count[gr][ch] = pick(8);
        for (int r = 0; r < 3; r++) info.table_select[gr][ch][r] = pick(32);
        info.count1table_select[gr][ch] = pick(2);
        int sf_bits = pick(100);
        info.part2_3_length[gr][ch] = sf_bits + pick(4096 - sf_bits);
        int32_t start = pick(32768);

        for (int c = 0; c < 2; c++)
            for (int l = 0; l < 578; l++) is[c][l] = expected[c][l] = int32_t(random());
        data = start;
        reference_decode(info, gr, ch, sf_bits);
        int32_t expected_data = data;
        int expected_non_zero = non_zero[ch];
        std::swap(is, expected);

        memcpy(initial, is, sizeof is);
        for (const auto& path : t_huffman_paths) {
            if (!processor_runs(path.level)) continue;
            SCOPED_TRACE(path.name);
            memcpy(is, initial, sizeof is);
            data = start;
            path.function(info, gr, ch, sf_bits);
            ASSERT_EQ(data, expected_data);
            ASSERT_EQ(non_zero[ch], expected_non_zero);
            for (int c = 0; c < 2; c++)
                for (int l = 0; l < 578; l++) ASSERT_EQ(is[c][l], expected[c][l]) << c << " " << l;
        }
    }
}

}  // namespace
