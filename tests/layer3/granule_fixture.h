// Test fixture for the granule pipeline after Huffman decoding: a granule's side
// information and header, with the decoded values, scale factors and band rows reset.
#pragma once

#include <cstring>

#include "layer3/internal.h"
#include "layer3/layer3.h"
#include "output/output.h"

inline void build_layer3_tables() {
    premultiply();
    imdct_init();
    calculate_t43();
}

// Granule 0 of a frame; both channels' gains are 1.0 (global_gain 210, no scale factors).
struct Granule {
    SideInfo info{};
    FrameHeader header{};

    Granule(int id, int sampling_frequency, int mode = 0, int mode_extension = 0) {
        build_layer3_tables();
        header.ID = id;
        header.layer = 1;
        header.sampling_frequency = sampling_frequency;
        header.mode = mode;
        header.mode_extension = mode_extension;
        info.global_gain[0][0] = info.global_gain[0][1] = 210;
        t_l = t_b8_l[id][sampling_frequency];
        t_s = t_b8_s[id][sampling_frequency];
        memset(is, 0, sizeof is);
        memset(scalefac_l, 0, sizeof scalefac_l);
        memset(scalefac_s, 0, sizeof scalefac_s);
        memset(is_max, 0, sizeof is_max);
        intensity_scale = 0;
        non_zero[0] = non_zero[1] = 0;
        // Stale values that every stage must overwrite.
        for (auto& channel : xr)
            for (double& x : channel) x = 99.0;
    }

    // Short blocks in both channels (mixed or not); stereo judges by channel 0.
    void short_blocks(bool mixed) {
        for (int ch = 0; ch < 2; ch++) {
            info.window_switching_flag[0][ch] = 1;
            info.block_type[0][ch] = 2;
            info.mixed_block_flag[0][ch] = mixed;
        }
    }
};
