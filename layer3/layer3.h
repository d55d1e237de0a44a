// Layer III decoding: the frame driver with the reservoir start-up rule, and the
// granule pipeline from scale factors to the hybrid filterbank.
#pragma once

#include "bitstream/bitstream.h"
#include "platform/machine.h"

// ---- Kernel paths ----------------------------------------------------------------------

// Each kernel's table of paths, portable first, every one yielding the portable
// one's bits; the benchmarks time them one by one. The path chosen for each is
// in the State block.

// Huffman decoding of one granule's channel (decode_huffman_data) into is[ch] and non_zero[ch].
using HuffmanPath = void (*)(const SideInfo& info, int gr, int ch, int scalefactor_bits);
extern const KernelPaths<HuffmanPath> t_huffman_paths;
// out[i] = values[i]^(4/3) with its sign, times the gain of its run, for i < count:
// run r ends at line last[r] (ascending; the last run reaches count - 1) with gains[r].
using ScaleLinesPath = void (*)(const int32_t* values, const double* gains, const int32_t* last, double* out,
                                int count);
extern const KernelPaths<ScaleLinesPath> t_scale_lines_paths;
// IMDCT of xr[ch]'s subbands first..end-1 (within 0..32) with block type t (0..3),
// frequency inversion included, into out (laid out as res), overlapped with s[ch].
using ImdctPath = void (*)(int t, int first, int end, int ch, double (*out)[18]);
extern const KernelPaths<ImdctPath> t_imdct_paths;
// The overlap s[ch] of the subbands first..31, whose spectrum is zero, into out (laid
// out as res), odd slots of odd subbands negated; their overlap becomes 0.0.
using HandOverPath = void (*)(int first, int ch, double (*out)[18]);
extern const KernelPaths<HandOverPath> t_hand_over_paths;
// Alias reduction of xr[ch] at the subband boundaries first..end-1 (within 1..31).
using AliasPath = void (*)(int ch, int first, int end);
extern const KernelPaths<AliasPath> t_alias_paths;
// Mid/side stereo in place: left[i], right[i] = (left[i] + right[i]) factor,
// (left[i] - right[i]) factor for i < count.
using MidSidePath = void (*)(double* left, double* right, int count, double factor);
extern const KernelPaths<MidSidePath> t_mid_side_paths;

// ---- State: the globals of this folder and their reset ------------------------
// (The granule pipeline's other working arrays are private: internal.h.)

extern int32_t f_bdirty;      // 1 while the reservoir is not yet valid
extern int32_t bclean_bytes;  // main-data bytes collected while f_bdirty is 1
extern double s[2][18][32];   // IMDCT overlap memory, [channel][slot][subband]

extern int32_t is[2][578];   // Huffman-decoded values per channel, two spare entries
extern int32_t non_zero[2];  // lines written per channel, at most 576
extern double xr[2][576];    // requantized spectrum per channel: the IMDCT's and alias reduction's input

// The kernels' paths, chosen by select_layer3_paths.
extern HuffmanPath huffman_path;
extern ScaleLinesPath scale_path;
extern ImdctPath imdct_path;
extern HandOverPath hand_over_path;
extern AliasPath alias_path;
extern MidSidePath mid_side_path;

// At the start of a stream: the reservoir not yet valid and the overlap silent.
void reset_layer3();

// ---- Decoding ---------------------------------------------------------------------

// Start-up: copies the IMDCT windows into win.
void imdct_init();
// Start-up: builds the x^(4/3) table where the compiler cannot; a GCC build
// has it from compile time, and this does nothing.
void calculate_t43();

// Chooses the paths of Layer III's kernels for an instruction-set level.
void select_layer3_paths(int level);

// Decodes and plays one Layer III frame whose header has just been read; always 0.
int layer3_frame(const FrameHeader& header);
