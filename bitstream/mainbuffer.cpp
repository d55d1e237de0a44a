#include "bitstream/bitstream.h"

uint8_t buffer[ring_size + fill_max];
int32_t append;
int32_t data;
void fillbfr(int32_t) {}  // placeholder
