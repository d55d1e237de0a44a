// Layer III joint stereo: both channels of a granule requantized in one pass, with
// mid/side below the intensity bound and intensity positions above it (MPEG-1 ratios,
// MPEG-2 powers of two), and the IMDCT count taken from how far the spectra reach.

#include <algorithm>
#include <bit>

#include "layer3/internal.h"

namespace {

// Marks a line that is not intensity-coded; outside every legal position.
constexpr int32_t no_intensity = 0xFEED;

// 1/sqrt(2) as its stored twelve-digit decimal, not computed.
constexpr double ms_factor = 0.707106781188;

int lines_of(int n) { return std::clamp(n, 0, 576); }

// First short band (from 0) whose last window line satisfies 3 * t_s[b] + 2 >= n.
int short_band_reaching(int n) {
    int b = 0;
    while (b < 12 && 3 * t_s[b] + 2 < n) b++;
    return b;
}

// Subbands that hold the first n long lines, and the one beyond into which alias
// reduction carries the last eight lines of a subband.
int long_subbands(int n) { return std::min((n + 7) / 18 + 1, 32); }

int subbands_of_short_band(int b) { return (t_s[b] - 1) / 6 + 1; }

// The first line after the long band that holds the right channel's last non-zero
// value at or below line top; 0 when there is none.
int long_band_bound(int top) {
    while (top >= 0 && is[1][top] == 0) top--;
    if (top < 0) return 0;
    int b = 0;
    while (b < 21 && t_l[b] < top) b++;
    return t_l[b] + 1;
}

// A band's intensity position, or no_intensity where it is illegal. MPEG-1 positions
// run to 6 (a 4-bit scale factor may hold up to 15: 8 to 15 count like 7); an MPEG-2
// position is illegal at the band's is_max entry.
int32_t intensity_position(int32_t sf, int limit_index, const FrameHeader& header) {
    if (header.ID == 1) return sf >= 0 && sf < 7 ? sf : no_intensity;
    if (sf < 0 || sf > 31) return no_intensity;
    if (sf == is_max[limit_index]) return no_intensity;
    return sf;
}

// The top band (long 21, short 12) has no position of its own: it takes the band
// below's, with that band's test, or the neutral one where the band below is
// stereo-coded (an equal split in MPEG-1, both channels L in MPEG-2).
int32_t top_band_position(bool below_stereo, int32_t below_sf, int below_limit, const FrameHeader& header) {
    if (below_stereo) return header.ID == 1 ? 3 : 0;
    return intensity_position(below_sf, below_limit, header);
}

}  // namespace

const double t_is_ratio[7] = {1.0, 0.788675134596, 0.633974596215, 0.5, 0.366025403784, 0.211324865405, 0.0};

const double t_is_lsf[2][32] = {
    {1.0, 0.840896, 0.707107, 0.594604, 0.5, 0.420448, 0.353553, 0.297302, 0.25, 0.210224,
     0.176777, 0.148651, 0.125, 0.105112, 0.0883883, 0.0743254},
    {1.0, 0.707107, 0.5, 0.353553, 0.25, 0.176777, 0.125, 0.0883883, 0.0625, 0.0441942, 0.03125,
     0.0220971, 0.015625,
     // 0.0110485. Stored constants keep the bits the decoder has always used,
     // as its output follows from them; this one was first converted one unit
     // in the last place above the double nearest the decimal, which no
     // correctly rounding compiler gives from the decimal, hence its bits.
     std::bit_cast<double>(uint64_t(0x3F86A098915BDD77)), 0.0078125, 0.00552427},
};

// Fills bound[0..2] (one per short window, in window lines; bands below are
// stereo-coded, -1: none) and long_bound (in long lines, for long blocks and the long
// part of mixed blocks), sets both IMDCT counts, and returns 1 when mid/side is on.
static int intensity_bound(int bound[3], int& long_bound, int gr, const SideInfo& info, const FrameHeader& header) {
    bound[0] = bound[1] = bound[2] = -1;
    no_of_imdcts[0] = no_of_imdcts[1] = 32;
    int ms = header.mode_extension != 1;
    int nz1 = lines_of(non_zero[1]);
    // Both spectra reach into the transform: a right or side channel may be coded
    // beyond the left one.
    int m = std::max(lines_of(non_zero[0]), nz1);
    bool short_block = is_short_block(info, gr, 0);
    bool mixed = short_block && info.mixed_block_flag[gr][0] == 1;
    int n;

    if ((header.mode_extension & 1) == 0) {
        if (!short_block) {
            bound[0] = bound[1] = bound[2] = long_bound = m;
            n = long_subbands(m);
        } else {
            bound[0] = bound[1] = bound[2] = long_bound = 576;
            int b = 0;
            while (b < 12 && t_s[b] < m / 3) b++;
            n = subbands_of_short_band(b);
        }
    } else if (!short_block) {
        bound[0] = bound[1] = bound[2] = long_bound = long_band_bound(nz1 - 1);
        n = long_subbands(m);
    } else {
        // The last non-zero right value of each window, band by band from the top.
        int lowest = mixed ? 3 : 0;
        for (int b = short_band_reaching(nz1); b >= lowest; b--) {
            if (bound[0] >= 0 && bound[1] >= 0 && bound[2] >= 0) break;
            int width = short_band_width(b);
            int first = b == 0 ? 0 : 3 * (t_s[b - 1] + 1);
            for (int w = 0; w < 3; w++) {
                if (bound[w] >= 0) continue;
                const int32_t* window = is[1] + first + w * width;
                for (int k = width - 1; k >= 0; k--)
                    if (window[k] != 0) {
                        bound[w] = t_s[b] + 1;
                        break;
                    }
            }
        }
        long_bound = 0;
        if (mixed) {
            // A right value in any window's short bands makes the whole long part
            // stereo-coded; otherwise its bound follows the long bands. A window without
            // one is intensity-coded from short band 3.
            bool any = bound[0] >= 0 || bound[1] >= 0 || bound[2] >= 0;
            long_bound = any ? 36 : long_band_bound(35);
            for (int w = 0; w < 3; w++)
                if (bound[w] < 0) bound[w] = t_s[2] + 1;
        }
        n = subbands_of_short_band(short_band_reaching(m));
    }
    no_of_imdcts[0] = no_of_imdcts[1] = n;
    return ms;
}

namespace {

// How the lines of one band (and window) combine the channels: plain left/right,
// mid/side, or intensity, where both outputs are the left value times a factor (1.0
// for the side that keeps it, exactly L).
enum { left_right, mid_side, intensity };

struct LineRule {
    int kind;
    double left, right;
};

LineRule rule_of(int ms, int32_t position, const FrameHeader& header) {
    if (position >= 0 && position < (header.ID == 1 ? 7 : 32)) {
        if (header.ID == 1) {
            double r = t_is_ratio[position];
            return {intensity, 1.0 - r, r};
        }
        const double* t = t_is_lsf[intensity_scale & 1];
        if (position & 1) return {intensity, t[(position + 1) / 2], 1.0};
        return {intensity, 1.0, t[position / 2]};
    }
    return {ms ? mid_side : left_right, 0.0, 0.0};
}

// Combines the scaled left and right values l[j..end-1] and r[j..end-1] in place by
// the rule.
void combine(int j, int end, double* l, double* r, const LineRule& rule) {
    j = std::clamp(j, 0, 576);
    end = std::clamp(end, j, 576);
    if (rule.kind == intensity) {
        for (; j < end; j++) {
            const double left = l[j];
            l[j] = rule.left * left;
            r[j] = rule.right * left;
        }
    } else if (rule.kind == mid_side) {
        mid_side_path(l + j, r + j, end - j, ms_factor);
    }
}

// Long lines from 0 to stop-1 (at most 576) of both channels: both scaled by their band
// gains up to their own count of decoded lines (0.0 above it), then stereo-coded below
// the bound and by the band's intensity position from the bound on.
void joint_long(int gr, const SideInfo& info, const FrameHeader& header, int bound, int stop, int ms,
                int preflag0, int preflag1) {
    stop = std::clamp(stop, 0, 576);
    double gains[22];
    const int preflag[2] = {preflag0, preflag1};
    for (int ch = 0; ch < 2; ch++) {
        int n = std::min(lines_of(non_zero[ch]), stop);
        long_band_gains(gr, ch, info, n, preflag[ch], gains);
        scale_lines(is[ch], gains, t_l, xr[ch], n);
        std::fill(xr[ch] + n, xr[ch] + stop, 0.0);
    }
    int i = std::clamp(bound, 0, stop);
    combine(0, i, xr[0], xr[1], rule_of(ms, no_intensity, header));
    for (int b = 0; b < 22 && i < stop; b++) {
        int end = std::min(t_l[b] + 1, stop);
        if (end <= i) continue;
        int32_t position = b < 21 ? intensity_position(scalefac_l[gr][1][b], b, header)
                                  : top_band_position(bound > t_l[19] + 1, scalefac_l[gr][1][20], 20, header);
        combine(i, end, xr[0], xr[1], rule_of(ms, position, header));
        i = end;
    }
}

// Short bands from band b (bitstream position j) while j < limit; each window of a
// band is stereo-coded when the band lies below the window's bound. Both channels are
// scaled and combined in bitstream order first, then scattered to the window order.
// The positions left over get 0.0 in both channels.
void joint_short(int gr, const SideInfo& info, const FrameHeader& header, const int bound[3], int limit, int ms,
                 int j, int b) {
    const int16_t* reorder = t_reorder[header.ID & 1][header.sampling_frequency % 3];
    struct Segment {
        int start, end;
        LineRule rule;
    };
    Segment segments[39];
    int count = 0;
    int first = j;
    double gains[2][39], values[2][576];
    int32_t last[39];
    // Above the bound the right values are zero, so its gain may stay unset there.
    double gl = 0.0;
    double gr1 = 0.0;
    for (; b < 13 && j < limit; b++) {
        int width = short_band_width(b);
        for (int w = 0; w < 3; w++) {
            gl = short_gain(info.global_gain[gr][0], info.subblock_gain[gr][0][w], info.scalefac_scale[gr][0],
                            scalefac_s[gr][0][b][w]);
            int32_t position = no_intensity;
            if (t_s[b] < bound[w])
                gr1 = short_gain(info.global_gain[gr][1], info.subblock_gain[gr][1][w], info.scalefac_scale[gr][1],
                                 scalefac_s[gr][1][b][w]);
            else
                position = b < 12 ? intensity_position(scalefac_s[gr][1][b][w], 6 + b, header)
                                  : top_band_position(t_s[11] < bound[w], scalefac_s[gr][1][11][w], 17, header);
            gains[0][count] = gl;
            gains[1][count] = gr1;
            last[count] = j + width - first - 1;
            segments[count++] = {j, j + width, rule_of(ms, position, header)};
            j += width;
        }
    }
    if (j > first) {
        scale_lines(is[0] + first, gains[0], last, values[0] + first, j - first);
        scale_lines(is[1] + first, gains[1], last, values[1] + first, j - first);
    }
    // Neighbouring mid/side segments in one call.
    for (int k = 0, next; k < count; k = next) {
        next = k + 1;
        if (segments[k].rule.kind == mid_side)
            while (next < count && segments[next].rule.kind == mid_side) next++;
        combine(segments[k].start, segments[next - 1].end, values[0], values[1], segments[k].rule);
    }
    if (j < 576)
        for (double* x : xr) clear_short_part(x, first);
    for (int k = first; k < j; k++) {
        xr[0][reorder[k]] = values[0][k];
        xr[1][reorder[k]] = values[1][k];
    }
}

}  // namespace

void requantize_ms(int gr, const SideInfo& info, const FrameHeader& header) {
    int bound[3], long_bound;
    int ms = intensity_bound(bound, long_bound, gr, info, header);
    int m = std::max(lines_of(non_zero[0]), lines_of(non_zero[1]));

    if (!is_short_block(info, gr, 0)) {
        int stop = std::max(std::clamp(long_bound, 0, 576), m);
        joint_long(gr, info, header, long_bound, stop, ms, info.preflag[gr][0], info.preflag[gr][1]);
        for (int i = stop; i < 576; i++) xr[0][i] = xr[1][i] = 0.0;
    } else if (info.mixed_block_flag[gr][0] == 0) {
        joint_short(gr, info, header, bound, m, ms, 0, 0);
    } else {
        joint_long(gr, info, header, long_bound, 36, ms, 0, 0);
        joint_short(gr, info, header, bound, m, ms, 36, 3);
    }
}
