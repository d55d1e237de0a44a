// Synthesis and output: the polyphase filterbank that turns 32 subbands into
// 16-bit PCM, and the two alternating play buffers handed to the card.
#pragma once

#include <cstdint>

// ---- State: the globals of this folder and their resets ------------------------

constexpr uint32_t play_buffer_bytes = 147456;

// Synthesis. Its ring (synth_state.h) starts silent with the program and runs on
// from stream to stream.
extern double res[32][18];  // synthesis input of one channel: [subband][time slot]
extern int32_t nch;         // channels of the current frame, set by the layer decoders
// One PCM block: 18 slots x 32 samples x nch, interleaved, each sample stored
// as 16-bit big-endian (the card's byte order) whatever the host.
extern int16_t sample_buffer[1152];

// The card and the play buffers.
extern void* MarimboBase;
extern uint8_t* PlayBuffer[2];  // play_buffer_bytes each
// The card's buffer-done signal number, -1 when none was allocated. (Named so
// as not to collide with the C library's signal().)
extern int8_t card_signal;
extern int16_t snd_eof;     // set to stop the frame loop after the frame in progress
extern uint32_t PlayMode;   // play mode and frequency of the blocks in the current buffer
extern uint32_t PlayFreq;
extern int32_t Buffer;          // the buffer being filled, 0 or 1
extern uint8_t* BufferPointer;  // where its next block goes
extern uint32_t BufferFill;     // bytes in it
extern uint32_t PlayCnt;        // buffers handed to the card
extern uint32_t Signals;        // what the last wait returned

// At the start of a stream: no channels yet and res silent.
void reset_synthesis_input();
// The synthesis ring silent, as a new program has it: once at set-up, so that
// every run in one process (the tests, the fuzzer) starts as a program does.
void reset_synthesis_ring();
// At set-up, once the play buffers are allocated: buffer 0 current and empty,
// nothing handed over, no signals seen.
void reset_play_buffers();

// ---- Synthesis ------------------------------------------------------------------

// Scales the synthesis window once at start-up.
void premultiply();
// Synthesises time slot `slot` of channel `ch` from res into sample_buffer.
void poly(int ch, int slot);
// The same for time slots 0 to 17 in order: one block of channel `ch`, bit
// for bit as 18 calls of poly, faster.
void synthesize_granule(int ch);
// The same from in[stride * subband + slot] in place of res, for a decoder
// that keeps its subband samples in an array of its own.
void synthesize_granule_from(int ch, const double* in, int stride);
// Both channels of a frame of two: channel 0 from in0 and channel 1 from in1,
// each read as synthesize_granule_from reads in; bit for bit as that call for
// channel 0 and then for channel 1, faster where the two rings stand at the
// same offset (each window coefficient is loaded once for both).
void synthesize_granules_from(const double* in0, const double* in1, int stride);

// The sample at index i of sample_buffer as a host integer.
int16_t sample_at(int i);

// Chooses the synthesis path for `level` (platform/machine.h).
void select_synthesis_path(int level);

// ---- Play buffers -----------------------------------------------------------------

// The play mode and frequency of the frame about to be decoded. When they
// differ from those of the blocks in the current buffer, that buffer goes to
// the card first with its real length. True when they changed.
bool set_play_format(uint32_t mode, uint32_t frequency);
// Appends sample_buffer's block to the current play buffer; hands full buffers
// to the card and, from the second hand-over on, waits for it or a break.
void printout();
// End of a stream that was not broken off: hands over the partly filled
// buffer and waits until the card has finished every buffer (or a break).
void flush_output();
// Why the card stopped playing (card_fault_output, card_fault_format), or 0.
// A hand-over that finds a fault sets snd_eof.
uint32_t card_fault();
