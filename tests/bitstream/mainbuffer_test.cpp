#include <gtest/gtest.h>

#include <numeric>

#include "stream_fixture.h"

namespace {

std::vector<uint8_t> counting_bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

bool guard_matches() { return std::equal(buffer, buffer + 4, buffer + ring_size); }

TEST(Getbits, ZeroBitsReadNothing) {
    data = 1234;
    EXPECT_EQ(getbits(0), 0u);
    EXPECT_EQ(data, 1234);
}

TEST(Getbits, FieldsRunOnAroundTheRing) {
    InputBytes input(counting_bytes(4096, 0));
    append = 0;
    fillbfr(2048);
    fillbfr(2048);
    ASSERT_EQ(append, 0);
    ASSERT_TRUE(guard_matches());
    // Byte k holds k mod 256: bytes 4095, 0, 1 are 0xFF, 0x00, 0x01.
    data = 4095 * 8;
    EXPECT_EQ(getbits(16), 0xFF00u);
    EXPECT_EQ(getbits(8), 0x01u);
    data = 4094 * 8 + 4;
    EXPECT_EQ(getbits(20), 0xEFF00u);
    // A field ending with bit 32767 leaves data at 0.
    data = 32767 - 9;
    getbits(10);
    EXPECT_EQ(data, 0);
}

TEST(Fillbfr, WrapsIntoTheRingAndRefreshesTheGuard) {
    // After 4092 bytes, a fill of 4 ends exactly at the end of the ring; fills
    // of 5, 6, 7 end one, two, three bytes past it.
    const struct { int last_fill; int append_after_second; } cases[] = {{4, 0}, {5, 1}, {6, 2}, {7, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_fill);
        InputBytes input(counting_bytes(8000, 1));
        memset(buffer, 0xEE, sizeof buffer);
        append = 0;
        fillbfr(2048);
        fillbfr(2044);
        fillbfr(c.last_fill);
        EXPECT_EQ(append, c.append_after_second);
        EXPECT_TRUE(guard_matches());
        for (int k = 0; k < c.append_after_second; k++) EXPECT_EQ(buffer[k], uint8_t(4096 + k + 1));
        fillbfr(10);
        EXPECT_TRUE(guard_matches());
        EXPECT_EQ(buffer[3], uint8_t(4096 + 3 + 1)) << "the ring's first bytes hold the newest data";
    }
}

TEST(Fillbfr, ShortReadStillAdvancesAndKeepsOldBytes) {
    InputBytes input(counting_bytes(5, 10));
    memset(buffer, 0x77, sizeof buffer);
    append = 100;
    fillbfr(20);
    EXPECT_EQ(append, 120);
    EXPECT_EQ(buffer[104], 14);
    EXPECT_EQ(buffer[105], 0x77);
}

}  // namespace
