// The Layer III granule pipeline's shared state and stages, private to layer3/.
#pragma once

#include <bit>
#include <cstdint>

#include "bitstream/bitstream.h"
#include "layer3/huffman_tables.h"
#include "layer3/layer3.h"
#include "platform/machine.h"

// ---- Kernel widths ----------------------------------------------------------------

// The kernels' bodies at widths that no level of this build's baseline takes, built
// for the baseline all the same: the tests compare them with the portable paths on
// every processor, also where the levels that take them cannot run.
extern const KernelPaths<ScaleLinesPath> t_scale_lines_widths;
extern const KernelPaths<ImdctPath> t_imdct_widths;
extern const KernelPaths<HandOverPath> t_hand_over_widths;
extern const KernelPaths<AliasPath> t_alias_widths;
extern const KernelPaths<MidSidePath> t_mid_side_widths;

// ---- Scale-factor bands (frame driver) ----------------------------------------

extern const int32_t t_b8_l[2][3][22];  // last line of each long band, [ID][sampling_frequency]
extern const int32_t t_b8_s[2][3][13];  // last window line of each short band
extern const int32_t* t_l;              // rows of the current frame
extern const int32_t* t_s;

// Lines of short band b (0..12) in each of its three windows.
inline int short_band_width(int b) { return b == 0 ? t_s[0] + 1 : t_s[b] - t_s[b - 1]; }

// A granule's channel of short blocks (block type 2, mixed or not).
inline bool is_short_block(const SideInfo& info, int gr, int ch) {
    return info.window_switching_flag[gr][ch] == 1 && info.block_type[gr][ch] == 2;
}

// ---- Scale factors --------------------------------------------------------------

extern int32_t scalefac_l[2][2][22];     // [granule][channel][band]
extern int32_t scalefac_s[2][2][13][3];  // [granule][channel][band][window]
extern int32_t is_max[21];               // MPEG-2 right channel: largest value per band
extern int32_t intensity_scale;

// Reads one granule's and channel's scale factors; returns the bits read.
int decode_scalefactors(SideInfo& info, const FrameHeader& header, int gr, int ch);

// ---- Huffman decoding --------------------------------------------------------------

// is, non_zero: in layer3.h; tables, t_linbits and h_cue: in huffman_tables.h.

// Direct lookups of the Huffman decoder, one block per table number (formats in
// huffman_lookup.cpp), built at compile time: of single pairs or quadruples
// (t_lookup_bits[t] > 0), or of two pairs at a time (t_pair_lookup_bits[t] > 0).
constexpr int lookup_max_bits = 11;
constexpr int lookup_size = 7424;  // entries of all single blocks
constexpr int lookup_magnitudes = 32;  // flag of pair entries that hold magnitudes
extern const uint16_t (&t_lookup)[lookup_size];
extern const int32_t (&t_lookup_start)[34];
extern const int32_t (&t_lookup_bits)[34];
constexpr int pair_lookup_bits = 10;
constexpr int pair_lookup_size = 12288;  // entries of all two-pair blocks
constexpr int lookup_second_pair = 1 << 10;  // flag of two-pair entries that hold two
extern const uint32_t (&t_pair_lookup)[pair_lookup_size];
extern const int32_t (&t_pair_lookup_start)[32];
extern const int32_t (&t_pair_lookup_bits)[32];
// Second-level lookups of the codewords longer than their table's index: a first-level
// entry with no bits (bits 5..0 clear) and the block's number in bits 15..6 leads to the
// block, indexed by the rest bits after the index; its entries are magnitudes entries.
struct LongBlock {
    int32_t start;  // in t_long_lookup
    int32_t index_bits;  // of the first level
    int32_t rest;
};
constexpr int long_lookup_size = 968;
constexpr int long_block_count = 99;
extern const uint16_t (&t_long_lookup)[long_lookup_size];
extern const LongBlock (&t_long_blocks)[long_block_count];
// The decoder's read-ahead holds at least this many bits after each fetch; one fetch,
// made after the first of them, serves t_lookups_per_fetch[t] lookups of table number t
// with their escape and sign bits, and the next lookup.
constexpr int read_ahead_bits = 56;
extern const int32_t (&t_lookups_per_fetch)[32];

// Index in tables[t] of the entry that decodes the input window w (first bit in bit 31).
int huffman_entry(int t, uint32_t w);

// Decodes one granule's and channel's spectrum into is[ch]; leaves data at the
// end of its part2_3_length bits. On huffman_path (layer3.h).
void decode_huffman_data(const SideInfo& info, int gr, int ch, int scalefactor_bits);

// ---- Requantization and stereo -------------------------------------------------------

extern int32_t no_of_imdcts[2];
extern const int16_t (&t_reorder)[2][3][576];  // built at compile time from t_b8_s

double long_gain(int band, int global_gain, int scalefac_scale, int scalefac, int preflag);
double short_gain(int global_gain, int subblock_gain, int scalefac_scale, int scalefac);
// The table t_43 of x^t43_exponent for the magnitudes 0..8206 that the Huffman decoder
// can deliver, with signs: t_43_signed[t43_size - 1 + v] = sign(v) |v|^t43_exponent.
constexpr int t43_size = 8207;
extern const double (&t_43_signed)[2 * t43_size - 1];
extern const double (&t_43)[t43_size];  // its upper half: the powers of 0..8206

// The table entry of value, larger magnitudes than the table's counting as its last.
inline int t43_index(int value) {
    return (value < 1 - t43_size ? 1 - t43_size : value > t43_size - 1 ? t43_size - 1 : value) + t43_size - 1;
}

// sign(value) * |value|^(4/3) * gain, inline for the per-line loops, with no branch on
// the (random) sign: it rides on the table entry, and negating a factor negates the
// product exactly.
inline double scale_sample(int value, double gain) { return t_43_signed[t43_index(value)] * gain; }

// out[i] = scale_sample(values[i], gains[r]) for i < count, r the run that holds line i
// (run r ends at line last[r]), on scale_path (layer3.h).
void scale_lines(const int32_t* values, const double* gains, const int32_t* last, double* out, int count);
// gains[b] of the long bands b that hold the lines below `to` of a granule's channel,
// whose last lines are t_l's.
void long_band_gains(int gr, int ch, const SideInfo& info, int to, int preflag, double* gains);

// Sets x[first..575] to 0.0: the short part of a spectrum (from bitstream position
// first on, which the reorder keeps in place), before its coded lines are scattered.
void clear_short_part(double* x, int first);
void requantize_mono(int gr, int ch, const SideInfo& info, const FrameHeader& header);
void requantize_ms(int gr, const SideInfo& info, const FrameHeader& header);

// ---- Hybrid filterbank ----------------------------------------------------------------

extern double win[4][36];
extern const double t_cs[8];  // alias-reduction coefficients as stored
extern const double t_ca[8];

// Transform constants, each the single-precision rounding of its exact value.
extern const double (&t_imdct36)[4][9];  // 2cos(m pi/18); scales of O'; of v; of u
extern const double (&t_imdct12)[4][3];  // cos(k pi/6); scales of O'; of p; of m
extern const double (&t_sigma12)[12];    // the short window, sin((2i + 1) pi/24)

// The portable paths: alias reduction of one channel, IMDCT of one subband into res.
void alias_reduction(int ch);
void imdct(int block_type, int sb, int ch);
// IMDCT of subbands first..end-1 with block type t, frequency inversion included, into
// out, on imdct_path (layer3.h).
void imdct_range(int t, int first, int end, int ch, double (*out)[18]);
// Alias reduction, IMDCT and overlap of one channel's granule into out (res's layout).
void hybrid_synthesis(int gr, int ch, const SideInfo& info, double (*out)[18]);
