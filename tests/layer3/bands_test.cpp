// Scale-factor band ends against the standards' band edges, and the short-block
// reorder table built from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "layer3/internal.h"

namespace {

// Each data line holds id, frequency index, Hz and kind, then the band starts plus one closing
// edge. The table stores last lines instead, so starts 0, 4, 8 must give 3, 7.
TEST(Bands, RowsMatchTheStandardsBandEdges) {
    std::ifstream file(std::string(SONAPLAY_SHARED_DIR) + "/tables/scalefactor_bands.txt");
    if (!file) GTEST_SKIP() << "../shared/tables/scalefactor_bands.txt not found";
    int rows = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        int id, sf, hz;
        std::string kind;
        in >> id >> sf >> hz >> kind;
        std::vector<int> starts;
        for (int v; in >> v;) starts.push_back(v);
        bool is_long = kind == "long";
        const int32_t* row = is_long ? t_b8_l[id][sf] : t_b8_s[id][sf];
        size_t bands = is_long ? 22 : 13;
        // Fatal on a mismatch, because the loop below reads starts[b + 1] up to the closing edge.
        ASSERT_EQ(starts.size(), bands + 1) << line;
        for (size_t b = 0; b < bands; b++) EXPECT_EQ(row[b], starts[b + 1] - 1) << line << " band " << b;
        rows++;
    }
    // Two ids, three frequencies, long and short: a file that lost rows fails here.
    EXPECT_EQ(rows, 12);
}

// Literal rows, so this check still runs where the shared file is absent and the test above is
// skipped.
TEST(Bands, MpegOneAt44100AsDocumented) {
    const int32_t l[22] = {3, 7, 11, 15, 19, 23, 29, 35, 43, 51, 61, 73, 89, 109, 133, 161, 195, 237, 287, 341, 417, 575};
    const int32_t s[13] = {3, 7, 11, 15, 21, 29, 39, 51, 65, 83, 105, 135, 191};
    EXPECT_TRUE(std::equal(l, l + 22, t_b8_l[1][0]));
    EXPECT_TRUE(std::equal(s, s + 13, t_b8_s[1][0]));
    for (int id = 0; id < 2; id++)
        for (int sf = 0; sf < 3; sf++) {
            EXPECT_EQ(t_b8_l[id][sf][21], 575);
            EXPECT_EQ(t_b8_s[id][sf][12], 191);
            // Mixed blocks rely on the long part ending at line 35 and the short part
            // starting with band 3 at window line 12.
            EXPECT_TRUE(std::count(t_b8_l[id][sf], t_b8_l[id][sf] + 22, 35) == 1);
            EXPECT_EQ(t_b8_s[id][sf][2], 11);
        }
}

TEST(Reorder, EveryRowIsAPermutationFollowingTheRule) {
    for (int id = 0; id < 2; id++)
        for (int sf = 0; sf < 3; sf++) {
            const int16_t* row = t_reorder[id][sf];
            std::vector<int> seen(576, 0);
            for (int j = 0; j < 576; j++) {
                // The range checks are fatal because row[j] indexes seen next.
                ASSERT_GE(row[j], 0);
                ASSERT_LT(row[j], 576);
                seen[row[j]]++;
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 576);

            // Independently: the first value of every band and window.
            int j = 0, first = 0;
            // j walks the bands in order, window after window; first is the band's first line
            // within a window. Each 18-line subband takes six lines from every window: band 2,
            // window 1 at 44.1 kHz has first 8 and j 28, giving 18 + 6 + 2 = 26.
            for (int b = 0; b < 13; b++) {
                int width = t_b8_s[id][sf][b] + 1 - first;
                for (int w = 0; w < 3; w++, j += width)
                    EXPECT_EQ(row[j], 18 * (first / 6) + 6 * w + first % 6) << id << sf << " band " << b;
                first += width;
            }
        }
}

TEST(Reorder, ExamplesAt44100) {
    const int16_t* row = t_reorder[1][0];
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[4], 6);    // band 0, window 1, first line
    EXPECT_EQ(row[21], 17);  // band 1, window 2, line 5
    EXPECT_EQ(row[23], 31);  // band 1, window 2, line 7
    EXPECT_EQ(row[575], 575);
}

}  // namespace
