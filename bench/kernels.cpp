// Times the decoder's kernels one by one, on every path of every level this
// processor runs: the synthesis (window, ring, DCT and sample output) per slot
// of one channel (of a stereo and of a mono stream) and per slot of both
// channels in one pass,
// the IMDCT of long blocks per subband, the line scaling per line, the alias
// reduction per boundary and, on each Layer III stream given, the Huffman
// decoding per symbol (pair or quadruple), replayed from the stream's own
// granules. Prints one tab-separated row per kernel, the least time of many
// repeats in processor cycles where the cycle counter can be read, else in
// nanoseconds.
//
// Usage: sonaplay-kernels [LAYER3_STREAM...]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__) && __has_include(<linux/perf_event.h>)
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>
#define KERNELS_CYCLE_COUNTER 1
#endif

#include "bitstream/bitstream.h"
#include "layer3/layer3.h"
#include "output/output.h"

namespace {

// ---- The clock -------------------------------------------------------------------------

// The user-mode cycle counter of this thread, or, where it cannot be read, the
// steady clock in nanoseconds.
class Clock {
    static inline volatile int busy;

public:
    Clock() {
#if defined(KERNELS_CYCLE_COUNTER)
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_CPU_CYCLES;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        // Opened, but counting nothing: a virtual machine without the counters.
        const uint64_t before = counter();
        for (int i = 0; i < 100000; i++) busy = i;
        if (fd_ >= 0 && counter() == before) {
            close(fd_);
            fd_ = -1;
        }
#endif
    }
    const char* unit() const { return fd_ >= 0 ? "cycles" : "ns"; }
    uint64_t now() const {
        if (fd_ >= 0) return counter();
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }

private:
    uint64_t counter() const {
        uint64_t count = 0;
#if defined(KERNELS_CYCLE_COUNTER)
        if (fd_ >= 0 && read(fd_, &count, sizeof count) != sizeof count) count = 0;
#endif
        return count;
    }
    int fd_ = -1;
};

const Clock clock_source;

// The least time of repeats of run, per unit of work: run does `units` units.
template <typename Run>
double per_unit(Run run, double units, int repeats = 100) {
    uint64_t best = UINT64_MAX;
    for (int r = 0; r < repeats; r++) {
        const uint64_t start = clock_source.now();
        run();
        best = std::min(best, clock_source.now() - start);
    }
    return double(best) / units;
}

std::vector<int> levels_run() {
    std::vector<int> levels;
    for (int level = 0; level < simd_level_count; level++)
        if (t_simd_level_names[level] && processor_runs(level)) levels.push_back(level);
    return levels;
}

// ---- The kernels on made-up input -----------------------------------------------------

std::mt19937 random_source(21);

// Per slot of one channel in frames of `channels` (a mono stream's samples
// are stored alone, a stereo stream's beside the other channel's).
double one_channel_per_slot(int level, int channels) {
    select_synthesis_path(level);
    nch = channels;
    static double in[32 * 18];
    std::uniform_real_distribution<double> value(-0.3, 0.3);
    for (double& v : in) v = value(random_source);
    constexpr int granules = 40;
    return per_unit(
        [channels] {
            for (int g = 0; g < granules; g++) synthesize_granule_from(channels == 2 ? g & 1 : 0, in, 18);
        },
        granules * 18.0);
}

double synthesis_per_slot(int level) { return one_channel_per_slot(level, 2); }
double synthesis_mono_per_slot(int level) { return one_channel_per_slot(level, 1); }

// Per slot of both channels, synthesised in one pass.
double synthesis_pair_per_slot(int level) {
    select_synthesis_path(level);
    nch = 2;
    static double in[2][32 * 18];
    std::uniform_real_distribution<double> value(-0.3, 0.3);
    for (auto& channel : in)
        for (double& v : channel) v = value(random_source);
    constexpr int granules = 20;
    return per_unit(
        [] {
            for (int g = 0; g < granules; g++) synthesize_granules_from(in[0], in[1], 18);
        },
        granules * 18.0);
}

void random_spectrum() {
    std::uniform_real_distribution<double> value(-3000.0, 3000.0);
    for (auto& channel : xr)
        for (double& v : channel) v = value(random_source);
}

double imdct_per_subband(int level) {
    const ImdctPath path = path_for_level(t_imdct_paths, level);
    random_spectrum();
    constexpr int calls = 40;
    return per_unit(
        [path] {
            for (int c = 0; c < calls; c++) path(0, 0, 32, c & 1, res);
        },
        calls * 32.0);
}

double alias_per_boundary(int level) {
    const AliasPath path = path_for_level(t_alias_paths, level);
    random_spectrum();
    constexpr int calls = 100;
    return per_unit(
        [path] {
            for (int c = 0; c < calls; c++) path(c & 1, 1, 32);
        },
        calls * 31.0);
}

double scaling_per_line(int level) {
    const ScaleLinesPath path = path_for_level(t_scale_lines_paths, level);
    static int32_t values[576];
    static double out[576];
    // The long bands' last lines at 44.1 kHz, each with its own gain.
    static const int32_t last[22] = {3,   7,   11,  15,  19,  23,  29,  35,  43,  51,  61,
                                     73,  89,  109, 133, 161, 195, 237, 287, 341, 417, 575};
    static double gains[22];
    // Small magnitudes with both signs, falling with frequency as decoded spectra's do.
    for (int i = 0; i < 576; i++) {
        std::geometric_distribution<int> magnitude(0.2 + 0.7 * i / 576);
        values[i] = std::min(magnitude(random_source), 8206) * (random_source() & 1 ? -1 : 1);
    }
    for (int b = 0; b < 22; b++) gains[b] = 0.001 * (1 + b % 7);
    constexpr int calls = 100;
    return per_unit(
        [path] {
            for (int c = 0; c < calls; c++) path(values, gains, last, out, 576);
        },
        calls * 576.0);
}

// ---- Huffman decoding replayed from a stream ------------------------------------------

struct HuffmanCall {
    SideInfo info;
    int gr, ch, scalefactor_bits;
    int32_t start;
};

// The ring bytes the decoder may read: the ring and its guard bytes.
constexpr int ring_bytes = ring_size + 8;

struct Recording {
    std::vector<std::array<uint8_t, ring_bytes>> rings;
    std::vector<HuffmanCall> calls;
    std::vector<size_t> first_call;  // per ring, and the count of calls
    double symbols = 0;  // pairs and quadruples decoded
};

Recording recording;
size_t frame_number;
HuffmanPath recorded_path;

void record_granule(const SideInfo& info, int gr, int ch, int scalefactor_bits) {
    if (recording.rings.size() <= frame_number) {
        recording.rings.emplace_back();
        memcpy(recording.rings.back().data(), buffer, ring_bytes);
        recording.first_call.push_back(recording.calls.size());
    }
    recording.calls.push_back({info, gr, ch, scalefactor_bits, data});
    const int pairs_end = std::min(2 * info.big_values[gr][ch], 576);
    recorded_path(info, gr, ch, scalefactor_bits);
    recording.symbols += pairs_end / 2 + (std::max(non_zero[ch] - pairs_end, 0) + 3) / 4;
}

// Decodes up to max_frames Layer III frames of the stream, recording every call of the
// Huffman decoder with the ring it read. False when the file holds no Layer III frame.
bool record_stream(const char* path, size_t max_frames) {
    recording = Recording{};
    in_file = fopen(path, "rb");
    if (!in_file) return false;
    static uint8_t play_buffer[play_buffer_bytes];
    PlayBuffer[0] = PlayBuffer[1] = play_buffer;
    data = append = 0;
    f_bdirty = 1;
    bclean_bytes = 0;
    memset(s, 0, sizeof s);
    skip_id3v2_tag();
    recorded_path = huffman_path;
    huffman_path = record_granule;
    FrameHeader header;
    for (frame_number = 0; frame_number < max_frames && gethdr(header) == hdr_ok; frame_number++) {
        if (header.protection_bit == 0) getcrc();
        if (header.layer != 1) break;
        BufferPointer = play_buffer;
        BufferFill = 0;
        layer3_frame(header);
    }
    huffman_path = recorded_path;
    recording.first_call.push_back(recording.calls.size());
    fclose(in_file);
    in_file = nullptr;
    return !recording.calls.empty();
}

// Replays the recorded calls of frames first..end-1 on path: each frame's ring copied
// in, then its calls; with no path only the copies.
void replay(HuffmanPath path, size_t first, size_t end) {
    for (size_t ring = first; ring < end; ring++) {
        memcpy(buffer, recording.rings[ring].data(), ring_bytes);
        if (!path) continue;
        for (size_t c = recording.first_call[ring]; c < recording.first_call[ring + 1]; c++) {
            const HuffmanCall& call = recording.calls[c];
            data = call.start;
            path(call.info, call.gr, call.ch, call.scalefactor_bits);
        }
    }
}

// The least time of each few frames' replay, summed: a disturbance spoils one piece
// of one repeat, not a whole repeat.
uint64_t least_replay(HuffmanPath path) {
    constexpr size_t piece = 20;
    const size_t frames = recording.rings.size();
    std::vector<uint64_t> best((frames + piece - 1) / piece, UINT64_MAX);
    for (int r = 0; r < 25; r++)
        for (size_t p = 0; p < best.size(); p++) {
            const uint64_t start = clock_source.now();
            replay(path, p * piece, std::min(frames, (p + 1) * piece));
            best[p] = std::min(best[p], clock_source.now() - start);
        }
    uint64_t sum = 0;
    for (uint64_t b : best) sum += b;
    return sum;
}

double huffman_per_symbol(int level) {
    const HuffmanPath path = path_for_level(t_huffman_paths, level);
    // The copies of the rings alone are taken off the replay's time.
    return (double(least_replay(path)) - double(least_replay(nullptr))) / recording.symbols;
}

// ---- The table -------------------------------------------------------------------------

void print_row(const char* kernel, const char* unit, const std::vector<int>& levels, double (*time)(int)) {
    printf("%s\t%s", kernel, unit);
    for (int level : levels) printf("\t%.2f", time(level));
    printf("\n");
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    premultiply();
    imdct_init();
    calculate_t43();
    const std::vector<int> levels = levels_run();
    printf("kernel\tper (%s)", clock_source.unit());
    for (int level : levels) printf("\t%s", t_simd_level_names[level]);
    printf("\n");
    print_row("synthesis: window, ring, DCT-32, samples", "slot", levels, synthesis_per_slot);
    print_row("synthesis, both channels in one pass", "slot (2 ch)", levels, synthesis_pair_per_slot);
    print_row("synthesis of a mono stream", "slot", levels, synthesis_mono_per_slot);
    for (int i = 1; i < argc; i++) {
        if (!record_stream(argv[i], 2000)) {
            fprintf(stderr, "%s: no Layer III frames\n", argv[i]);
            return 1;
        }
        const std::string name = std::string("Huffman: ") + argv[i];
        print_row(name.c_str(), "symbol", levels, huffman_per_symbol);
    }
    print_row("IMDCT-36", "subband", levels, imdct_per_subband);
    print_row("line scaling", "line", levels, scaling_per_line);
    print_row("alias reduction", "boundary", levels, alias_per_boundary);
    return 0;
}
