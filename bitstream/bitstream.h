// Bitstream input: the frame-header reader (straight from the input), the
// main-data ring with its bit reader (also the Layer III reservoir), and the
// Layer III side information.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The sizeof(Word) bytes at p as one word, most significant byte first.
template <typename Word>
inline Word big_endian(const uint8_t* p) {
    static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
    Word word;
    memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) return word;
    else if constexpr (sizeof(Word) == 4) return __builtin_bswap32(word);
    else return __builtin_bswap64(word);
}

// ---- Types and sizes ---------------------------------------------------------------

struct FrameHeader {
    int32_t ID;
    int32_t layer;  // as coded: 3, 2, 1 for Layers I, II, III
    int32_t protection_bit;
    int32_t bitrate_index;
    int32_t sampling_frequency;
    int32_t padding_bit;
    int32_t private_bit;
    int32_t mode;
    int32_t mode_extension;  // 0 when mode is 0
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
};

enum : int {
    hdr_ok = 0,
    hdr_read_error = 1,
    hdr_mpeg25 = 2,
    hdr_layer1 = 4,
    hdr_free_format = 16,
    hdr_end_of_stream = 48,
};

constexpr int ring_size = 4096;  // of the main-data ring
constexpr int fill_max = 2048;   // the most one fill appends

struct SideInfo {
    int32_t main_data_begin;
    int32_t scfsi[2][4];
    int32_t part2_3_length[2][2];
    int32_t big_values[2][2];
    int32_t global_gain[2][2];
    int32_t scalefac_compress[2][2];
    int32_t window_switching_flag[2][2];
    int32_t block_type[2][2];
    int32_t mixed_block_flag[2][2];
    int32_t table_select[2][2][3];
    int32_t subblock_gain[2][2][3];
    int32_t region0_count[2][2];
    int32_t region1_count[2][2];
    int32_t preflag[2][2];
    int32_t scalefac_scale[2][2];
    int32_t count1table_select[2][2];
};

// ---- State: the globals of this folder and their reset ---------------------------

extern FILE* in_file;  // the input, opened and closed by the player

// 32 data bytes and 3 spare bytes that a read near the end may fetch.
extern uint8_t hdr_buffer[35];
extern int32_t hdr_bitpos;

// Main-data ring of 4096 bytes, guard bytes 4096..4099 (copy of 0..3), landing
// area to 6143.
extern uint8_t buffer[ring_size + fill_max];
extern int32_t append;  // byte position of the next fill
extern int32_t data;    // bit position of the next read, modulo 32768

extern SideInfo side_info;

// At the start of a stream, in_file just opened: forgets the input read ahead
// and the frame before, and sets data and append to 0.
void reset_bitstream();

// ---- Frame header ----------------------------------------------------------------

extern const int32_t t_sampling_frequency[2][3];     // [ID][sampling_frequency], Hz
extern const int16_t t_bitrate[2][3][15];            // [ID][3 - layer][bitrate_index], kbit/s

// Next n bits (1..25) of hdr_buffer at hdr_bitpos. Inline: the side
// information takes some thirty fields a granule and channel.
inline uint32_t hdr_bits(int n) {
    uint32_t value = (big_endian<uint32_t>(hdr_buffer + (hdr_bitpos >> 3)) << (hdr_bitpos & 7)) >> (32 - n);
    hdr_bitpos += n;
    return value;
}
// Bytes of the frame, header included, as its header gives them; free format
// (bitrate_index 0) gives the padding alone.
int32_t frame_bytes(const FrameHeader& header);
// Bytes of the header and of the CRC word after it.
int32_t header_bytes(const FrameHeader& header);
// Searches the input for the next frame header; returns a hdr_ status. A
// header is taken only with its whole frame, and only where the frame before it
// ended (and a header, a tag or the end of the input follows it, or no
// confirmed header starts inside it) or where the next frame's header follows
// at its length with the same version, layer and sampling frequency (free
// format: at a distance the one after repeats); a refused kind only where no
// playable stream's confirmed header lies ahead. Other candidates are junk. A
// break (Ctrl-C) while the input is awaited ends the stream (hdr_end_of_stream).
int gethdr(FrameHeader& header);
// Reads and discards the CRC word after a header with protection_bit 0.
void getcrc();
// At the start of a stream, after reset_bitstream: reads past the tags there
// (ID3v2 tags, several in a row), each by the size in its header.
void skip_id3v2_tag();

// ---- Main-data buffer ------------------------------------------------------------

// Appends the next n (0..2048) input bytes at append; short reads are silent.
void fillbfr(int32_t n);

// The 32 bits at bit position pos of the ring, most significant first.
inline uint32_t ring_window(int32_t pos) {
    return big_endian<uint32_t>(buffer + (pos >> 3)) << (pos & 7);
}

// The 64 bits at byte pos of the ring (any value; taken modulo the ring),
// most significant first. The guard bytes serve all but the last three starts.
inline uint64_t ring_word64(int32_t pos) {
    const int32_t p = pos & (ring_size - 1);
    if (__builtin_expect(p > ring_size - 4, 0))
        return uint64_t(ring_window(p << 3)) << 32 | ring_window(((p + 4) & (ring_size - 1)) << 3);
    return big_endian<uint64_t>(buffer + p);
}

// The bits from bit position pos (any value; taken modulo the ring) on,
// most significant first; at least the first 57 are valid.
inline uint64_t ring_bits64(uint32_t pos) { return ring_word64(int32_t(pos >> 3)) << (pos & 7); }

// Next n bits (0..25) at data; n = 0 gives 0 and leaves data alone.
inline uint32_t getbits(int n) {
    if (n == 0) return 0;
    uint32_t value = ring_window(data) >> (32 - n);
    data = (data + n) & 32767;
    return value;
}

// ---- Layer III side information ---------------------------------------------------

// Bytes of side information: 17 / 32 (MPEG-1 mono / two channels), 9 / 17 (MPEG-2).
int side_info_bytes(const FrameHeader& header);
// Reads one frame's side information from the input into info.
void getinfo(const FrameHeader& header, SideInfo& info);
