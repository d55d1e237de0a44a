// Layer III's vector kernels built once per instruction-set level, their
// tables of paths and the choice among them.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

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

namespace {

#define SONAPLAY_LEVEL_BODY "layer3/kernels_body.h"
#include "platform/levels.h"
#undef SONAPLAY_LEVEL_BODY

const KernelPath<ScaleLinesPath> scale_lines_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::scale_lines_path, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

const KernelPath<ImdctPath> imdct_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::imdct_path, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

const KernelPath<HandOverPath> hand_over_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::hand_over_path, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

const KernelPath<AliasPath> alias_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::alias_path, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

const KernelPath<MidSidePath> mid_side_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::mid_side_path, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
};

// The baseline's build of the bodies at four and eight lanes, which only the
// avx512 level takes (its IMDCT on four; the eight-lane IMDCT is built for the
// tests alone).
const KernelPath<ScaleLinesPath> scale_lines_widths[] = {
    {"4 lanes", base::scale_lines_at<4>, simd_base},
    {"8 lanes", base::scale_lines_at<8>, simd_base},
};
const KernelPath<ImdctPath> imdct_widths[] = {
    {"4 lanes", base::imdct_at<4>, simd_base},
    {"8 lanes", base::imdct_at<8>, simd_base},
};
const KernelPath<HandOverPath> hand_over_widths[] = {
    {"4 lanes", base::hand_over_at<4>, simd_base},
    {"8 lanes", base::hand_over_at<8>, simd_base},
};
const KernelPath<AliasPath> alias_widths[] = {
    {"4 lanes", base::alias_at<4>, simd_base},
    {"8 lanes", base::alias_at<8>, simd_base},
};
const KernelPath<MidSidePath> mid_side_widths[] = {
    {"4 lanes", base::mid_side_at<4>, simd_base},
    {"8 lanes", base::mid_side_at<8>, simd_base},
};

}  // namespace

const KernelPaths<ScaleLinesPath> t_scale_lines_widths = scale_lines_widths;
const KernelPaths<ImdctPath> t_imdct_widths = imdct_widths;
const KernelPaths<HandOverPath> t_hand_over_widths = hand_over_widths;
const KernelPaths<AliasPath> t_alias_widths = alias_widths;
const KernelPaths<MidSidePath> t_mid_side_widths = mid_side_widths;

const KernelPaths<ScaleLinesPath> t_scale_lines_paths = scale_lines_paths;
const KernelPaths<ImdctPath> t_imdct_paths = imdct_paths;
const KernelPaths<HandOverPath> t_hand_over_paths = hand_over_paths;
const KernelPaths<AliasPath> t_alias_paths = alias_paths;
const KernelPaths<MidSidePath> t_mid_side_paths = mid_side_paths;

ScaleLinesPath scale_path = portable::scale_lines_path;
ImdctPath imdct_path = portable::imdct_path;
HandOverPath hand_over_path = portable::hand_over_path;
AliasPath alias_path = portable::alias_path;
MidSidePath mid_side_path = portable::mid_side_path;

void select_layer3_paths(int level) {
    scale_path = path_for_level(t_scale_lines_paths, level);
    imdct_path = path_for_level(t_imdct_paths, level);
    hand_over_path = path_for_level(t_hand_over_paths, level);
    alias_path = path_for_level(t_alias_paths, level);
    mid_side_path = path_for_level(t_mid_side_paths, level);
    huffman_path = path_for_level(t_huffman_paths, level);
}
