/*
 * Checks that ID3v1, ID3v2 and APE tags are passed over, so that nothing inside them is taken for
 * a frame. Tags with room for it carry MPEG 2.5 headers that confirm each other, and a reader that
 * searched such a tag would report hdr_mpeg25. Tags at the start go through skip_id3v2_tag before
 * gethdr; those after frames are met by gethdr itself, once the frames before them have been read
 * whole.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "stream_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes frame_header = {0xFF, 0xFB, 0x90, 0x64};  // 417-byte frames
// Two frames of an MPEG 2.5 stream (8 kbit/s at 11025 Hz: 52 bytes each): a
// stream the reader would refuse, were it not inside a tag.
const Bytes false_headers = frames_of({0xFF, 0xE3, 0x10, 0x64}, 2);

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

// body_size is stored in four bytes of seven bits, high part first: 300 becomes 0, 0, 2, 44. It
// counts neither the ten-byte header nor the footer announced by flag 0x10, which the caller
// appends.
Bytes id3v2(uint32_t body_size, uint8_t flags, uint8_t version = 4) {
    Bytes tag = {'I', 'D', '3', version, 0, flags,
                 uint8_t((body_size >> 21) & 0x7F), uint8_t((body_size >> 14) & 0x7F),
                 uint8_t((body_size >> 7) & 0x7F), uint8_t(body_size & 0x7F)};
    // The 104 bytes of false headers are cut, or padded with 0xFF, to body_size, so a size of 0
    // leaves none.
    Bytes body = false_headers;
    body.resize(body_size, 0xFF);
    return tag + body;
}

// size counts the items and the 32-byte footer but not the header, so callers pass the items'
// length plus 32 for both blocks. Bit 29 of the flags tells the header from the footer.
Bytes ape_block(uint32_t size, bool header) {
    Bytes block = text("APETAGEX");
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

// A frame whose first byte after the header is the marker 0x5A.
Bytes marked_frame() {
    Bytes frame = frames_of(frame_header, 1);
    frame[4] = 0x5A;
    return frame;
}

// The stream's first header as the player sees it, after the start-of-stream
// look; for hdr_ok also whether the input stands on the byte after it.
struct Found {
    int status;
    bool at_marker;
};

Found first_header(const Bytes& bytes) {
    InputBytes input(bytes);
    skip_id3v2_tag();
    FrameHeader h{};
    int status = gethdr(h);
    // The byte is read only after hdr_ok; 0x5A shows that the header taken was the marked frame's
    // and that gethdr stopped right behind its four bytes.
    return {status, status == hdr_ok && read_input_byte() == 0x5A};
}

TEST(Id3v2, TagsAtTheStartAreSkippedBySize) {
    // The last case is the control: the same false headers with no tag around them are reported as
    // MPEG 2.5.
    const struct { const char* name; Bytes bytes; Found expected; } cases[] = {
        {"tag without footer", id3v2(300, 0) + marked_frame(), {hdr_ok, true}},
        {"tag with footer", id3v2(300, 0x10) + text("3DI\x04") + Bytes(6, 0) + marked_frame(), {hdr_ok, true}},
        {"version 3, empty body", id3v2(0, 0, 3) + marked_frame(), {hdr_ok, true}},
        {"three tags in a row", id3v2(3000, 0) + id3v2(200, 0x10) + text("3DI\x04") + Bytes(6, 0) + id3v2(20000, 0, 3) + marked_frame(), {hdr_ok, true}},
        {"tag cut off by the end", id3v2(300, 0), {hdr_end_of_stream, false}},
        {"not a tag: searched as usual", text("ID3") + Bytes{0xFF} + marked_frame(), {hdr_ok, true}},
        {"shorter than a tag header", marked_frame(), {hdr_ok, true}},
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
    Bytes id3v1 = text("TAG") + false_headers;
    id3v1.resize(128, ' ');
    Bytes ape_items = false_headers + Bytes(20, 0);
    const struct { const char* name; Bytes after_frames; int status; } cases[] = {
        {"ID3v1", id3v1, hdr_end_of_stream},
        {"APE with header", ape_block(uint32_t(ape_items.size()) + 32, true) + ape_items + ape_block(uint32_t(ape_items.size()) + 32, false), hdr_end_of_stream},
        {"APE then ID3v1", ape_block(32, true) + ape_block(32, false) + id3v1, hdr_end_of_stream},
        {"ID3v2 between frames", id3v2(1000, 0) + frames_of(frame_header, 1), hdr_ok},
        {"a frame after an ID3v1 tag", id3v1 + frames_of(frame_header, 1), hdr_ok},
        {"APET that is no tag: searched as usual", text("APETAG") + false_headers, hdr_mpeg25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputBytes input(frames_of(frame_header, 2) + c.after_frames);
        skip_id3v2_tag();
        FrameHeader h{};
        // What follows the four header bytes of a 417-byte frame; reading it leaves the input at
        // the frame's end, where the next header or the tag starts.
        uint8_t rest[413];
        for (int frame = 0; frame < 2; frame++) {
            ASSERT_EQ(gethdr(h), hdr_ok);
            ASSERT_EQ(read_input(rest, sizeof rest), sizeof rest);
        }
        EXPECT_EQ(gethdr(h), c.status);
    }
}

}  // namespace
