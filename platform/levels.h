// The instruction-set levels, lowest first: the one list that the levels'
// numbers and names, the processor's probe and every kernel's paths are built
// from. A new level is one more entry here.
//
// An entry: #define SONAPLAY_ENTRY id, name, doubles, runs[, target]
//   id       the level's namespace; simd_<id> is its number
//   name     its value of SONAPLAY_SIMD
//   doubles  doubles in one of its vector registers; the kernels choose their
//            lanes by it
//   runs     whether this processor runs it, after __builtin_cpu_init (it
//            runs only where every level below it runs too)
//   target   GCC's target for the level's code; none: the build's own
// The x86 levels above sse2 have SSSE3's byte shuffle, which the play buffer's
// byte order uses (platform/machine.h).
//
// No include guard: each include walks the list once. With
// SONAPLAY_LEVEL(id, name, doubles, runs, ...) defined it expands that macro
// for each level; with SONAPLAY_LEVEL_BODY defined (a header's name in
// quotes) it includes that header once for each level, inside namespace id
// and built for the level's target, where `level` and `level_doubles` are the
// level's number and doubles.

#define SONAPLAY_ENTRY portable, "portable", 1, true
#include "platform/level_entry.h"

#if defined(__x86_64__)
#define SONAPLAY_ENTRY base, "sse2", 2, true
#else
// The compiler's vectors for the target.
#define SONAPLAY_ENTRY base, "vector", 2, true
#endif
#include "platform/level_entry.h"

// GCC builds the x86-64 levels above the baseline; a clang build (the fuzz
// target) keeps to the two above.
#if defined(__x86_64__) && !defined(__clang__) && !defined(SONAPLAY_X86_LEVELS)
#define SONAPLAY_X86_LEVELS 1
#endif
#if defined(SONAPLAY_X86_LEVELS)
// Every AVX2 processor has BMI2; the Huffman decoder's shifts use it.
#define SONAPLAY_ENTRY avx2, "avx2", 4, __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"), "avx2,bmi2"
#include "platform/level_entry.h"

#define SONAPLAY_ENTRY avx512, "avx512", 8,                                                          \
    __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&                    \
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"),                 \
    "avx512f,avx512bw,avx512dq,avx512vl,bmi2"
#include "platform/level_entry.h"
#endif
