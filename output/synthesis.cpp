#include "output/output.h"

double res[32][18];
int32_t nch;
int16_t sample_buffer[1152];

void premultiply() {}  // placeholder
void poly(int, int) {}  // placeholder
int16_t sample_at(int i) { return sample_buffer[i]; }  // placeholder
