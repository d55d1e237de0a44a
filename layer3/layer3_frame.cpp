// The Layer III frame driver: side information, the main data appended to the ring
// with the reservoir's start-up rule, then per granule the pipeline from scale factors
// to the synthesis filterbank and one block of output.

#include <cstring>
#include <initializer_list>

#include "layer3/internal.h"
#include "layer3/layer3.h"
#include "output/output.h"

int32_t f_bdirty = 1;
int32_t bclean_bytes = 0;

void reset_layer3() {
    f_bdirty = 1;
    bclean_bytes = 0;
    memset(s, 0, sizeof s);
}

// Bytes of main data that the frame carries after header, CRC word and side information.
static int32_t main_data_bytes(const FrameHeader& header) {
    int32_t m = frame_bytes(header) - header_bytes(header) - side_info_bytes(header);
    return m < 0 ? 0 : m > fill_max ? fill_max : m;
}

// The hybrid filterbank of each channel into res, then the synthesis: with two
// channels, both in one pass, the first's filterbank written to an array of its own.
static void synthesize_channels(int gr) {
    if (nch != 2) {
        hybrid_synthesis(gr, 0, side_info, res);
        synthesize_granule(0);
        return;
    }
    static double first[32][18];
    hybrid_synthesis(gr, 0, side_info, first);
    hybrid_synthesis(gr, 1, side_info, res);
    synthesize_granules_from(&first[0][0], &res[0][0], 18);
}

// An encoder's VBR or gapless information frame ("Xing", "Info" or "VBRI"): a
// frame that carries no sound, with the tag where its main data would begin, or,
// in a stream written with CRC words, two bytes earlier, right after header and side
// information as if there were no CRC word (VBRI: 32 bytes after the header).
static bool is_information_frame(const FrameHeader& header, int32_t first_byte, int32_t m) {
    for (int gr = 0; gr < (header.ID == 1 ? 2 : 1); gr++)
        for (int ch = 0; ch < nch; ch++)
            if (side_info.part2_3_length[gr][ch] != 0) return false;
    int32_t side = side_info_bytes(header);
    int32_t main_data = header_bytes(header) + side;
    // Byte pos of the frame from its header on; the side information is in hdr_buffer.
    auto frame_byte = [&](int32_t pos) {
        return pos >= main_data ? buffer[(first_byte + pos - main_data) & (ring_size - 1)]
                                : hdr_buffer[pos - (main_data - side)];
    };
    auto tag_at = [&](int32_t pos, const char* tag) {
        if (pos < main_data - side || pos + 4 > main_data + m) return false;
        for (int i = 0; i < 4; i++)
            if (frame_byte(pos + i) != uint8_t(tag[i])) return false;
        return true;
    };
    for (int32_t pos : {main_data, 4 + side})
        if (tag_at(pos, "Xing") || tag_at(pos, "Info")) return true;
    return tag_at(36, "VBRI");
}

int layer3_frame(const FrameHeader& header) {
    nch = header.mode == 3 ? 1 : 2;
    getinfo(header, side_info);
    int32_t m = main_data_bytes(header);
    int32_t first_byte = append;  // where this frame's main data lands in the ring
    fillbfr(m);

    if (f_bdirty == 1) {
        // The information frame at the start of a stream is not played, and its
        // bytes are no main data.
        if (bclean_bytes == 0 && is_information_frame(header, first_byte, m)) {
            append = first_byte;
            return 0;
        }
        // Frames that reach back before the first byte received are only collected.
        if (bclean_bytes < side_info.main_data_begin) {
            bclean_bytes += m;
            return 0;
        }
        f_bdirty = 0;
        bclean_bytes = 0;
    }

    data = ((first_byte - side_info.main_data_begin) & (ring_size - 1)) * 8;
    t_l = t_b8_l[header.ID][header.sampling_frequency];
    t_s = t_b8_s[header.ID][header.sampling_frequency];

    bool joint = header.mode == 1 && header.mode_extension != 0;
    int granules = header.ID == 1 ? 2 : 1;
    for (int gr = 0; gr < granules; gr++) {
        for (int ch = 0; ch < nch; ch++) {
            int bits = decode_scalefactors(side_info, header, gr, ch);
            decode_huffman_data(side_info, gr, ch, bits);
        }
        if (joint)
            requantize_ms(gr, side_info, header);
        else
            for (int ch = 0; ch < nch; ch++) requantize_mono(gr, ch, side_info, header);
        synthesize_channels(gr);
        printout();
    }
    return 0;
}
