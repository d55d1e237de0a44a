// Tests of reading the Layer III scale factors: MPEG-1 bit lengths and scfsi reuse,
// MPEG-2 partitions, the intensity variant of the right channel and is_max.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/bit_writer.h"
#include "layer3/internal.h"

namespace {

// Scale factors are unsigned fields of at most 5 bits here, so none can be negative: an entry that
// still holds this value was not written.
constexpr int32_t unset = -77;

// The decoder takes its input from info, header and the global buffer and data, and leaves its
// results in the globals scalefac_l, scalefac_s, is_max and intensity_scale. A test therefore sets
// the header and side info, fills the buffer, calls decode and then looks at those globals.
class Scalefactors : public ::testing::Test {
protected:
    SideInfo info{};
    FrameHeader header{};
    // Joint stereo, the mode whose mode extension selects the intensity rows.
    void SetUp() override {
        header.mode = 1;
        reset();
    }
    // Leaves header, data and intensity_scale as they are, and clears the buffer, so all_ones,
    // block and the compress value have to come after it.
    void reset() {
        info = SideInfo{};
        // Fills the whole array as one flat run from its first element, over all granules and
        // channels, so stray writes to another granule or channel show too.
        std::fill_n(&scalefac_l[0][0][0], sizeof scalefac_l / sizeof(int32_t), unset);
        std::fill_n(&scalefac_s[0][0][0][0], sizeof scalefac_s / sizeof(int32_t), unset);
        std::fill_n(is_max, 21, unset);
        memset(buffer, 0, sizeof buffer);
    }
    // With every bit set, a field of n bits reads as 2^n - 1, so the value shows which length was
    // used: 15 for 4 bits, 0 for none.
    void all_ones() { memset(buffer, 0xFF, sizeof buffer); }
    void block(int gr, int ch, int kind) {  // 0 long, 1 short, 2 mixed
        info.window_switching_flag[gr][ch] = kind != 0;
        info.block_type[gr][ch] = kind != 0 ? 2 : 0;
        info.mixed_block_flag[gr][ch] = kind == 2;
    }
    // Decodes and checks that the result is the number of bits data moved over.
    int decode(int gr, int ch) {
        // Each call reads from bit 0 again, so a test can decode several times from the same
        // buffer contents.
        int32_t start = data = 0;
        int bits = decode_scalefactors(info, header, gr, ch);
        // The mask gives the distance on a ring of 32768 bits, which stays right if data wraps.
        EXPECT_EQ(bits, (data - start) & 32767);
        return bits;
    }
};

// ---- MPEG-1 ----------------------------------------------------------------------

TEST_F(Scalefactors, Mpeg1LongGranuleReadsGroupsAndClearsBand21) {
    header.ID = 1;
    info.scalefac_compress[0][0] = 15;  // slen1 4, slen2 3
    info.scfsi[0][0] = info.scfsi[0][1] = info.scfsi[0][2] = info.scfsi[0][3] = 1;  // unused in granule 0
    RingWriter w;
    // Neighbouring bands get different values, so a field read at the wrong place or width shows.
    // Band 10 holds 11 in 4 bits; band 11 holds 12 & 7 = 4 in 3 bits.
    for (int b = 0; b < 21; b++) w.put(uint32_t(b + 1) & (b < 11 ? 15 : 7), b < 11 ? 4 : 3);
    EXPECT_EQ(decode(0, 0), 11 * 4 + 10 * 3);
    for (int b = 0; b < 21; b++) EXPECT_EQ(scalefac_l[0][0][b], (b + 1) & (b < 11 ? 15 : 7)) << b;
    // No bits belong to band 21: the total of 74 covers bands 0 to 20, and the decoder writes the
    // 0 itself over the unset mark.
    EXPECT_EQ(scalefac_l[0][0][21], 0);

    // Compress 0 reads nothing and gives zeros.
    info.scalefac_compress[0][1] = 0;
    EXPECT_EQ(decode(0, 1), 0);
    for (int b = 0; b < 22; b++) EXPECT_EQ(scalefac_l[0][1][b], 0) << b;
}

TEST_F(Scalefactors, Mpeg1ScfsiCopiesGroupsOfGranuleZero) {
    header.ID = 1;
    // Values from 100 up cannot come from a 4-bit field, so a copied band is told apart from one
    // that was read.
    for (int b = 0; b < 22; b++) scalefac_l[0][1][b] = 100 + b;
    info.scalefac_compress[1][1] = 15;
    struct Case {
        int scfsi[4];
        int bits;
    } cases[] = {
        {{1, 1, 1, 1}, 0},
        {{1, 0, 1, 0}, 5 * 4 + 5 * 3},
        {{0, 1, 0, 1}, 6 * 4 + 5 * 3},
    };
    all_ones();
    // Groups hold 6, 5, 5 and 5 bands, the first two with 4-bit fields and the others with 3-bit
    // ones. In the second case groups 1 and 3 are read: 5 * 4 + 5 * 3 = 35 bits.
    for (const Case& c : cases) {
        for (int g = 0; g < 4; g++) info.scfsi[1][g] = c.scfsi[g];
        EXPECT_EQ(decode(1, 1), c.bits);
        const int group_start[5] = {0, 6, 11, 16, 21};
        for (int g = 0; g < 4; g++)
            for (int b = group_start[g]; b < group_start[g + 1]; b++)
                EXPECT_EQ(scalefac_l[1][1][b], c.scfsi[g] ? 100 + b : g < 2 ? 15 : 7) << b;
        // Band 21 of granule 0 holds 121 here, so a 0 means that the band is cleared and not
        // copied with the last group.
        EXPECT_EQ(scalefac_l[1][1][21], 0);
    }
}

TEST_F(Scalefactors, Mpeg1ShortAndMixedGranules) {
    header.ID = 1;
    for (int mixed : {0, 1}) {
        SCOPED_TRACE(mixed);
        reset();
        block(0, 0, mixed ? 2 : 1);
        info.scalefac_compress[0][0] = 15;  // slen1 4, slen2 3
        info.scfsi[0][0] = 1;
        RingWriter w;
        // n counts on from the long fields into the short ones, so each value tells its place in
        // the order: bands outermost, the three windows within a band.
        int n = 0;
        if (mixed)
            for (int b = 0; b < 8; b++) w.put(uint32_t(++n) & 15, 4);
        for (int b = mixed ? 3 : 0; b < 12; b++)
            for (int win = 0; win < 3; win++) w.put(uint32_t(++n) & (b < 6 ? 15 : 7), b < 6 ? 4 : 3);
        // Mixed: 8 long bands of 4 bits make 32, short bands 3 to 5 make 9 * 4 = 36 and bands 6 to
        // 11 make 18 * 3 = 54, in all 122.
        EXPECT_EQ(decode(0, 0), mixed ? 122 : 6 * 12 + 6 * 9);
        n = 0;
        if (mixed) {
            for (int b = 0; b < 8; b++) EXPECT_EQ(scalefac_l[0][0][b], ++n & 15) << b;
        }
        for (int b = 0; b < 13; b++)
            for (int win = 0; win < 3; win++) {
                // n advances only for bands that were in the stream. Band 12 is cleared without
                // reading, and in a mixed granule short bands 0 to 2 are not touched, since the
                // long bands stand in their place.
                int expected = b == 12 ? 0 : b < (mixed ? 3 : 0) ? unset : ++n & (b < 6 ? 15 : 7);
                EXPECT_EQ(scalefac_s[0][0][b][win], expected) << b << " " << win;
            }
        // The first long band that the granule does not have must keep its mark: band 8 after the
        // mixed block's eight, band 0 for a pure short block.
        EXPECT_EQ(scalefac_l[0][0][mixed ? 8 : 0], unset);
    }
}

// Random bits, read from starts that cross the end of the ring or not, against getbits
// field by field: every layout of both syntaxes, with distinct widths up to 5 bits.
TEST_F(Scalefactors, EveryLayoutReadsItsFieldsInOrderAcrossTheRingsEnd) {
    struct Group {
        int count, width;
    };
    // The counts in groups are fields, not bands: a short band takes three, one per window. The
    // MPEG-1 mixed case has 8 long fields and 9 for short bands 3 to 5 at 4 bits, hence 17, then
    // 18 at 3 bits.
    const struct Case {
        int id, kind, compress, mode_extension, ch;
        int long_fields;  // read into scalefac_l first, the rest into scalefac_s
        std::vector<Group> groups;
    } cases[] = {
        {1, 0, 15, 0, 0, 21, {{11, 4}, {10, 3}}},
        {1, 1, 12, 0, 0, 0, {{18, 3}, {18, 2}}},
        {1, 2, 15, 0, 1, 8, {{17, 4}, {18, 3}}},
        {0, 0, 377, 0, 0, 21, {{6, 4}, {5, 3}, {5, 2}, {5, 1}}},
        {0, 1, 377, 0, 1, 0, {{9, 4}, {9, 3}, {9, 2}, {9, 1}}},
        {0, 2, 377, 0, 0, 6, {{6, 4}, {9, 3}, {9, 2}, {9, 1}}},
        {0, 0, 358, 1, 1, 21, {{7, 4}, {7, 5}, {7, 5}}},  // intensity path, c = 179
        {0, 1, 358, 1, 1, 0, {{12, 4}, {12, 5}, {12, 5}}},
        {0, 2, 358, 1, 1, 6, {{6, 4}, {15, 5}, {12, 5}}},
    };
    std::mt19937 random(77);
    for (const Case& c : cases)
        for (int32_t start : {0, 12345, 32768 - 3, 32768 - 29, 32768 - 64, 32768 - 101}) {
            // A start of 32768 - 3 leaves three bits before the ring's end, so a first field of 4
            // bits straddles it. From 32768 - 101 the 74 bits of the first case end before it,
            // while the 122 bits of the third run across.
            SCOPED_TRACE(testing::Message() << c.id << " " << c.kind << " " << c.compress << " at " << start);
            reset();
            for (int b = 0; b < ring_size; b++) buffer[b] = uint8_t(random());
            // Repeats the first four bytes behind the ring, so a load that runs over the end sees
            // the bits that follow after the wrap. It has to come after the random fill.
            memcpy(buffer + ring_size, buffer, 4);
            header.ID = c.id;
            header.mode_extension = c.mode_extension;
            block(0, c.ch, c.kind);
            info.scalefac_compress[0][c.ch] = c.compress;

            // getbits moves data along as it reads, which yields both the expected values and the
            // expected end position. data is then set back so that the decoder meets the same
            // bits; the decode helper would not do, as it starts at bit 0.
            data = start;
            std::vector<int32_t> expected;
            for (const Group& g : c.groups)
                for (int n = 0; n < g.count; n++) expected.push_back(int32_t(getbits(g.width)));
            const int32_t end = data;

            data = start;
            EXPECT_EQ(decode_scalefactors(info, header, 0, c.ch), (end - start) & 32767);
            EXPECT_EQ(data, end);
            // Walks bands and windows as one flat run, which matches the stream order. With 6 long
            // fields in a mixed granule, field 10 is the fifth short one: band 4, window 1.
            const int32_t* short_fields = &scalefac_s[0][c.ch][c.kind == 2 ? 3 : 0][0];
            for (size_t f = 0; f < expected.size(); f++) {
                const int32_t got = int(f) < c.long_fields ? scalefac_l[0][c.ch][f] : short_fields[f - size_t(c.long_fields)];
                EXPECT_EQ(got, expected[f]) << "field " << f;
            }
        }
}

// A file that cannot be opened gives an empty string, from which field and numbers give an empty
// list, and the tests that need the file then skip.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The decimal numbers in text, in order.
std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    for (size_t i = 0; i < text.size(); i++) {
        // The cast keeps bytes above 127 from reaching isdigit as negative values, for which its
        // behaviour is undefined.
        if (!isdigit(uint8_t(text[i]))) continue;
        size_t end = i;
        while (end < text.size() && isdigit(uint8_t(text[end]))) end++;
        out.push_back(std::stoi(text.substr(i, end - i)));
        // The loop's own step then passes over the character at end, which is no digit, so no
        // number is lost.
        i = end;
    }
    return out;
}

// The text from the end of key to the first of the characters in stop.
std::string field(const std::string& text, const std::string& key, const char* stop) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    // If no stop character follows, the count is huge and substr cuts it at the end of the text.
    return text.substr(at, text.find_first_of(stop, at) - at);
}

const std::string readme_path = SONAPLAY_SHARED_DIR "/tables/README.md";

TEST_F(Scalefactors, Mpeg1BitLengthsMatchTheTablesReadme) {
    std::string readme = read_file(readme_path);
    // The search result starts after the key, so the digit in the key's own name does not become
    // the first number of the list.
    std::vector<int> slen1 = numbers(field(readme, "slen1 = ", ";"));
    std::vector<int> slen2 = numbers(field(readme, "slen2 = ", "."));
    if (slen1.empty()) GTEST_SKIP() << "no slen lists in " << readme_path;
    ASSERT_EQ(slen1.size(), 16u);
    ASSERT_EQ(slen2.size(), 16u);
    header.ID = 1;
    all_ones();
    for (int c = 0; c < 16; c++) {
        SCOPED_TRACE(c);
        info.scalefac_compress[0][0] = c;
        EXPECT_EQ(decode(0, 0), 11 * slen1[c] + 10 * slen2[c]);
        // Bands 10 and 11 lie on either side of the change from slen1 to slen2. For compress 15
        // they hold 15 and 7, and the total is 44 + 30 = 74 bits.
        EXPECT_EQ(scalefac_l[0][0][10], (1 << slen1[c]) - 1);
        EXPECT_EQ(scalefac_l[0][0][11], (1 << slen2[c]) - 1);
    }
}

// ---- MPEG-2 ----------------------------------------------------------------------

// The bit lengths, partition row and flags that one scalefac_compress selects, seen
// through a long granule of all-ones input.
struct Lengths {
    int compress;
    int mode_extension;
    int slen[4];
    int nr[4];  // long bands per partition
    int bits;
    int preflag;
};

TEST_F(Scalefactors, Mpeg2BitLengthsRowsAndPreflag) {
    // The compress values sit at the edges of the ranges: from 399 to 400 the partition row
    // changes, and from 499 to 500 both the row and preflag do.
    const Lengths cases[] = {
        {399, 0, {4, 4, 3, 3}, {6, 5, 5, 5}, 6 * 4 + 5 * 4 + 5 * 3 + 5 * 3, 0},
        {400, 0, {0, 0, 0, 0}, {6, 5, 7, 3}, 0, 0},
        {499, 0, {4, 4, 3, 0}, {6, 5, 7, 3}, 6 * 4 + 5 * 4 + 7 * 3, 0},
        {500, 2, {0, 0, 0, 0}, {11, 10, 0, 0}, 0, 1},
        {511, 0, {3, 2, 0, 0}, {11, 10, 0, 0}, 11 * 3 + 10 * 2, 1},
        {358, 1, {4, 5, 5, 0}, {7, 7, 7, 0}, 7 * 4 + 7 * 5 + 7 * 5, 0},  // c = 179
        {361, 3, {0, 0, 0, 0}, {6, 6, 6, 3}, 0, 0},                      // c = 180
        {510, 1, {3, 2, 0, 0}, {8, 8, 5, 0}, 8 * 3 + 8 * 2, 0},          // c = 255, like 244..254
    };
    header.ID = 0;
    for (const Lengths& c : cases) {
        SCOPED_TRACE(c.compress);
        reset();
        all_ones();
        header.mode_extension = c.mode_extension;
        info.scalefac_compress[0][1] = c.compress;
        // Starts from the opposite of the expected flag, so the decoder has to write it in both
        // directions, to 0 as well as to 1.
        info.preflag[0][1] = 1 - c.preflag;
        // One bit can never give 7, so finding it afterwards shows that the normal path left
        // intensity_scale alone.
        intensity_scale = 7;
        EXPECT_EQ(decode(0, 1), c.bits);
        EXPECT_EQ(info.preflag[0][1], c.preflag);
        // On the intensity path this is the lowest bit of scalefac_compress: 361 gives 1, 358
        // gives 0. Mode extension 2 has its low bit clear and so stays on the normal path.
        EXPECT_EQ(intensity_scale, c.mode_extension & 1 ? c.compress & 1 : 7);
        // Every long band of each partition holds and marks its largest value.
        int band = 0;
        for (int i = 0; i < 4; i++)
            for (int n = 0; n < c.nr[i]; n++, band++) {
                EXPECT_EQ(scalefac_l[0][1][band], (1 << c.slen[i]) - 1) << band;
                EXPECT_EQ(is_max[band], (1 << c.slen[i]) - 1) << band;
            }
        // Checks the case itself: the partitions of a long granule have to add up to bands 0 to
        // 20.
        EXPECT_EQ(band, 21);
        // Unlike the MPEG-1 path, this one does not clear band 21.
        EXPECT_EQ(scalefac_l[0][1][21], unset);
    }
}

TEST_F(Scalefactors, Mpeg2IntensityPathTakesTheRightChannelByModeExtension) {
    // 401 on the normal path: slen (0, 0, 1, 0), 7 bits. On the intensity path c = 200:
    // slen (1, 1, 0, 0), 12 bits, intensity_scale 1. Only joint stereo has the path: a
    // dual-channel or stereo header's mode-extension bits mean nothing.
    header.ID = 0;
    all_ones();
    for (int mode : {0, 1, 2})
        for (int mode_extension = 0; mode_extension < 4; mode_extension++)
            for (int ch : {0, 1}) {
                SCOPED_TRACE(testing::Message() << mode << " " << mode_extension << " " << ch);
                // Of the 24 combinations only two take the path: mode 1, channel 1, with mode
                // extension 1 or 3.
                bool intensity = mode == 1 && ch == 1 && (mode_extension & 1);
                header.mode = mode;
                header.mode_extension = mode_extension;
                info.scalefac_compress[0][ch] = 401;
                intensity_scale = 0;
                EXPECT_EQ(decode(0, ch), intensity ? 12 : 7);
                EXPECT_EQ(intensity_scale, intensity ? 1 : 0);
            }
}

TEST_F(Scalefactors, Mpeg2MixedGranuleCountsItsLongBands) {
    // slen (2, 0, 0, 0): the six long bands take 12 bits, the short ones none.
    header.ID = 0;
    all_ones();
    block(0, 1, 2);
    info.scalefac_compress[0][1] = 160;
    EXPECT_EQ(decode(0, 1), 12);
    for (int b = 0; b < 6; b++) EXPECT_EQ(is_max[b], 3) << b;
    // In is_max the short bands follow the six long ones at index 6 + b, so bands 3 to 11 use
    // entries 9 to 17. With a length of 0 the largest value is 0.
    for (int b = 3; b < 12; b++) EXPECT_EQ(is_max[6 + b], 0) << b;
    EXPECT_EQ(scalefac_s[0][1][2][0], unset);
    // A band whose length is 0 is still written, as 0, while short band 2 is not part of a mixed
    // granule and keeps its mark.
    EXPECT_EQ(scalefac_s[0][1][3][0], 0);
}

TEST_F(Scalefactors, Mpeg2LeftChannelLeavesIsMaxAlone) {
    header.ID = 0;
    // The low bit is set, yet channel 0 stays on the normal path and must not fill is_max.
    header.mode_extension = 1;
    all_ones();
    info.scalefac_compress[0][0] = 399;
    decode(0, 0);
    for (int b = 0; b < 21; b++) EXPECT_EQ(is_max[b], unset) << b;
}

// Every band of every partition row and block kind, against the table of the
// standard as given in the tables README.
TEST_F(Scalefactors, Mpeg2PartitionsMatchTheTablesReadme) {
    std::string readme = read_file(readme_path);
    // The key includes the dimensions, so that 6, 3 and 4 are not taken for table entries. The
    // list has 6 rows of 3 block kinds with 4 partitions each, 72 numbers.
    std::vector<int> nr = numbers(field(readme, "nr_of_sfb_block [6][3][4]", "."));
    if (nr.empty()) GTEST_SKIP() << "no nr_of_sfb_block in " << readme_path;
    ASSERT_EQ(nr.size(), 72u);

    // One scalefac_compress per row with distinct non-zero lengths where it can.
    const struct {
        int compress, mode_extension, slen[4];
    } rows[6] = {
        {377, 0, {4, 3, 2, 1}}, {469, 0, {3, 2, 1, 0}}, {511, 0, {3, 2, 0, 0}},
        {243, 1, {3, 2, 1, 0}}, {474, 3, {3, 2, 1, 0}}, {502, 1, {2, 1, 0, 0}},
    };
    header.ID = 0;
    for (int row = 0; row < 6; row++)
        for (int kind = 0; kind < 3; kind++) {
            SCOPED_TRACE(testing::Message() << "row " << row << " kind " << kind);
            reset();
            all_ones();
            block(0, 1, kind);
            header.mode_extension = rows[row].mode_extension;
            info.scalefac_compress[0][1] = rows[row].compress;
            // Row 4 with kind 2, for example, starts at 4 * 12 + 2 * 4 = 56.
            const int* n = &nr[row * 12 + kind * 4];
            const int* slen = rows[row].slen;
            int bits = 0;
            for (int i = 0; i < 4; i++) bits += n[i] * slen[i];
            EXPECT_EQ(decode(0, 1), bits);

            // Expected length of every long and short band read, -1 where none is.
            int long_slen[22], short_slen[13];
            // -1 is kept apart from a length of 0: a band of length 0 is written as 0, one that is
            // not read keeps the unset mark.
            std::fill(std::begin(long_slen), std::end(long_slen), -1);
            std::fill(std::begin(short_slen), std::end(short_slen), -1);
            int lb = 0, sb = kind == 2 ? 3 : 0;
            for (int i = 0; i < 4; i++) {
                int count = n[i];
                // The first partition of a mixed granule counts the six long bands together with
                // its short fields. A count of 15 would leave 9 fields, which are three short
                // bands.
                if (kind == 2 && i == 0) {
                    for (; lb < 6; lb++) long_slen[lb] = slen[0];
                    count -= 6;
                }
                if (kind == 0)
                    for (int k = 0; k < count; k++) long_slen[lb++] = slen[i];
                else
                    for (int k = 0; k < count / 3; k++) short_slen[sb++] = slen[i];
            }
            for (int b = 0; b < 22; b++) {
                int v = long_slen[b] < 0 ? unset : (1 << long_slen[b]) - 1;
                EXPECT_EQ(scalefac_l[0][1][b], v) << "long " << b;
                // A mixed granule has only six long bands; the later entries of is_max belong to
                // its short bands and are checked below.
                if (b < 21 && kind != 1 && (kind == 0 || b < 6)) { EXPECT_EQ(is_max[b], v) << "long " << b; }
            }
            for (int b = 0; b < 13; b++) {
                int v = short_slen[b] < 0 ? unset : (1 << short_slen[b]) - 1;
                for (int win = 0; win < 3; win++) EXPECT_EQ(scalefac_s[0][1][b][win], v) << "short " << b;
                if (kind != 0 && b >= 3 && b < 12) { EXPECT_EQ(is_max[6 + b], v) << "short " << b; }
            }
        }
}

// No scalefac_compress of either path writes past the bands of the standard.
TEST_F(Scalefactors, Mpeg2EveryCompressStaysWithinTheBands) {
    header.ID = 0;
    all_ones();
    for (int mode_extension : {0, 1})
        for (int kind = 0; kind < 3; kind++)
            for (int compress = 0; compress < 512; compress++) {
                SCOPED_TRACE(testing::Message() << mode_extension << " " << kind << " " << compress);
                reset();
                // reset has just cleared the buffer, so the ones are needed again: with zeros, a
                // stray field would still overwrite a mark, but only with 0.
                all_ones();
                block(0, 1, kind);
                header.mode_extension = mode_extension;
                info.scalefac_compress[0][1] = compress;
                decode(0, 1);
                // reset leaves preflag at 0, so a 1 has to come from the decoder, and only from
                // compress 500 up on the normal path.
                ASSERT_EQ(info.preflag[0][1], mode_extension == 0 && compress >= 500 ? 1 : 0);
                ASSERT_EQ(scalefac_l[0][1][21], unset);
                ASSERT_EQ(scalefac_s[0][1][12][2], unset);
                // Channel 0 of granule 1 follows channel 1 of granule 0 in the array, so a run
                // past the last band would land here.
                ASSERT_EQ(scalefac_l[1][0][0], unset);
                if (kind != 0) { ASSERT_EQ(scalefac_s[1][0][0][0], unset); }
            }
}

}  // namespace
