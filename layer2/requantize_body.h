// Layer II's requantization at one instruction-set level, built once per
// level by layer2_frame.cpp through platform/levels.h. requantize_body is
// inline throughout, so a level's path is this entry, built for the level.
// No include guard: meant to be included several times.

// The level's own width: on the baseline's two, four lanes cost GCC's
// broadcasts through the stack.
void requantize_layer2(const AllocationPair& pair, int channels, Layer2Frame& frame) {
    requantize_body<level_doubles>(pair, channels, frame);
}
