// Layer II's requantization at one instruction-set level, built once per
// level by layer2_frame.cpp through platform/levels.h. requantize_body is
// inline throughout, so a level's path is this entry, built for the level.
// No include guard: meant to be included several times.

constexpr int lanes_width = level_doubles == 1 ? 1 : level_doubles == 8 ? 8 : 4;

void requantize_layer2(const AllocationPair& pair, int channels, Layer2Frame& frame) {
    requantize_body<lanes_width>(pair, channels, frame);
}
