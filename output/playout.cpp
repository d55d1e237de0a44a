#include "output/output.h"

void* MarimboBase;
uint8_t* PlayBuffer[2];
int8_t card_signal = -1;
int16_t snd_eof;
uint32_t PlayMode;
uint32_t PlayFreq;
int32_t Buffer;
uint8_t* BufferPointer;
uint32_t BufferFill;
uint32_t PlayCnt;
uint32_t Signals;

void printout() {}  // placeholder
void flush_output() {}  // placeholder
