// Layer III scale-factor band ends (the last line of every band, per ID and sampling
// frequency) and the short-block reorder table that is built from them at compile time.
// The rows are checked against the standards' band edges by the layer3 tests.

#include "layer3/internal.h"

constexpr int32_t t_b8_l[2][3][22] = {
    {
        {5, 11, 17, 23, 29, 35, 43, 53, 65, 79, 95, 115, 139, 167, 199, 237, 283, 335, 395, 463, 521, 575},
        {5, 11, 17, 23, 29, 35, 43, 53, 65, 79, 95, 113, 135, 161, 193, 231, 277, 331, 393, 463, 539, 575},
        {5, 11, 17, 23, 29, 35, 43, 53, 65, 79, 95, 115, 139, 167, 199, 237, 283, 335, 395, 463, 521, 575},
    },
    {
        {3, 7, 11, 15, 19, 23, 29, 35, 43, 51, 61, 73, 89, 109, 133, 161, 195, 237, 287, 341, 417, 575},
        {3, 7, 11, 15, 19, 23, 29, 35, 41, 49, 59, 71, 87, 105, 127, 155, 189, 229, 275, 329, 383, 575},
        {3, 7, 11, 15, 19, 23, 29, 35, 43, 53, 65, 81, 101, 125, 155, 193, 239, 295, 363, 447, 549, 575},
    },
};

constexpr int32_t t_b8_s[2][3][13] = {
    {
        {3, 7, 11, 17, 23, 31, 41, 55, 73, 99, 131, 173, 191},
        {3, 7, 11, 17, 25, 35, 47, 61, 79, 103, 135, 179, 191},
        {3, 7, 11, 17, 25, 35, 47, 61, 79, 103, 133, 173, 191},
    },
    {
        {3, 7, 11, 15, 21, 29, 39, 51, 65, 83, 105, 135, 191},
        {3, 7, 11, 15, 21, 27, 37, 49, 63, 79, 99, 125, 191},
        {3, 7, 11, 15, 21, 29, 41, 57, 77, 103, 137, 179, 191},
    },
};

const int32_t* t_l = t_b8_l[1][0];
const int32_t* t_s = t_b8_s[1][0];

namespace {

struct reorder_table {
    int16_t rows[2][3][576];
};

// The j-th short value in bitstream order (bands, then windows, then lines) goes to
// subband f / 6, window w, line f mod 6 of the IMDCT input.
constexpr reorder_table build_reorder() {
    reorder_table table{};
    for (int id = 0; id < 2; id++)
        for (int sf = 0; sf < 3; sf++) {
            const int32_t* bands = t_b8_s[id][sf];
            int j = 0;
            int first = 0;
            for (int b = 0; b < 13; b++) {
                for (int w = 0; w < 3; w++)
                    for (int f = first; f <= bands[b]; f++)
                        table.rows[id][sf][j++] = int16_t(18 * (f / 6) + 6 * w + f % 6);
                first = bands[b] + 1;
            }
        }
    return table;
}

constexpr reorder_table reorder = build_reorder();

}  // namespace

const int16_t (&t_reorder)[2][3][576] = reorder.rows;
