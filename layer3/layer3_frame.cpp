// The Layer III frame driver: side information, the main data appended to the ring
// with the reservoir's start-up rule, then per granule the pipeline from scale factors
// to the synthesis filterbank and one block of output.

#include "layer3/internal.h"
#include "layer3/layer3.h"
#include "output/output.h"

int32_t f_bdirty = 1;
int32_t bclean_bytes = 0;

// Bytes of main data that the frame carries after header, CRC word and side information.
static int32_t main_data_bytes(const FrameHeader& header) {
    int32_t br = t_bitrate[header.ID][3 - header.layer][header.bitrate_index];
    int32_t fs = t_sampling_frequency[header.ID][header.sampling_frequency];
    int32_t length = br * (header.ID == 1 ? 144000 : 72000) / fs;
    int32_t before = 4 + side_info_bytes(header) + (header.protection_bit == 0 ? 2 : 0);
    int32_t m = length + header.padding_bit - before;
    return m < 0 ? 0 : m > fill_max ? fill_max : m;
}

int layer3_frame(const FrameHeader& header) {
    nch = header.mode == 3 ? 1 : 2;
    getinfo(header, side_info);
    int32_t m = main_data_bytes(header);

    // At the start of a stream, frames that reach back before the first byte received
    // are only collected.
    if (f_bdirty == 1) {
        if (bclean_bytes < side_info.main_data_begin) {
            fillbfr(m);
            bclean_bytes += m;
            return 0;
        }
        f_bdirty = 0;
        bclean_bytes = 0;
    }

    data = ((append - side_info.main_data_begin) & (ring_size - 1)) * 8;
    fillbfr(m);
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
        for (int ch = 0; ch < nch; ch++) {
            hybrid_synthesis(gr, ch, side_info);
            for (int slot = 0; slot < 18; slot++) poly(ch, slot);
        }
        printout();
    }
    return 0;
}
