#include <gtest/gtest.h>

#include <cstring>

#include "stream_fixture.h"

namespace {

const std::vector<uint8_t> frame_header = {0xFF, 0xFB, 0x90, 0x64};
// Bytes that pass the header test as an MPEG 2.5 and a Layer I header.
const std::vector<uint8_t> false_headers = {0xFF, 0xE3, 0x90, 0x64, 0x00, 0xFF, 0xFE, 0x90, 0x64};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

std::vector<uint8_t> id3v2(uint32_t body_size, uint8_t flags, uint8_t version = 4) {
    std::vector<uint8_t> tag = {'I', 'D', '3', version, 0, flags,
                                uint8_t((body_size >> 21) & 0x7F), uint8_t((body_size >> 14) & 0x7F),
                                uint8_t((body_size >> 7) & 0x7F), uint8_t(body_size & 0x7F)};
    std::vector<uint8_t> body = false_headers;
    body.resize(body_size, 0xFF);
    return tag + body;
}

std::vector<uint8_t> ape_block(uint32_t size, bool header) {
    std::vector<uint8_t> block = text("APETAGEX");
    auto le32 = [&block](uint32_t v) {
        for (int i = 0; i < 4; i++) block.push_back(uint8_t(v >> (8 * i)));
    };
    le32(2000);
    le32(size);
    le32(1);
    le32(header ? 0xA0000000u : 0x80000000u);
    block.resize(32, 0);
    return block;
}

const std::vector<uint8_t> header_then_marker = frame_header + std::vector<uint8_t>{0x5A};

// The stream's first header as the player sees it, after the start-of-stream
// look; for hdr_ok also whether the input stands on the byte after it.
struct Found {
    int status;
    bool at_marker;
};

Found first_header(const std::vector<uint8_t>& bytes) {
    InputBytes input(bytes);
    skip_id3v2_tag();
    FrameHeader h{};
    int status = gethdr(h);
    return {status, status == hdr_ok && read_input_byte() == 0x5A};
}

TEST(Id3v2, TagAtTheStartIsSkippedBySize) {
    const struct { const char* name; std::vector<uint8_t> bytes; Found expected; } cases[] = {
        {"tag without footer", id3v2(300, 0) + header_then_marker, {hdr_ok, true}},
        {"tag with footer", id3v2(300, 0x10) + text("3DI\x04") + std::vector<uint8_t>(6, 0) + header_then_marker, {hdr_ok, true}},
        {"version 3, empty body", id3v2(0, 0, 3) + header_then_marker, {hdr_ok, true}},
        {"tag cut off by the end", id3v2(300, 0), {hdr_end_of_stream, false}},
        {"not a tag: searched as usual", text("ID3") + std::vector<uint8_t>{0xFF} + header_then_marker, {hdr_ok, true}},
        {"shorter than a tag header", header_then_marker, {hdr_ok, true}},
        {"false headers without a tag", false_headers, {hdr_mpeg25, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Found found = first_header(c.bytes);
        EXPECT_EQ(found.status, c.expected.status);
        EXPECT_EQ(found.at_marker, c.expected.at_marker);
    }
}

TEST(TrailingTags, NothingInThemIsTakenForAHeader) {
    std::vector<uint8_t> id3v1 = text("TAG") + false_headers;
    id3v1.resize(128, ' ');
    std::vector<uint8_t> ape_items = false_headers + std::vector<uint8_t>(20, 0);
    const struct { const char* name; std::vector<uint8_t> after_frame; int status; } cases[] = {
        {"ID3v1", id3v1, hdr_end_of_stream},
        {"APE with header", ape_block(uint32_t(ape_items.size()) + 32, true) + ape_items + ape_block(uint32_t(ape_items.size()) + 32, false), hdr_end_of_stream},
        {"APE then ID3v1", ape_block(32, true) + ape_block(32, false) + id3v1, hdr_end_of_stream},
        {"a frame after an ID3v1 tag", id3v1 + frame_header, hdr_ok},
        {"APET that is no tag: searched as usual", text("APETAG") + false_headers, hdr_mpeg25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputBytes input(frame_header + c.after_frame);
        skip_id3v2_tag();
        FrameHeader h{};
        ASSERT_EQ(gethdr(h), hdr_ok);
        EXPECT_EQ(gethdr(h), c.status);
    }
}

}  // namespace
