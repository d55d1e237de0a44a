// Frame-header reader: finds the next frame header in the input, takes it when
// the frames around it confirm it, and reads past the CRC word.
#include <cstring>

#include "bitstream/bitstream.h"
#include "bitstream/input.h"

uint8_t hdr_buffer[35];
int32_t hdr_bitpos;

const int32_t t_sampling_frequency[2][3] = {
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

const int16_t t_bitrate[2][3][15] = {
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    },
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    },
};

namespace {

constexpr int no_header = -1;

// The frame taken last: where its length says the next header starts, and its
// version, layer and sampling frequency. next_header_at is -1 at a stream's start.
int64_t next_header_at = -1;
FrameHeader previous;

int hdr_short_read() { return input_stop() == input_failed ? hdr_read_error : hdr_end_of_stream; }

// The fields of the four header bytes at p; returns the 12-bit sync value.
uint32_t header_fields(const uint8_t* p, FrameHeader& h) {
    uint32_t word = big_endian<uint32_t>(p);
    auto field = [&word](int at, int width) { return int32_t((word >> (32 - at - width)) & ((1u << width) - 1)); };
    h.ID = field(12, 1);
    h.layer = field(13, 2);
    h.protection_bit = field(15, 1);
    h.bitrate_index = field(16, 4);
    h.sampling_frequency = field(20, 2);
    h.padding_bit = field(22, 1);
    h.private_bit = field(23, 1);
    h.mode = field(24, 2);
    h.mode_extension = h.mode == 0 ? 0 : field(26, 2);
    h.copyright = field(28, 1);
    h.original = field(29, 1);
    h.emphasis = field(30, 2);
    return word >> 20;
}

// A header of MPEG-1, MPEG-2 or MPEG 2.5 (sync 0xFFE with ID 0; with ID 1 the
// version is reserved), of a layer and a sampling frequency that exist. Two
// 0xFF bytes (MPEG-1 Layer I without a CRC word) never start one: the last two
// bytes of a run of 0xFF (fill, erased media) would read as such a header
// before almost any byte that follows. The price is that a Layer I stream
// without CRC words is searched past, not refused; Layer I is not played
// either way.
bool is_valid_header(uint32_t sync, const FrameHeader& h) {
    if (sync != 0xFFF && !(sync == 0xFFE && h.ID == 0)) return false;
    return h.layer != 0 && h.bitrate_index != 15 && h.sampling_frequency != 3 &&
           !(h.ID == 1 && h.layer == 3 && h.protection_bit == 1);
}

// frame_bytes at sampling frequency fs (Hz): MPEG 2.5 halves those of ID 0.
int32_t frame_bytes_at(const FrameHeader& h, int32_t fs) {
    int32_t br = t_bitrate[h.ID][3 - h.layer][h.bitrate_index];
    if (h.layer == 3) return (12000 * br / fs + h.padding_bit) * 4;
    return (h.layer == 1 && h.ID == 0 ? 72000 : 144000) * br / fs + h.padding_bit;
}

// The length of a candidate of either sync value.
int32_t candidate_bytes(uint32_t sync, const FrameHeader& h) {
    return frame_bytes_at(h, t_sampling_frequency[h.ID][h.sampling_frequency] / (sync == 0xFFE ? 2 : 1));
}

// The four bytes at p start a frame of the same stream as h.
bool same_stream(const uint8_t* p, uint32_t sync, const FrameHeader& h) {
    FrameHeader next;
    uint32_t next_sync = header_fields(p, next);
    return next_sync == sync && is_valid_header(next_sync, next) && next.ID == h.ID && next.layer == h.layer &&
           next.sampling_frequency == h.sampling_frequency;
}

bool same_free_format_stream(const uint8_t* p, uint32_t sync, const FrameHeader& h) {
    return p[0] == 0xFF && same_stream(p, sync, h) && (p[2] >> 4) == 0;
}

// The checks below read the bytes after a candidate's header: n of them at
// rest, and all that the input holds from there when ended is set.
enum : int { unconfirmed, confirmed, cut_short };

// A fixed-rate frame with r bytes after its header is confirmed by the end of
// the input within three bytes of its end, a tag there, or a header there: of
// the same stream, or of any kind with any_kind.
int fixed_rate_evidence(const uint8_t* rest, size_t n, bool ended, size_t r, uint32_t sync, const FrameHeader& h,
                        bool any_kind) {
    if (n < r) return ended ? cut_short : unconfirmed;
    if (n < r + 4) return ended ? confirmed : unconfirmed;
    FrameHeader next;
    uint32_t next_sync = header_fields(rest + r, next);
    if (any_kind ? is_valid_header(next_sync, next) : same_stream(rest + r, sync, h)) return confirmed;
    return tag_bytes(rest + r, n - r) != 0 ? confirmed : unconfirmed;
}

// A free-format header says nothing of its frame's length: the next
// free-format header of the same stream gives it, and the one after must
// repeat it (a padding slot aside), or the input or a tag must end the second
// frame there.
bool free_format_confirmed(const uint8_t* rest, size_t n, bool ended, uint32_t sync, const FrameHeader& h) {
    constexpr size_t shortest_frame = 24;
    const size_t slot = h.layer == 3 ? 4 : 1;
    for (size_t d = shortest_frame - 4; d + 4 <= n; d++) {
        if (!same_free_format_stream(rest + d, sync, h)) continue;
        const size_t length = d + 4;
        for (size_t e = d + length - slot; e <= d + length + slot; e++) {
            if (e + 4 > n) return ended && e <= n;
            if (same_free_format_stream(rest + e, sync, h) || tag_bytes(rest + e, n - e) != 0) return true;
        }
        return false;
    }
    return false;
}

// A kind of frame that the decoders play: MPEG-1 or MPEG-2, Layer II or III,
// a fixed rate.
bool is_playable(uint32_t sync, const FrameHeader& h) {
    return sync == 0xFFF && h.layer != 3 && h.bitrate_index != 0;
}

// Whether a playable header that the bytes after it confirm starts within the
// first span bytes from the candidate in hdr_buffer (the candidate excepted).
bool playable_header_within(size_t span) {
    static uint8_t bytes[4 + input_window];
    size_t n;
    const uint8_t* rest = input_peek(input_window, n);
    const bool ended = n < input_window;
    memcpy(bytes, hdr_buffer, 4);
    memcpy(bytes + 4, rest, n);
    n += 4;
    for (size_t k = 1; k < span && k + 4 <= n; k++) {
        if (bytes[k] != 0xFF || bytes[k + 1] < 0xE0) continue;
        FrameHeader h;
        uint32_t sync = header_fields(bytes + k, h);
        if (!is_valid_header(sync, h) || !is_playable(sync, h)) continue;
        const size_t r = size_t(candidate_bytes(sync, h)) - 4;
        if (fixed_rate_evidence(bytes + k + 4, n - k - 4, ended, r, sync, h, false) == confirmed) return true;
    }
    return false;
}

// The evidence for a fixed-rate candidate of length bytes from the input
// after its header, a tag's first bytes fetched only where needed.
int fixed_rate_evidence_ahead(int32_t length, uint32_t sync, const FrameHeader& h, bool any_kind) {
    const size_t r = size_t(length) - 4;
    int evidence = unconfirmed;
    const size_t peeks[] = {r + 4, r + 32};
    for (size_t wanted : peeks) {
        size_t n;
        const uint8_t* rest = input_peek(wanted, n);
        evidence = fixed_rate_evidence(rest, n, n < wanted, r, sync, h, any_kind);
        if (evidence != unconfirmed || n < wanted) break;
    }
    return evidence;
}

// Whether the candidate in hdr_buffer starts a frame; its status when it does,
// no_header when it is junk. A frame is taken whole or not at all, and only
// where the bytes after it bear it out:
// - where the frame before it said the next one starts, a frame of the same
//   stream needs a header of any kind, the end of the input or a tag at its
//   length, or else no confirmed playable header inside it;
// - anywhere else a frame needs the next frame's header where its length says
//   (or the end of the input, or a tag); a free-format frame, whose length is
//   unknown, the next free-format header at a distance that the one after it
//   repeats;
// - a kind that is refused (MPEG 2.5, Layer I, free format) must also have no
//   confirmed playable header in the look-ahead: frame data that emulates
//   headers carries them at the same place in every frame, so that they
//   confirm each other, and a damaged stream's search meets them.
int examine_candidate(FrameHeader& header) {
    FrameHeader candidate;
    uint32_t sync = header_fields(hdr_buffer, candidate);
    hdr_bitpos = 32;
    if (!is_valid_header(sync, candidate)) return no_header;
    int64_t at = int64_t(input_position()) - 4;
    bool playable = is_playable(sync, candidate);
    bool follows_previous = playable && at == next_header_at && candidate.ID == previous.ID &&
                            candidate.layer == previous.layer && candidate.sampling_frequency == previous.sampling_frequency;
    auto junk = [] { return input_stop() == input_broken ? hdr_short_read() : no_header; };
    int32_t length = candidate_bytes(sync, candidate);
    // Free format: the header gives no length (a padded one its padding alone).
    if (candidate.bitrate_index == 0) {
        size_t n;
        const uint8_t* rest = input_peek(input_window, n);
        if (!free_format_confirmed(rest, n, n < input_window, sync, candidate)) return junk();
    } else {
        int evidence = fixed_rate_evidence_ahead(length, sync, candidate, follows_previous);
        if (evidence == cut_short) return junk();
        if (evidence == unconfirmed && (!follows_previous || playable_header_within(size_t(length)))) return no_header;
    }
    if (!playable) {
        if (playable_header_within(input_window)) return junk();
        if (sync == 0xFFE) return hdr_mpeg25;
        return candidate.layer == 3 ? hdr_layer1 : hdr_free_format;
    }
    header = candidate;
    previous = candidate;
    next_header_at = at + length;
    return hdr_ok;
}

}  // namespace

int32_t frame_bytes(const FrameHeader& header) {
    return frame_bytes_at(header, t_sampling_frequency[header.ID][header.sampling_frequency]);
}

int32_t header_bytes(const FrameHeader& header) { return header.protection_bit == 0 ? 6 : 4; }

void reset_bitstream() {
    input_reset();
    next_header_at = -1;
    data = 0;
    append = 0;
}

int gethdr(FrameHeader& header) {
    // Tags between frames and after the last are read past, so nothing in them is
    // taken for a header.
    if (skip_tags() == tag_input_ended) return hdr_short_read();
    hdr_bitpos = 0;
    if (read_input(hdr_buffer, 4) != 4) return hdr_short_read();
    for (;;) {
        if ((hdr_buffer[0] << 4 | hdr_buffer[1] >> 4) >= 0xFFE) {
            int status = examine_candidate(header);
            if (status != no_header) return status;
        }
        hdr_buffer[0] = hdr_buffer[1];
        hdr_buffer[1] = hdr_buffer[2];
        hdr_buffer[2] = hdr_buffer[3];
        hdr_bitpos = 0;
        int next = read_input_byte();
        if (next == EOF) return hdr_short_read();
        hdr_buffer[3] = uint8_t(next);
    }
}

void getcrc() {
    hdr_bitpos = 0;
    if (read_input(hdr_buffer, 2) != 2) {
        // Reported by the next header read.
    }
    hdr_bitpos += 16;
}
