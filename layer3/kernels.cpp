// Layer III's vector kernels built once per instruction-set level, their
// tables of paths and the choice among them.
#include <algorithm>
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

// The AVX2 level runs two lanes too, in the VEX encoding: four measure slower on Zen 1,
// which splits them in two, and 16 registers do not hold the IMDCT's values. The
// AVX-512 level runs eight, in its 32 registers.
#if defined(SONAPLAY_X86_LEVELS)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
constexpr int lanes_width = 2;
#include "layer3/kernels_body.h"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
namespace avx512 {
constexpr int lanes_width = 8;
#include "layer3/kernels_body.h"
}  // namespace avx512
#pragma GCC pop_options
#endif

// The baseline's two lanes pay for the IMDCT and the butterflies; for the scaling's
// lookups, with SSE2's slow clamps, they do not.
const KernelPath<ScaleLinesPath> scale_lines_paths[] = {
    {"portable", portable::scale_lines_path, simd_portable},
#if defined(SONAPLAY_X86_LEVELS)
    {"avx2", avx2::scale_lines_path, simd_avx2},
    {"avx512", avx512::scale_lines_path, simd_avx512},
#endif
};

const KernelPath<ImdctPath> imdct_paths[] = {
    {"portable", portable::imdct_path, simd_portable},
    {t_simd_level_names[simd_base], base::imdct_path, simd_base},
#if defined(SONAPLAY_X86_LEVELS)
    {"avx2", avx2::imdct_path, simd_avx2},
    {"avx512", avx512::imdct_path, simd_avx512},
#endif
};

const KernelPath<AliasPath> alias_paths[] = {
    {"portable", portable::alias_path, simd_portable},
    {t_simd_level_names[simd_base], base::alias_path, simd_base},
#if defined(SONAPLAY_X86_LEVELS)
    {"avx2", avx2::alias_path, simd_avx2},
    {"avx512", avx512::alias_path, simd_avx512},
#endif
};

// The baseline's build of the bodies at four and eight lanes, which only the
// avx512 level takes (and the IMDCT's four for the subbands its eight leave).
const KernelPath<ScaleLinesPath> scale_lines_widths[] = {
    {"4 lanes", base::scale_lines_at<4>, simd_base},
    {"8 lanes", base::scale_lines_at<8>, simd_base},
};
const KernelPath<ImdctPath> imdct_widths[] = {
    {"4 lanes", base::imdct_at<4>, simd_base},
    {"8 lanes", base::imdct_at<8>, simd_base},
};
const KernelPath<AliasPath> alias_widths[] = {
    {"4 lanes", base::alias_at<4>, simd_base},
    {"8 lanes", base::alias_at<8>, simd_base},
};

}  // namespace

const KernelPaths<ScaleLinesPath> t_scale_lines_widths = scale_lines_widths;
const KernelPaths<ImdctPath> t_imdct_widths = imdct_widths;
const KernelPaths<AliasPath> t_alias_widths = alias_widths;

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
