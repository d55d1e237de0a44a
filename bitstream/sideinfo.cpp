// Layer III side information, read straight from the input into hdr_buffer.
#include "bitstream/bitstream.h"
#include "bitstream/input.h"

// Sizes a Layer III side-information block and unpacks it into a SideInfo. getinfo takes the block
// from the input, rewinds hdr_bitpos and pulls the fields out in stream order, so one wrong width
// would shift every field after it.
SideInfo side_info;

int side_info_bytes(const FrameHeader& header) {
    bool mono = header.mode == 3;
    if (header.ID == 1) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

void getinfo(const FrameHeader& header, SideInfo& info) {
    int channels = header.mode == 3 ? 1 : 2;
    bool mpeg1 = header.ID == 1;
    hdr_bitpos = 0;
    if (read_input(hdr_buffer, size_t(side_info_bytes(header))) != size_t(side_info_bytes(header))) {
        // Reported by the next header read; the fields come from what hdr_buffer holds.
    }

    info.main_data_begin = hdr_bits(mpeg1 ? 9 : 8);
    // Private bits, dropped but still counted: MPEG-1 stereo has 9 + 3 + 8 scfsi bits + 4 x 59 =
    // 256 bits, the 32 bytes of side_info_bytes.
    hdr_bits(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (mpeg1)
        for (int ch = 0; ch < channels; ch++)
            for (int group = 0; group < 4; group++) info.scfsi[ch][group] = hdr_bits(1);

    for (int gr = 0; gr < (mpeg1 ? 2 : 1); gr++) {
        for (int ch = 0; ch < channels; ch++) {
            info.part2_3_length[gr][ch] = hdr_bits(12);
            info.big_values[gr][ch] = hdr_bits(9);
            info.global_gain[gr][ch] = hdr_bits(8);
            info.scalefac_compress[gr][ch] = hdr_bits(mpeg1 ? 4 : 9);
            info.window_switching_flag[gr][ch] = hdr_bits(1);
            // Both branches take 22 bits (2 + 1 + 2 x 5 + 3 x 3, or 3 x 5 + 4 + 3), so the block's
            // length doesn't depend on the flag.
            if (info.window_switching_flag[gr][ch]) {
                info.block_type[gr][ch] = hdr_bits(2);
                info.mixed_block_flag[gr][ch] = hdr_bits(1);
                info.table_select[gr][ch][0] = hdr_bits(5);
                info.table_select[gr][ch][1] = hdr_bits(5);
                info.table_select[gr][ch][2] = 0;
                for (int w = 0; w < 3; w++) info.subblock_gain[gr][ch][w] = hdr_bits(3);
            } else {
                for (int r = 0; r < 3; r++) info.table_select[gr][ch][r] = hdr_bits(5);
                info.region0_count[gr][ch] = hdr_bits(4);
                info.region1_count[gr][ch] = hdr_bits(3);
                // Not transmitted here; 0, the normal long block, replaces an earlier frame's
                // value.
                info.block_type[gr][ch] = 0;
            }
            if (mpeg1) info.preflag[gr][ch] = hdr_bits(1);
            info.scalefac_scale[gr][ch] = hdr_bits(1);
            info.count1table_select[gr][ch] = hdr_bits(1);
        }
    }
}
