// Sequential reads from in_file through a window of look-ahead, so that the
// header reader can see a whole frame and the header after it before it takes
// a frame; and the tags that players meet around MPEG audio frames.
#include <cstring>

#include "bitstream/bitstream.h"
#include "bitstream/input.h"
#include "platform/platform.h"

FILE* in_file;

namespace {

// Bytes read and not yet taken: ahead[ahead_start] is the next byte of the input.
uint8_t ahead[input_window + 4096];
size_t ahead_start;
size_t ahead_end;
uint64_t taken;  // bytes taken since input_reset
int input_state;  // how the last read that gave nothing stopped

size_t ahead_count() { return ahead_end - ahead_start; }

// One read of up to n bytes at destination; false when it gave nothing.
bool read_more(uint8_t* destination, size_t n, size_t& got) {
    got = 0;
    int32_t result = read_or_break(in_file, destination, uint32_t(n));
    if (result > 0) {
        got = size_t(result);
        return true;
    }
    input_state = result == 0 ? input_ended : result == read_broken ? input_broken : input_failed;
    return false;
}

uint32_t syncsafe(const uint8_t* p) { return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | p[3]; }

uint32_t little_endian(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

void input_reset() {
    ahead_start = ahead_end = 0;
    taken = 0;
    input_state = input_open;
}

const uint8_t* input_peek(size_t n, size_t& available) {
    if (n > input_window) n = input_window;
    if (ahead_count() < n) {
        if (ahead_start + n > sizeof ahead) {
            memmove(ahead, ahead + ahead_start, ahead_count());
            ahead_end -= ahead_start;
            ahead_start = 0;
        }
        size_t got;
        while (ahead_count() < n && read_more(ahead + ahead_end, sizeof ahead - ahead_end, got)) ahead_end += got;
    }
    available = ahead_count() < n ? ahead_count() : n;
    return ahead + ahead_start;
}

size_t read_input(uint8_t* destination, size_t n) {
    size_t from_ahead = ahead_count() < n ? ahead_count() : n;
    memcpy(destination, ahead + ahead_start, from_ahead);
    ahead_start += from_ahead;
    size_t done = from_ahead;
    // The rest straight from the input, no further than asked.
    for (size_t got; done < n && read_more(destination + done, n - done, got);) done += got;
    taken += done;
    return done;
}

int read_input_byte() {
    size_t available;
    const uint8_t* p = input_peek(1, available);
    if (available == 0) return EOF;
    ahead_start++;
    taken++;
    return *p;
}

uint64_t input_position() { return taken; }

int input_stop() { return input_state; }

bool discard_input(uint64_t n) {
    while (n > 0) {
        size_t available;
        input_peek(n < input_window ? size_t(n) : input_window, available);
        if (available == 0) return false;
        ahead_start += available;
        taken += available;
        n -= available;
    }
    return true;
}

// ID3v2: "ID3", version (never 0xFF), flags, size as four 7-bit bytes, and an
// optional footer. ID3v1: "TAG" and 125 bytes. APE: a 32-byte header or footer
// "APETAGEX", version, size (items and footer), item count, flags; only a
// header has the items after it.
uint32_t tag_bytes(const uint8_t* p, size_t n) {
    if (n >= 10 && memcmp(p, "ID3", 3) == 0 && p[3] != 0xFF && p[4] != 0xFF && (p[6] | p[7] | p[8] | p[9]) < 0x80) {
        const uint8_t footer_present = 0x10;
        return 10 + syncsafe(p + 6) + ((p[5] & footer_present) ? 10 : 0);
    }
    if (n >= 3 && memcmp(p, "TAG", 3) == 0) return 128;
    if (n >= 32 && memcmp(p, "APETAGEX", 8) == 0) {
        const uint32_t is_header = 1u << 29;
        return 32 + ((little_endian(p + 20) & is_header) ? little_endian(p + 12) : 0);
    }
    return 0;
}

int skip_tags() {
    bool skipped = false;
    for (;;) {
        size_t available;
        const uint8_t* p = input_peek(32, available);
        uint32_t size = tag_bytes(p, available);
        if (size == 0) return skipped ? tag_skipped : tag_none;
        if (!discard_input(size)) return tag_input_ended;
        skipped = true;
    }
}

// Taggers leave several tags in a row; each is passed over by its size.
void skip_id3v2_tag() { skip_tags(); }
