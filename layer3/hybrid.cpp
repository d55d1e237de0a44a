// Layer III hybrid filterbank, frequency to time, for one channel: alias-reduction
// butterflies, a fast 36-point or three 12-point IMDCTs per subband, windowing,
// overlap-add with the previous granule and the inversion of odd subbands. The
// kernels are in kernels_body.h, their constants in imdct_tables.cpp.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "layer3/internal.h"
#include "layer3/layer3.h"
#include "output/output.h"

double s[2][18][32];

const double t_cs[8] = {0.857492925712, 0.881741997318, 0.949628649103, 0.983314592492,
                        0.995517816065, 0.999160558175, 0.999899195243, 0.999993155067};
const double t_ca[8] = {-0.514495755427, -0.471731968565, -0.313377454204, -0.181913199611,
                        -0.0945741925262, -0.040965582885200004, -0.0141985685725, -0.00369997467375};

void imdct_range(int t, int first, int end, int ch, double (*out)[18]) {
    first = std::clamp(first, 0, 32);
    end = std::clamp(end, first, 32);
    imdct_path(t & 3, first, end, ch & 1, out);
}

void imdct(int block_type, int sb, int ch) {
    t_imdct_paths[0].function(block_type & 3, sb & 31, (sb & 31) + 1, ch & 1, res);
}

void alias_reduction(int ch) { t_alias_paths[0].function(ch & 1, 1, 32); }

// ---- One channel's granule ----------------------------------------------------------

// Zeros of either sign; the bits are ORed without the sign so that the loop vectorises.
static bool subband_is_zero(const double* x) {
    uint64_t bits = 0;
    for (int k = 0; k < 18; k++) bits |= std::bit_cast<uint64_t>(x[k]) << 1;
    return bits == 0;
}

// Subbands below the returned one hold the last non-zero value of xr[ch].
static int spectrum_end(int ch, int n) {
    while (n > 0 && subband_is_zero(xr[ch] + 18 * (n - 1))) n--;
    return n;
}

void hybrid_synthesis(int gr, int ch, const SideInfo& info, double (*out)[18]) {
    ch &= 1;
    int ws = info.window_switching_flag[gr][ch];
    int bt = info.block_type[gr][ch] & 3;
    int count = std::clamp(int(no_of_imdcts[ch]), 2, 32);
    int top = spectrum_end(ch, 32);
    // Short blocks get no alias reduction, mixed ones only between their two long
    // subbands. Boundaries between two silent subbands leave them silent (up to the
    // signs of zeros), and those above the IMDCT count touch no transformed subband:
    // both are skipped.
    bool short_block = is_short_block(info, gr, ch);
    bool mixed = short_block && info.mixed_block_flag[gr][ch] == 1;
    if (!short_block || mixed) {
        int end = mixed ? 2 : 32;
        alias_path(ch, 1, std::min(std::min(top, count) + 1, end));
        top = std::max(top, std::min(top + 1, end));
    }

    // A mixed block transforms its two lowest subbands with the normal window and the
    // rest with the window of its block type, start and stop blocks included.
    int t01 = ws == 0 || info.mixed_block_flag[gr][ch] == 1 ? 0 : bt;
    int t = ws == 0 ? 0 : bt;
    // Zero subbands at the top transform to the hand-over below, so they join it.
    int n = std::min(count, std::max(top, 2));
    n = std::max(spectrum_end(ch, n), 2);
    if (t01 == t) {
        imdct_range(t, 0, n, ch, out);
    } else {
        imdct_range(t01, 0, 2, ch, out);
        imdct_range(t, 2, n, ch, out);
    }

    // The spectrum above is zero: only the overlap remains.
    hand_over_path(n, ch, out);
}
