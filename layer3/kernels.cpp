// Layer III's vector kernels built once per instruction-set level, their
// tables of paths and the choice among them.
#include <bit>
#include <cstring>

#include "layer3/internal.h"
#include "layer3/layer3.h"
#include "output/output.h"

// GCC's vectoriser would pack the one-lane IMDCT's values (the portable path's, and
// the last subband's of an odd count) into pairs that go through the stack, slower
// than the plain scalar code it is kept to.
#if defined(__clang__)
#define IMDCT_SCALAR_CODE
#else
#define IMDCT_SCALAR_CODE [[gnu::optimize("no-tree-vectorize")]]
#endif

// One namespace per level, the kernels built in it for that level.
namespace {

namespace portable {
constexpr int lanes_width = 1;
#include "layer3/kernels_body.h"
}  // namespace portable

namespace base {
constexpr int lanes_width = 2;
#include "layer3/kernels_body.h"
}  // namespace base

// The AVX2 level runs two lanes too, in the VEX encoding: four lanes measure slower
// on every kernel here (Zen 1 splits them in two, the IMDCT's 18 columns already fill
// the registers, and the scaling's lane-by-lane lookups gain nothing from wider
// vectors). AVX-512 takes the AVX2 paths.
#if defined(SONAPLAY_X86_LEVELS)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
constexpr int lanes_width = 2;
#include "layer3/kernels_body.h"
}  // namespace avx2
#pragma GCC pop_options
#endif

// The baseline's two lanes pay for the IMDCT and the butterflies; for the scaling's
// lookups, with SSE2's slow clamps, they do not.
const KernelPath<ScaleLinesPath> scale_lines_paths[] = {
    {"portable", portable::scale_lines_path, simd_portable},
#if defined(SONAPLAY_X86_LEVELS)
    {"avx2", avx2::scale_lines_path, simd_avx2},
#endif
};

const KernelPath<ImdctPath> imdct_paths[] = {
    {"portable", portable::imdct_path, simd_portable},
    {t_simd_level_names[simd_base], base::imdct_path, simd_base},
#if defined(SONAPLAY_X86_LEVELS)
    {"avx2", avx2::imdct_path, simd_avx2},
#endif
};

const KernelPath<AliasPath> alias_paths[] = {
    {"portable", portable::alias_path, simd_portable},
    {t_simd_level_names[simd_base], base::alias_path, simd_base},
#if defined(SONAPLAY_X86_LEVELS)
    {"avx2", avx2::alias_path, simd_avx2},
#endif
};

}  // namespace

const KernelPaths<ScaleLinesPath> t_scale_lines_paths = scale_lines_paths;
const KernelPaths<ImdctPath> t_imdct_paths = imdct_paths;
const KernelPaths<AliasPath> t_alias_paths = alias_paths;

ScaleLinesPath scale_path = portable::scale_lines_path;
ImdctPath imdct_path = portable::imdct_path;
AliasPath alias_path = portable::alias_path;

void select_layer3_paths(int level) {
    scale_path = path_for_level(t_scale_lines_paths, level);
    imdct_path = path_for_level(t_imdct_paths, level);
    alias_path = path_for_level(t_alias_paths, level);
    huffman_path = path_for_level(t_huffman_paths, level);
}
