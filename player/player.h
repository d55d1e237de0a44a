// The player: entry with set-up and tear-down, the frame loop and the console.
#pragma once

#include "bitstream/bitstream.h"

// The whole program; returns the exit code.
int sonaplay_main(int argc, char** argv);

// Chooses every kernel's path (SONAPLAY_SIMD) and builds the tables; -1, after
// a message, when SONAPLAY_SIMD names a level this processor cannot run.
int initialise_decoder();
// What became of the input: played (or broken off by the user), not opened,
// read or playable at all, or refused because the sound would overwrite it.
enum : int { play_ended = 0, play_input_failed = 1, play_output_refused = 2 };
int play(const char* name);
int decodeMPEG();
// The per-stream reset: that of each folder with per-stream state.
void initialise_globals();
void report_header_error(int status);
void show_header(const FrameHeader& header);
// The time display every tenth frame; play_ticks: the frames before this one.
void statusDisplay(int32_t frame_count, int64_t play_ticks);
