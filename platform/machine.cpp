// The processor's instruction-set levels: probed once, chosen once (the
// highest this processor runs, or the one SONAPLAY_SIMD names), and handed to
// every kernel's table of paths.
#include <cstdio>
#include <cstring>

#include "platform/machine.h"

// Expands the level list once into names and once into probe results, so both arrays are indexed
// by the SimdLevel numbers. choose_simd_level goes through processor_runs, whose first call fills
// runs before anything reads it.
const char* const t_simd_level_names[simd_level_count] = {
#define SONAPLAY_LEVEL(id, name, ...) name,
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

namespace {

bool runs[simd_level_count];

void probe_processor() {
#if defined(__x86_64__)
    __builtin_cpu_init();
#endif
    const bool probed[simd_level_count] = {
#define SONAPLAY_LEVEL(id, name, doubles, level_runs, ...) bool(level_runs),
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
    };
    // A level counts only if the one below it does: probed {1, 1, 0, 1} becomes runs {1, 1, 0, 0}.
    for (int level = 0; level < simd_level_count; level++) runs[level] = probed[level] && (level == 0 || runs[level - 1]);
}

}  // namespace

bool processor_runs(int level) {
    // The static's initialiser runs the probe exactly once, even when threads arrive together.
    static bool probed = (probe_processor(), true);
    (void)probed;
    return level >= 0 && level < simd_level_count && runs[level];
}

int choose_simd_level(const char* setting) {
    if (!setting || !*setting) {
        int level = simd_portable;
        while (level + 1 < simd_level_count && processor_runs(level + 1)) level++;
        return level;
    }
    for (int level = 0; level < simd_level_count; level++) {
        // Names match exactly, case included.
        if (strcmp(setting, t_simd_level_names[level]) != 0) continue;
        if (processor_runs(level)) return level;
        fprintf(stderr, "\nError: SONAPLAY_SIMD=%s: this processor can't run that level\n\n", setting);
        return -1;
    }
    fprintf(stderr, "\nError: SONAPLAY_SIMD=%s: unknown level (", setting);
    // Lists every level built in, even those this processor can't run.
    for (int level = 0; level < simd_level_count; level++)
        fprintf(stderr, "%s%s", level ? ", " : "", t_simd_level_names[level]);
    fprintf(stderr, ")\n\n");
    return -1;
}
