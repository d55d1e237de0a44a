// Reads from in_file for the readers of this folder.
#pragma once

#include <cstddef>
#include <cstdint>

// Forgets bytes pushed back from an earlier input.
void input_reset();
// Up to n bytes; fewer at the end of the input or on a read error.
size_t read_input(uint8_t* destination, size_t n);
// The next byte, or EOF.
int read_input_byte();
enum : int { tag_none = 0, tag_skipped = 1, tag_input_ended = -1 };
// At a frame boundary with hdr_buffer holding the next four bytes: reads past
// an ID3v1 or APE tag that starts there.
int skip_trailing_tag();
