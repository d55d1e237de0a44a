/*
 * Checks how getinfo reads Layer III side information from the input: how many bytes it takes and
 * where the fields land. A BitWriter lays out the fields bit by bit, InputBytes turns its bytes
 * into the input, and getinfo parses them into a SideInfo. Some records start with values planted
 * in fields that the stream does not carry, so that a stray write shows.
 */
#include <gtest/gtest.h>

#include "stream_fixture.h"

namespace {

// Layer code 1 is Layer III and protection_bit 1 means no CRC; the tests vary only the version and
// the channel mode.
FrameHeader header_for(int id, int mode) {
    FrameHeader h{};
    h.ID = id;
    h.layer = 1;
    h.protection_bit = 1;
    h.mode = mode;
    return h;
}

// Fields of one granule and channel, written in bitstream order.
struct GranuleFields {
    int part2_3_length, big_values, global_gain, scalefac_compress, window_switching_flag;
    int block_type, mixed_block_flag, table_select[3], subblock_gain[3], region0_count, region1_count;
    int preflag, scalefac_scale, count1table_select;
};

// Both branches of window_switching_flag take 22 bits, so a granule's size does not depend on its
// block type: 59 bits in MPEG-1, and 63 in MPEG-2, where scalefac_compress grows from 4 to 9 bits
// and preflag is absent.
void write_granule(BitWriter& w, const GranuleFields& g, bool mpeg1) {
    w.put(g.part2_3_length, 12);
    w.put(g.big_values, 9);
    w.put(g.global_gain, 8);
    w.put(g.scalefac_compress, mpeg1 ? 4 : 9);
    w.put(g.window_switching_flag, 1);
    if (g.window_switching_flag) {
        w.put(g.block_type, 2);
        w.put(g.mixed_block_flag, 1);
        w.put(g.table_select[0], 5);
        w.put(g.table_select[1], 5);
        for (int x : g.subblock_gain) w.put(x, 3);
    } else {
        for (int x : g.table_select) w.put(x, 5);
        w.put(g.region0_count, 4);
        w.put(g.region1_count, 3);
    }
    if (mpeg1) w.put(g.preflag, 1);
    w.put(g.scalefac_scale, 1);
    w.put(g.count1table_select, 1);
}

TEST(Getinfo, ByteCountsForEachKindOfFrame) {
    // Mode 3 is mono, the others have two channels. For MPEG-1 with two channels, 20 bits ahead of
    // the granules and 4 x 59 make 256 bits, or 32 bytes.
    const struct { int id, mode, bytes; } cases[] = {{1, 3, 17}, {1, 0, 32}, {1, 1, 32}, {1, 2, 32}, {0, 3, 9}, {0, 1, 17}};
    for (const auto& c : cases) {
        FrameHeader h = header_for(c.id, c.mode);
        EXPECT_EQ(side_info_bytes(h), c.bytes);
        // Forty bytes exceed the longest side information, 32, so the position afterwards is where
        // getinfo stopped, not where the input ran out.
        InputBytes input(std::vector<uint8_t>(40, 0xFF));
        getinfo(h, side_info);
        EXPECT_EQ(input.position(), c.bytes);
    }
}

TEST(Getinfo, Mpeg1TwoChannelsFieldByField) {
    const GranuleFields normal = {4000, 288, 210, 11, 0, 0, 0, {1, 15, 24}, {0, 0, 0}, 7, 5, 1, 0, 1};
    // With window switching, write_granule leaves out table_select[2] and both region counts, so
    // their zeros here do not reach the stream.
    const GranuleFields mixed = {123, 17, 90, 15, 1, 2, 1, {31, 4, 0}, {7, 1, 3}, 0, 0, 0, 1, 0};
    BitWriter w;
    w.put(511, 9);  // main_data_begin
    w.put(0, 3);    // private bits
    // Four scfsi bits for each channel, the first at index 0: 1010 gives scfsi[0][0] = 1 and
    // scfsi[0][1] = 0.
    w.put(0b1010, 4);
    w.put(0b0111, 4);
    write_granule(w, normal, true);
    write_granule(w, mixed, true);
    write_granule(w, mixed, true);
    write_granule(w, normal, true);
    ASSERT_EQ(w.bit_count, 256);

    SideInfo info{};
    info.region0_count[0][1] = 9;  // not carried by a window-switching granule: kept
    info.region1_count[0][1] = 6;
    info.block_type[1][1] = 3;     // always 0 for a normal granule
    InputBytes input(w.bytes);
    getinfo(header_for(1, 1), info);

    EXPECT_EQ(info.main_data_begin, 511);
    EXPECT_EQ(info.scfsi[0][0], 1);
    EXPECT_EQ(info.scfsi[0][1], 0);
    EXPECT_EQ(info.scfsi[1][0], 0);
    EXPECT_EQ(info.scfsi[1][3], 1);
    EXPECT_EQ(info.part2_3_length[0][0], 4000);
    EXPECT_EQ(info.big_values[0][0], 288);
    EXPECT_EQ(info.table_select[0][0][2], 24);
    EXPECT_EQ(info.region0_count[0][0], 7);
    EXPECT_EQ(info.region1_count[0][0], 5);
    EXPECT_EQ(info.preflag[0][0], 1);
    EXPECT_EQ(info.count1table_select[0][0], 1);
    EXPECT_EQ(info.block_type[0][1], 2);
    EXPECT_EQ(info.mixed_block_flag[0][1], 1);
    EXPECT_EQ(info.table_select[0][1][0], 31);
    EXPECT_EQ(info.table_select[0][1][1], 4);
    EXPECT_EQ(info.table_select[0][1][2], 0);
    EXPECT_EQ(info.subblock_gain[0][1][0], 7);
    EXPECT_EQ(info.subblock_gain[0][1][2], 3);
    EXPECT_EQ(info.region0_count[0][1], 9);
    EXPECT_EQ(info.region1_count[0][1], 6);
    EXPECT_EQ(info.scalefac_scale[0][1], 1);
    EXPECT_EQ(info.global_gain[1][0], 90);
    EXPECT_EQ(info.block_type[1][1], 0);
    EXPECT_EQ(info.scalefac_compress[1][1], 11);
}

TEST(Getinfo, Mpeg2MonoHasNoScfsiNorPreflagAndAWideScalefacCompress) {
    const GranuleFields g = {3000, 100, 150, 511, 0, 0, 0, {5, 6, 7}, {0, 0, 0}, 3, 2, 0, 1, 1};
    BitWriter w;
    w.put(255, 8);
    w.put(1, 1);
    write_granule(w, g, false);
    ASSERT_EQ(w.bit_count, 72);
    SideInfo info{};
    // MPEG-2 side information carries neither field, so both planted ones must survive the call.
    info.preflag[0][0] = 1;
    info.scfsi[0][0] = 1;
    InputBytes input(w.bytes);
    getinfo(header_for(0, 3), info);
    EXPECT_EQ(info.main_data_begin, 255);
    EXPECT_EQ(info.scalefac_compress[0][0], 511);
    EXPECT_EQ(info.table_select[0][0][2], 7);
    EXPECT_EQ(info.count1table_select[0][0], 1);
    EXPECT_EQ(info.preflag[0][0], 1) << "left for the scale-factor decoder";
    EXPECT_EQ(info.scfsi[0][0], 1);
}

}  // namespace
