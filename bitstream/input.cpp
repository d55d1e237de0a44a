// Sequential reads from in_file, with a few bytes of push-back for the look at
// a stream's start, and the tags that players meet around MPEG audio frames.
#include <cstring>

#include "bitstream/bitstream.h"
#include "bitstream/input.h"

namespace {

uint8_t pushed_back[32];
size_t pushed_count;
size_t pushed_next;

// Reads and throws away n bytes; false when the input ends first.
bool discard_input(uint32_t n) {
    uint8_t scratch[4096];
    while (n > 0) {
        size_t chunk = n < sizeof scratch ? n : sizeof scratch;
        if (read_input(scratch, chunk) != chunk) return false;
        n -= uint32_t(chunk);
    }
    return true;
}

uint32_t syncsafe(const uint8_t* p) { return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | p[3]; }

uint32_t little_endian(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

size_t read_input(uint8_t* destination, size_t n) {
    size_t taken = 0;
    while (taken < n && pushed_next < pushed_count) destination[taken++] = pushed_back[pushed_next++];
    if (taken < n) taken += fread(destination + taken, 1, n - taken, in_file);
    return taken;
}

int read_input_byte() {
    if (pushed_next < pushed_count) return pushed_back[pushed_next++];
    return getc(in_file);
}

void input_reset() { pushed_count = pushed_next = 0; }

void skip_id3v2_tag() {
    input_reset();
    uint8_t tag_header[10];
    size_t got = fread(tag_header, 1, sizeof tag_header, in_file);
    // "ID3", version (never 0xFF), flags, size as four 7-bit bytes.
    bool is_tag = got == sizeof tag_header && memcmp(tag_header, "ID3", 3) == 0 && tag_header[3] != 0xFF &&
                  tag_header[4] != 0xFF && (tag_header[6] | tag_header[7] | tag_header[8] | tag_header[9]) < 0x80;
    if (!is_tag) {
        memcpy(pushed_back, tag_header, got);
        pushed_count = got;
        return;
    }
    const uint8_t footer_present = 0x10;
    uint32_t size = syncsafe(tag_header + 6) + ((tag_header[5] & footer_present) ? 10 : 0);
    discard_input(size);
}

int skip_trailing_tag() {
    if (memcmp(hdr_buffer, "TAG", 3) == 0) {
        // ID3v1: 128 bytes, four of them in the header window already.
        return discard_input(124) ? tag_skipped : tag_input_ended;
    }
    if (memcmp(hdr_buffer, "APET", 4) != 0) return tag_none;
    // APE tag header or footer: "APETAGEX", version, size (items and footer),
    // item count, flags, 8 reserved bytes. Only a header has the items after it.
    uint8_t rest[28];
    size_t got = read_input(rest, sizeof rest);  // drains what was pushed back: at most 10 bytes
    if (got != sizeof rest || memcmp(rest, "AGEX", 4) != 0) {
        memcpy(pushed_back, rest, got);
        pushed_count = got;
        pushed_next = 0;
        return tag_none;
    }
    const uint32_t is_header = 1u << 29;
    if ((little_endian(rest + 16) & is_header) && !discard_input(little_endian(rest + 8))) return tag_input_ended;
    return tag_skipped;
}
