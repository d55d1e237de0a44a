// Synthesis and output: the polyphase filterbank that turns 32 subbands into
// 16-bit PCM, and the two alternating play buffers handed to the card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// ---- Synthesis ------------------------------------------------------------------

extern double res[32][18];  // synthesis input of one channel: [subband][time slot]
extern int32_t nch;         // channels of the current frame, set by the layer decoders

// One PCM block: 18 slots x 32 samples x nch, interleaved, each sample stored
// as 16-bit big-endian (the card's byte order) whatever the host.
extern int16_t sample_buffer[1152];

// Scales the synthesis window once at start-up.
void premultiply();
// Synthesises time slot `slot` of channel `ch` from res into sample_buffer.
void poly(int ch, int slot);
// The same for time slots 0 to 17 in order: one block of channel `ch`, bit
// for bit as 18 calls of poly, faster.
void synthesize_granule(int ch);
// The same from in[stride * subband + slot] in place of res, for a decoder
// that keeps its subband samples in an array of its own.
void synthesize_granule_from(int ch, const double* in, int stride);
// Both channels of a frame of two: channel 0 from in0 and channel 1 from in1,
// each read as synthesize_granule_from reads in; bit for bit as that call for
// channel 0 and then for channel 1, faster where the two rings stand at the
// same offset (each window coefficient is loaded once for both).
void synthesize_granules_from(const double* in0, const double* in1, int stride);

// The sample at index i of sample_buffer as a host integer.
int16_t sample_at(int i);

// ---- Kernel paths ----------------------------------------------------------------

// The x86-64 levels' paths are built by GCC; a clang build (the fuzz target)
// keeps to the portable and baseline paths.
#if defined(__x86_64__) && !defined(__clang__)
#define SONAPLAY_X86_LEVELS 1
#endif

// Instruction-set levels, lowest first. simd_base is the build's own baseline:
// "sse2" on x86-64, "vector" (the compiler's vectors for the target) elsewhere;
// avx2 and avx512 exist on x86-64 only.
enum SimdLevel : int { simd_portable, simd_base, simd_avx2, simd_avx512, simd_level_count };
extern const char* const t_simd_level_names[simd_level_count];  // null where a level does not exist

// Whether this processor runs `level` (probed once).
bool processor_runs(int level);
// The level to use: the one `setting` names (SONAPLAY_SIMD), or with none the
// highest this processor runs. -1, after a message on stderr, for an unknown
// or unavailable level.
int choose_simd_level(const char* setting);

// One entry of a kernel's table of paths, ordered by level.
template <typename Function>
struct KernelPath {
    const char* name;
    Function function;
    int level;  // the lowest level that runs it
};

// A kernel's table of paths, portable first.
template <typename Function>
using KernelPaths = std::span<const KernelPath<Function>>;

// The fastest path that `level` allows; paths[0] is the portable one.
template <typename Function>
Function path_for_level(KernelPaths<Function> paths, int level) {
    Function chosen = paths[0].function;
    for (const KernelPath<Function>& path : paths)
        if (path.level <= level) chosen = path.function;
    return chosen;
}

// Chooses the synthesis path for `level`.
void select_synthesis_path(int level);

// ---- Lanes: the vector types the kernels are written over --------------------------

// W values of type T as one GCC vector; W = 1 is a plain T, so a body written
// over lanes<W> is also the portable code. Every lane does the portable
// operations.
template <typename T, int W>
struct VectorTypes {
    typedef T type __attribute__((vector_size(sizeof(T) * W)));
};
template <typename T>
struct VectorTypes<T, 1> {
    typedef T type;
};
template <typename T, int W>
using vector_of = typename VectorTypes<T, W>::type;
template <int W>
using lanes = vector_of<double, W>;

#define LANES_INLINE [[gnu::always_inline]] inline

template <int W>
LANES_INLINE lanes<W> load_lanes(const double* p) {
    lanes<W> v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <int W>
LANES_INLINE void store_lanes(double* p, const lanes<W>& v) {
    memcpy(p, &v, sizeof v);
}
template <int W>
LANES_INLINE lanes<W> reverse_lanes(const lanes<W>& v) {
    if constexpr (W == 1) return v;
    else if constexpr (W == 2) return __builtin_shufflevector(v, v, 1, 0);
    else if constexpr (W == 4) return __builtin_shufflevector(v, v, 3, 2, 1, 0);
    else return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Rows v[0..W-1] (one value of W items each) to columns: item i gets
// v[0..W-1][i] at out + i * stride.
template <int W>
LANES_INLINE void transpose_lanes(const lanes<W>* v, double* out, int stride) {
    if constexpr (W == 1) {
        out[0] = v[0];
    } else if constexpr (W == 2) {
        store_lanes<2>(out, __builtin_shufflevector(v[0], v[1], 0, 2));
        store_lanes<2>(out + stride, __builtin_shufflevector(v[0], v[1], 1, 3));
    } else if constexpr (W == 4) {
        const lanes<4> t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
        const lanes<4> t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
        const lanes<4> t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
        const lanes<4> t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
        store_lanes<4>(out, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
        store_lanes<4>(out + stride, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
        store_lanes<4>(out + 2 * stride, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
        store_lanes<4>(out + 3 * stride, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
    } else {
        lanes<8> t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
            t[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
        }
        for (int i = 0; i < 8; i += 4)
            for (int k = 0; k < 2; k++) {
                u[i + k] = __builtin_shufflevector(t[i + k], t[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                u[i + k + 2] = __builtin_shufflevector(t[i + k], t[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        for (int s = 0; s < 4; s++) {
            store_lanes<8>(out + s * stride, __builtin_shufflevector(u[s], u[s + 4], 0, 1, 2, 3, 8, 9, 10, 11));
            store_lanes<8>(out + (s + 4) * stride, __builtin_shufflevector(u[s], u[s + 4], 4, 5, 6, 7, 12, 13, 14, 15));
        }
    }
}

// ---- Play buffers -----------------------------------------------------------------

constexpr uint32_t play_buffer_bytes = 147456;

extern void* MarimboBase;
extern uint8_t* PlayBuffer[2];
// The card's buffer-done signal number, -1 when none was allocated. (Named so
// as not to collide with the C library's signal().)
extern int8_t card_signal;

extern int16_t snd_eof;
extern uint32_t PlayMode;
extern uint32_t PlayFreq;

extern int32_t Buffer;
extern uint8_t* BufferPointer;
extern uint32_t BufferFill;
extern uint32_t PlayCnt;
extern uint32_t Signals;

// The play mode and frequency of the frame about to be decoded. When they
// differ from those of the blocks in the current buffer, that buffer goes to
// the card first with its real length. True when they changed.
bool set_play_format(uint32_t mode, uint32_t frequency);
// Appends sample_buffer's block to the current play buffer; hands full buffers
// to the card and, from the second hand-over on, waits for it or a break.
void printout();
// End of a stream that was not broken off: hands over the partly filled
// buffer and waits until the card has finished every buffer (or a break).
void flush_output();
// Why the card stopped playing (card_fault_output, card_fault_format), or 0.
// A hand-over that finds a fault sets snd_eof.
uint32_t card_fault();
