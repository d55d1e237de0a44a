// Reads from in_file for the readers of this folder, with a window of
// look-ahead.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest frame and the header after it, and for the search of
// a free-format stream's second header.
constexpr size_t input_window = 8192;

// Starts a new input: forgets what was read ahead (part of reset_bitstream).
void input_reset();
// The next n (at most input_window) bytes without taking them; available
// says how many there are, fewer only where the input stopped.
const uint8_t* input_peek(size_t n, size_t& available);
// Up to n bytes; fewer where the input stopped.
size_t read_input(uint8_t* destination, size_t n);
// The next byte, or EOF.
int read_input_byte();
// Takes and throws away n bytes; false when the input stops first.
bool discard_input(uint64_t n);
// Bytes taken since input_reset.
uint64_t input_position();
// How the last read that gave nothing stopped (input_open before any did).
enum : int { input_open = 0, input_ended = 1, input_failed = 2, input_broken = 3 };
int input_stop();

// Bytes of the ID3v2, ID3v1 or APE tag that starts at p (n bytes there), 0
// when none does.
uint32_t tag_bytes(const uint8_t* p, size_t n);
enum : int { tag_none = 0, tag_skipped = 1, tag_input_ended = -1 };
// At a frame boundary: reads past the tags that start there.
int skip_tags();
