// One entry of the list in platform/levels.h, SONAPLAY_ENTRY, expanded or
// built as the includer of that list asks. No include guard: included once
// per entry.

#if !defined(SONAPLAY_LEVEL_ENTRY_MACROS)
#define SONAPLAY_LEVEL_ENTRY_MACROS
#define SONAPLAY_LEVEL_PRAGMA(text) _Pragma(#text)
#define SONAPLAY_LEVEL_APPLY(macro, ...) macro(__VA_ARGS__)
#define SONAPLAY_LEVEL_OPEN(id, name, doubles, runs, ...)                                \
    __VA_OPT__(_Pragma("GCC push_options") SONAPLAY_LEVEL_PRAGMA(GCC target(__VA_ARGS__))) \
    namespace id {                                                                         \
    [[maybe_unused]] constexpr int level = simd_##id, level_doubles = doubles;
#define SONAPLAY_LEVEL_CLOSE(id, name, doubles, runs, ...) \
    }                                                      \
    __VA_OPT__(_Pragma("GCC pop_options"))
#endif

#if defined(SONAPLAY_LEVEL_BODY)
SONAPLAY_LEVEL_APPLY(SONAPLAY_LEVEL_OPEN, SONAPLAY_ENTRY)
#include SONAPLAY_LEVEL_BODY
SONAPLAY_LEVEL_APPLY(SONAPLAY_LEVEL_CLOSE, SONAPLAY_ENTRY)
#elif defined(SONAPLAY_LEVEL)
SONAPLAY_LEVEL_APPLY(SONAPLAY_LEVEL, SONAPLAY_ENTRY)
#else
#error "platform/levels.h: define SONAPLAY_LEVEL or SONAPLAY_LEVEL_BODY first"
#endif

#undef SONAPLAY_ENTRY
