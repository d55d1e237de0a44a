// Walks an MPEG audio stream as the player reads it, header by header, to
// tell how much PCM a correct decoding holds: every frame's samples, less the
// Layer III frames held back while the reservoir fills at the start, an
// encoder's information frame ("Xing", "Info", "VBRI") at the start (its tag after
// the CRC word or, as lame writes it, where the main data would begin without one),
// and a last frame cut short by the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/frames.h"

struct StreamOutline {
    int frames = 0;        // frames with a supported header
    int silent_frames = 0; // Layer III frames withheld at the start (reservoir)
    int channels = 0;      // of the first frame
    int frequency = 0;     // Hz, of the first frame
    size_t samples = 0;    // interleaved 16-bit values the decoding holds
    bool refused = false;  // ended at a Layer I, free-format or MPEG 2.5 header
    struct Frame {
        int channels;
        size_t samples;  // interleaved
    };
    std::vector<Frame> decoded;  // each frame whose samples the decoding holds
};

inline StreamOutline outline_stream(const std::vector<uint8_t>& b) {
    StreamOutline o;
    size_t p = 0;
    if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
        p = 10 + (size_t(b[6] & 0x7F) << 21 | size_t(b[7] & 0x7F) << 14 | size_t(b[8] & 0x7F) << 7 | (b[9] & 0x7F));
        if (b[5] & 0x10) p += 10;  // footer
    }
    bool reservoir_filling = true;
    long collected = 0;
    while (p + 4 <= b.size()) {
        unsigned sync = unsigned(b[p]) << 4 | b[p + 1] >> 4;
        int id = (b[p + 1] >> 3) & 1, layer = (b[p + 1] >> 1) & 3, protection = b[p + 1] & 1;
        int bitrate_index = b[p + 2] >> 4, sampling = (b[p + 2] >> 2) & 3, padding = (b[p + 2] >> 1) & 1;
        int mode = b[p + 3] >> 6;
        if ((sync != 0xFFF && sync != 0xFFE) || layer == 0 || bitrate_index == 15 || sampling == 3 ||
            (id == 1 && layer == 3 && protection == 1)) {
            p++;
            continue;
        }
        if (sync == 0xFFE || layer == 3 || bitrate_index == 0) {
            o.refused = true;
            break;
        }
        int nch = mode == 3 ? 1 : 2;
        int fs = frame_hz[id][sampling];
        bool lsf_layer3 = layer == 1 && id == 0;
        long length = long(lsf_layer3 ? 72000 : 144000) * frame_kbits[id][3 - layer][bitrate_index] / fs;
        if (p + size_t(length + padding) > b.size()) break;  // a frame cut short is not played
        if (o.frames++ == 0) {
            o.channels = nch;
            o.frequency = fs;
        }
        bool produces = true;
        if (layer == 1 && reservoir_filling) {
            size_t si = p + 4 + (protection ? 0 : 2);
            auto at = [&b](size_t i) { return i < b.size() ? unsigned(b[i]) : 0u; };
            long main_data_begin = id ? long(at(si) << 1 | at(si + 1) >> 7) : long(at(si));
            long header_bytes = 4 + (protection ? 0 : 2) + (id ? (nch == 1 ? 17 : 32) : (nch == 1 ? 9 : 17));
            auto tag_at = [&b](size_t i, const char* tag) {
                return i + 4 <= b.size() && b[i] == tag[0] && b[i + 1] == tag[1] && b[i + 2] == tag[2] && b[i + 3] == tag[3];
            };
            // With a CRC word the tag may also sit where the main data would begin without it.
            auto xing_at = [&](size_t i) { return tag_at(i, "Xing") || tag_at(i, "Info"); };
            size_t main_data = p + size_t(header_bytes);
            bool information = collected == 0 && (xing_at(main_data) || xing_at(main_data - (protection ? 0 : 2)) ||
                                                  tag_at(p + 36, "VBRI"));
            if (information) {
                produces = false;
                o.silent_frames++;
            } else if (collected < main_data_begin) {
                collected += length + padding - header_bytes;
                produces = false;
                o.silent_frames++;
            } else {
                reservoir_filling = false;
            }
        }
        if (produces) {
            o.decoded.push_back({nch, size_t(lsf_layer3 ? 576 : 1152) * size_t(nch)});
            o.samples += o.decoded.back().samples;
        }
        p += size_t(length + padding);
    }
    return o;
}
