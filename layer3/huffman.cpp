// Layer III Huffman decoding of one granule and channel into is: the big-values pairs
// in up to three regions with their escape bits, then the count1 quadruples. A direct
// lookup on the next few input bits gives the signed values of a short codeword, or of
// two for the tables without escapes, and the bits they take, or, where escape or sign
// bits lie beyond it, the magnitudes; longer codewords take a second lookup on the bits
// after the index.

#include <cstdio>
#include <cstdlib>

#include "layer3/internal.h"

int32_t is[2][578];
int32_t non_zero[2];

// The top len bits of a and b agree (always for len 0).
static inline bool same_prefix(uint32_t a, uint32_t b, uint32_t len) {
    return (uint64_t(a ^ b) >> (32 - len)) == 0;
}

// Index of the entry of table (with its cue row) that decodes the input window w.
static inline int find_entry(const uint32_t* table, const uint8_t* cue, uint32_t w) {
    uint32_t k = w >> 28;
    int pos = cue[k];
    uint32_t e = table[pos];
    if (same_prefix(w, e, (e >> 8) & 31)) return pos;

    // The codeword is longer than four bits; the entries that start with k lie
    // from cue[k] up to cue[k + 1]. Row 15 always matches at once.
    if (k == 15) {
        fputs(" h_cue clobbered. this is a bug. blip.\n", stdout);
        exit(-1);
    }
    int n = cue[k + 1] - cue[k];
    uint32_t key = (w & 0xFFFFE000u) | 0x1FF;
    pos = cue[k] + n / 2;
    n -= n / 2;
    while (n > 1) {
        int half = n / 2;
        pos += table[pos] < key ? half : -half;
        n -= half;
    }
    e = table[pos];
    if (!same_prefix(key, e, (e >> 8) & 31)) pos += key < e ? -1 : 1;
    return pos;
}

int huffman_entry(int t, uint32_t w) { return find_entry(tables[t], h_cue[t], w); }

namespace {

// The ends of the three big-values regions of a granule's channel, in lines.
void region_ends(const SideInfo& info, int gr, int ch, int* end) {
    // A damaged big_values may claim more than the 576 lines.
    int bv2 = 2 * info.big_values[gr][ch];
    if (bv2 > 576) bv2 = 576;

    if (info.window_switching_flag[gr][ch] == 0 && info.block_type[gr][ch] == 0) {
        int r0 = info.region0_count[gr][ch];
        int r1 = r0 + info.region1_count[gr][ch] + 1;
        end[0] = t_l[r0] + 1;
        if (end[0] > bv2) {
            end[0] = end[1] = bv2;
        } else {
            // Region counts that run past the last band end region 1 with the pairs.
            end[1] = r1 <= 21 ? t_l[r1] + 1 : bv2;
            if (end[1] > bv2) end[1] = bv2;
        }
    } else {
        if (is_short_block(info, gr, ch) && info.mixed_block_flag[gr][ch] == 0)
            end[0] = 3 * (t_s[2] + 1);
        else
            end[0] = t_l[7] + 1;
        if (end[0] > bv2) end[0] = bv2;
        end[1] = bv2;
    }
    end[2] = bv2;
}

// The decoder built once per level. It is scalar code: what a level changes is
// the instructions, as BMI2's shifts from the avx2 level on, whose counts come
// from any register and leave the flags alone (no moves through CL between one
// lookup and the next).
#define SONAPLAY_LEVEL_BODY "layer3/huffman_body.h"
#include "platform/levels.h"
#undef SONAPLAY_LEVEL_BODY

const KernelPath<HuffmanPath> huffman_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::decode_granule, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

}  // namespace

const KernelPaths<HuffmanPath> t_huffman_paths = huffman_paths;
HuffmanPath huffman_path = portable::decode_granule;

void decode_huffman_data(const SideInfo& info, int gr, int ch, int scalefactor_bits) {
    huffman_path(info, gr, ch, scalefactor_bits);
}
