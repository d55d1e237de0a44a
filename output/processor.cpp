// The processor's instruction-set levels: probed once, chosen once (the
// highest this processor runs, or the one SONAPLAY_SIMD names), and handed to
// every kernel's table of paths.
#include <cstdio>
#include <cstring>

#include "output/output.h"

#if defined(__x86_64__)
const char* const t_simd_level_names[simd_level_count] = {"portable", "sse2", "avx2", "avx512"};
#else
// A null name marks a level without a setting: choose_simd_level skips it when matching and ends
// its printed list at the first one.
const char* const t_simd_level_names[simd_level_count] = {"portable", "vector", nullptr, nullptr};
#endif

namespace {

// Starts all false, so a level the probe leaves alone counts as unavailable. Read it through
// processor_runs, which fills it first.
bool runs[simd_level_count];

void probe_processor() {
    runs[simd_portable] = true;
    runs[simd_base] = true;  // the lanes of the build's own baseline
#if defined(SONAPLAY_X86_LEVELS)
    __builtin_cpu_init();
    runs[simd_avx2] = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    runs[simd_avx512] = runs[simd_avx2] && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
}

}  // namespace

bool processor_runs(int level) {
    // The static's initialiser probes on the first call only, and concurrent first callers wait
    // for it.
    static bool probed = (probe_processor(), true);
    (void)probed;
    return level >= 0 && level < simd_level_count && runs[level];
}

// Returns a level, or -1 after a message on stderr; a named level that can't run is not lowered to
// another.
int choose_simd_level(const char* setting) {
    if (!setting || !*setting) {
        // Climbs until a level fails: without avx2, avx512 is not tried.
        int level = simd_portable;
        while (level + 1 < simd_level_count && processor_runs(level + 1)) level++;
        return level;
    }
    for (int level = 0; level < simd_level_count; level++) {
        // The null test must precede strcmp, which needs a real string.
        if (!t_simd_level_names[level] || strcmp(setting, t_simd_level_names[level]) != 0) continue;
        if (processor_runs(level)) return level;
        fprintf(stderr, "\nError: SONAPLAY_SIMD=%s: this processor can't run that level\n\n", setting);
        return -1;
    }
    fprintf(stderr, "\nError: SONAPLAY_SIMD=%s: unknown level (", setting);
    for (int level = 0; level < simd_level_count && t_simd_level_names[level]; level++)
        fprintf(stderr, "%s%s", level ? ", " : "", t_simd_level_names[level]);
    fprintf(stderr, ")\n\n");
    return -1;
}
