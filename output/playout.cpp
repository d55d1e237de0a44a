// Play-buffer output: PCM blocks fill two alternating play buffers; a full
// buffer goes to the card, and from the second hand-over on the task waits for
// the card's buffer-done signal or a break before it refills one.
#include <atomic>
#include <cstring>

#include "output/output.h"
#include "platform/platform.h"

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

void reset_play_buffers() {
    Buffer = 0;
    BufferPointer = PlayBuffer[0];
    BufferFill = 0;
    PlayCnt = 0;
    Signals = 0;
}

namespace {

uint32_t wait_mask() {
    uint32_t card = card_signal >= 0 && card_signal < 32 ? 1u << card_signal : 0u;
    return card | SIGBREAKF_CTRL_C;
}

// Hands the current buffer with its first length bytes to the card and makes
// the other buffer current.
void hand_over(uint32_t length) {
    CallRegs regs;
    regs.a[0] = PlayBuffer[Buffer];
    regs.d[0] = length;
    regs.d[1] = PlayMode & 0xFFFF;
    regs.d[2] = PlayFreq & 0xFFFF;
    PPCCallOS(MarimboBase, card_play_buffer, regs);
    Buffer = 1 - Buffer;
    BufferPointer = PlayBuffer[Buffer];
    BufferFill = 0;
    PlayCnt++;
}

// After the first hand-over the card holds two buffers: the one to refill
// comes back only with its signal. A card that has stopped playing ends the stream.
void hand_over_paced(uint32_t length) {
    hand_over(length);
    if (PlayCnt > 1) {
        Signals = Wait(wait_mask());
        if (Signals & SIGBREAKF_CTRL_C) snd_eof = 1;
    }
    if (card_fault() != 0) snd_eof = 1;
}

// A word of the card's control record that the card writes as it plays.
uint32_t card_record_word(int offset) {
    uint8_t* record;
    memcpy(&record, static_cast<uint8_t*>(MarimboBase) + marimbo_record_offset, sizeof record);
    uint32_t& word = *reinterpret_cast<uint32_t*>(record + offset);
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}

// bytes (a multiple of 64) from `from` to `to`, 64 at a time: GCC copies a
// block whose size it can bound by rep movsq, several times slower here.
void copy_block(uint8_t* to, const uint8_t* from, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += 64) memcpy(to + i, from + i, 64);
}

// Buffers the card has taken and not yet finished.
uint32_t card_busy() { return card_record_word(marimbo_busy_offset); }

}  // namespace

uint32_t card_fault() { return card_record_word(marimbo_fault_offset); }

bool set_play_format(uint32_t mode, uint32_t frequency) {
    if (mode == PlayMode && frequency == PlayFreq) return false;
    if (BufferFill > 0) hand_over_paced(BufferFill);
    PlayMode = mode;
    PlayFreq = frequency;
    return true;
}

void printout() {
    const uint32_t block = nch == 2 ? 2304 : 1152;
    // A block that does not fit (two channels after an odd number of
    // one-channel blocks, without a change of play format) sends the buffer short.
    if (BufferFill + block > play_buffer_bytes) hand_over_paced(BufferFill);
    copy_block(BufferPointer, reinterpret_cast<const uint8_t*>(sample_buffer), block);
    BufferPointer += block;
    BufferFill += block;
    if (BufferFill >= play_buffer_bytes) hand_over_paced(BufferFill);
}

void flush_output() {
    if (BufferFill > 0) hand_over(BufferFill);
    // Without a signal only a break could end the wait: the stream ends here.
    if (card_signal < 0) return;
    // The card lowers its busy count before it signals, so a signal that comes
    // between the test and the wait is still pending when the wait begins.
    while (card_busy() != 0) {
        Signals = Wait(wait_mask());
        if (Signals & SIGBREAKF_CTRL_C) {
            snd_eof = 1;
            return;
        }
    }
}
