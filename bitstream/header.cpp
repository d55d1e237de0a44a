// Frame-header reader: finds and checks the next header straight from the
// input, and reads past the CRC word.
#include "bitstream/bitstream.h"
#include "bitstream/input.h"

FILE* in_file;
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

uint32_t hdr_bits(int n) {
    const uint8_t* p = hdr_buffer + (hdr_bitpos >> 3);
    uint32_t word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    uint32_t value = (word << (hdr_bitpos & 7)) >> (32 - n);
    hdr_bitpos += n;
    return value;
}

static int hdr_short_read() { return feof(in_file) ? hdr_end_of_stream : hdr_read_error; }

int gethdr(FrameHeader& header) {
    // Tags after the last frame are read past, so nothing in them is taken for a header.
    int tag;
    do {
        hdr_bitpos = 0;
        if (read_input(hdr_buffer, 4) != 4) return hdr_short_read();
        tag = skip_trailing_tag();
        if (tag == tag_input_ended) return hdr_short_read();
    } while (tag == tag_skipped);
    for (;;) {
        hdr_bitpos = 0;
        uint32_t sync = hdr_bits(12);
        if (sync == 0xFFF || sync == 0xFFE) {
            FrameHeader candidate;
            candidate.ID = hdr_bits(1);
            candidate.layer = hdr_bits(2);
            candidate.protection_bit = hdr_bits(1);
            candidate.bitrate_index = hdr_bits(4);
            candidate.sampling_frequency = hdr_bits(2);
            candidate.padding_bit = hdr_bits(1);
            candidate.private_bit = hdr_bits(1);
            candidate.mode = hdr_bits(2);
            candidate.mode_extension = hdr_bits(2);
            candidate.copyright = hdr_bits(1);
            candidate.original = hdr_bits(1);
            candidate.emphasis = hdr_bits(2);
            if (candidate.mode == 0) candidate.mode_extension = 0;

            bool valid = candidate.layer != 0 && candidate.bitrate_index != 15 &&
                         candidate.sampling_frequency != 3 &&
                         !(candidate.ID == 1 && candidate.layer == 3 && candidate.protection_bit == 1);
            if (valid) {
                if (sync == 0xFFE) return hdr_mpeg25;
                if (candidate.layer == 3) return hdr_layer1;
                if (candidate.bitrate_index == 0) return hdr_free_format;
                header = candidate;
                return hdr_ok;
            }
        }
        hdr_buffer[0] = hdr_buffer[1];
        hdr_buffer[1] = hdr_buffer[2];
        hdr_buffer[2] = hdr_buffer[3];
        int next = read_input_byte();
        if (next == EOF) {
            hdr_bitpos = 0;
            return hdr_short_read();
        }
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
