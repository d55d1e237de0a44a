#include "bitstream/bitstream.h"

SideInfo side_info;
int side_info_bytes(const FrameHeader&) { return 0; }  // placeholder
void getinfo(const FrameHeader&, SideInfo&) {}  // placeholder
