#include "layer2/layer2.h"

int layer2_frame(const FrameHeader&) { return 0; }  // placeholder
