// What the decoder's kernels know of the machine: the processor's
// instruction-set levels and each kernel's table of paths by level, the lanes
// the kernels are written over, and the play buffer's byte order on this
// host. The second public header of platform/, for output/, layer2/ and
// layer3/; it depends on nothing of the rest of the program.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

// ---- Levels ----------------------------------------------------------------------

// Numbered from the list in platform/levels.h, lowest first. simd_base is the
// build's own baseline: "sse2" on x86-64, "vector" (the compiler's vectors for
// the target) elsewhere.
enum SimdLevel : int {
#define SONAPLAY_LEVEL(id, ...) simd_##id,
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
    simd_level_count
};
extern const char* const t_simd_level_names[simd_level_count];

// Whether this build has the x86-64 levels above the baseline.
#if defined(SONAPLAY_X86_LEVELS)
constexpr bool built_x86_levels = true;
#else
constexpr bool built_x86_levels = false;
#endif

// Whether this processor runs `level` (probed once).
bool processor_runs(int level);
// The level to use: the one `setting` names (SONAPLAY_SIMD), or with none the
// highest this processor runs. -1, after a message on stderr, for an unknown
// or unavailable level.
int choose_simd_level(const char* setting);

// One entry of a kernel's table of paths.
template <typename Function>
struct KernelPath {
    const char* name;
    Function function;
    int level;  // the lowest level that runs it
};

// A kernel's table of paths, one for each level, built from the list:
//     const KernelPath<F> f_paths[] = {
//     #define SONAPLAY_LEVEL(id, name, ...) {name, id::f, simd_##id},
//     #include "platform/levels.h"
//     #undef SONAPLAY_LEVEL
//     };
// after the kernel's body has been built for every level.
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

// ---- The play buffer's byte order --------------------------------------------------

// A play buffer holds 16-bit samples big-endian, the card's order, on every
// host. This is the one place that knows it: W host words as they are stored,
// and stored words back as host words, the code of `level`. On a
// little-endian host the two bytes of each word trade places: by one byte
// shuffle on the x86 levels that have one (above sse2), by shifts elsewhere.
template <int W, int level = simd_portable>
LANES_INLINE vector_of<uint16_t, W> play_buffer_order(vector_of<uint16_t, W> w) {
    using words = vector_of<uint16_t, W>;
    if constexpr (std::endian::native == std::endian::big) {
        return w;
    } else if constexpr (W > 1 && level > simd_base && built_x86_levels) {
        using bytes = vector_of<uint8_t, 2 * W>;
        return [&]<std::size_t... i>(std::index_sequence<i...>) {
            return words(__builtin_shufflevector(bytes(w), bytes(w), int(i ^ 1)...));
        }(std::make_index_sequence<2 * W>());
    } else {
        return words((w << 8) | (w >> 8));
    }
}

// The host value of the stored sample at `at`, and the stored form of `value` at `at`.
inline int16_t play_buffer_sample(const uint8_t* at) {
    uint16_t word;
    memcpy(&word, at, 2);
    return int16_t(play_buffer_order<1>(word));
}
inline void put_play_buffer_sample(uint8_t* at, int value) {
    const uint16_t word = play_buffer_order<1>(uint16_t(value));
    memcpy(at, &word, 2);
}
