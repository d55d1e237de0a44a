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

const KernelPath<AliasPath> alias_paths[] = {
#define SONAPLAY_LEVEL(id, name, ...) {name, id::alias_path, simd_##id},
#include "platform/levels.h"
#undef SONAPLAY_LEVEL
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
