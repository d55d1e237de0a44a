#include "layer3/layer3.h"

int32_t f_bdirty = 1;
int32_t bclean_bytes = 0;
double s[2][32][18];

void imdct_init() {}  // placeholder
void calculate_t43() {}  // placeholder
int layer3_frame(const FrameHeader&) { return 0; }  // placeholder
