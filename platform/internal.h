// What the platform's parts share among themselves: the call log, resource
// accounting, the card outputs and the bounds of allocated blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

// One line of the call log, formatted as by printf.
void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the log to the file named by SONAPLAY_PLATFORM_LOG, if set.
void write_log_file();
void resource_taken();
void resource_released();
// True for the allocation that platform_fail_alloc picked.
bool alloc_should_fail();

// Bytes from p to the end of the PPCAllocVec block holding it; UINT32_MAX when
// p lies in no such block (memory the layer did not hand out).
uint32_t vec_bytes_from(const void* p);

// Keeps the break's signals (SIGINT, SIGTERM, SIGHUP) off the calling thread,
// so that they reach the task alone.
void block_break_in_this_thread();
// Sleeps until the break signal is pending or timeout_ms have passed; true
// when it is pending (it stays so).
bool break_within(int timeout_ms);

// Where the card plays. play() runs on the card's thread and returns early
// once stop is set; it returns 0, or a card fault after saying why on stderr.
// stop() ends what the device still holds.
class CardOutput {
public:
    virtual ~CardOutput() = default;
    // On the caller's thread, when the buffer is handed over.
    virtual void take(const uint8_t* pcm, uint32_t bytes, uint32_t mode, uint32_t frequency);
    virtual uint32_t play(const uint8_t* pcm, uint32_t bytes, int channels, uint32_t frequency,
                          const std::atomic<bool>& stop) = 0;
    // drain: the card is idle, so let the device play out its tail.
    virtual void stop(bool drain);
    // True for outputs that are done with a buffer when take() returns: the
    // card then plays it on the caller's thread and signals at once.
    virtual bool finishes_at_once() const { return false; }
    // True, after saying why on stderr, when the output writes into the
    // regular file of that device and inode.
    virtual bool writes_into(uint64_t /*device*/, uint64_t /*inode*/) const { return false; }
};

// The output SONAPLAY_CARD chooses, or null after printing the reason.
std::unique_ptr<CardOutput> open_card_output();
