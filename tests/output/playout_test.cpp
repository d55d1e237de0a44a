// The play-buffer output over the memory card: hand-overs and waits, the
// alternation of the two buffers, mono play mode, short hand-overs, the
// end-of-stream flush and breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/output.h"
#include "output/synth_state.h"
#include "platform/platform.h"

namespace {

// Set-up and tear-down as the program does them, on the card SONAPLAY_CARD names.
class PlayOutput : public ::testing::Test {
protected:
    // Runs from SetUp, and again from tests that need another card or a fresh start; those call
    // TearDown first, so that each set-up is released once. The environment variable has to be set
    // before OpenLibrary, which picks the card by it.
    void open(const char* card) {
        setenv("SONAPLAY_CARD", card, 1);
        platform_keep_log(true);
        task = FindTask(nullptr);
        MarimboBase = OpenLibrary("marimbo.library", 2);
        ASSERT_NE(MarimboBase, nullptr);
        PlayBuffer[0] = static_cast<uint8_t*>(PPCAllocVec(play_buffer_bytes, MEMF_PUBLIC | MEMF_CLEAR));
        PlayBuffer[1] = static_cast<uint8_t*>(PPCAllocVec(play_buffer_bytes, MEMF_PUBLIC | MEMF_CLEAR));
        card_signal = int8_t(AllocSignal(-1));
        ASSERT_NE(card_signal, -1);
        // The card finds the task to wake and the signal bit to send in its control record, so
        // both words must be there before the first buffer is handed over; with a mask of 0 no
        // signal would come and a wait would not end.
        write_record_word(marimbo_task_offset, task_word(task));
        write_record_word(marimbo_mask_offset, 1u << card_signal);
        reset_play_buffers();
        snd_eof = 0;
        PlayMode = play_mode_stereo;
        PlayFreq = 44100;
        Wait(0);  // nothing pending from an earlier test
        // Cleared last, so that the counts in the tests cover only what follows the set-up.
        platform_log_clear();
    }

    void SetUp() override { open("memory"); }

    void TearDown() override {
        CallRegs regs;
        // Both stop calls, with d0 at 0, come before the buffers are freed, because a paced card
        // may still be playing from them when a test ends.
        PPCCallOS(MarimboBase, card_vector_84, regs);
        PPCCallOS(MarimboBase, card_vector_36, regs);
        PPCFreeVec(PlayBuffer[0]);
        PPCFreeVec(PlayBuffer[1]);
        FreeSignal(card_signal);
        CloseLibrary(MarimboBase);
        MarimboBase = nullptr;
        unsetenv("SONAPLAY_CARD");
    }

    static uint8_t* record() {
        uint8_t* r;
        // The library base holds a pointer to the control record, not the record itself.
        memcpy(&r, static_cast<uint8_t*>(MarimboBase) + marimbo_record_offset, sizeof r);
        return r;
    }
    static void write_record_word(int offset, uint32_t value) { memcpy(record() + offset, &value, sizeof value); }
    static uint32_t busy() {
        uint32_t value;
        memcpy(&value, record() + marimbo_busy_offset, sizeof value);
        return value;
    }

    // Blocks of `channels` channels, each sample holding its block's number.
    void blocks(int count, int channels) {
        nch = channels;
        // The number runs on across calls within a test, so a sample's value tells which block it
        // came from even after a change of channels or buffer.
        for (int b = 0; b < count; b++, block_number++) {
            // 576 samples of 2 bytes per channel: a block is 1152 bytes in mono and 2304 in
            // stereo.
            for (int i = 0; i < 576 * channels; i++) put_sample(i, block_number);
            printout();
        }
    }

    static int count(const std::string& line) {
        std::vector<std::string> log = platform_log();
        // Only whole lines match, so a hand-over counts only if its length, mode and frequency all
        // agree.
        return int(std::count(log.begin(), log.end(), line));
    }

    // The block numbers a handed-over buffer holds, one per block.
    static std::vector<int> block_numbers(const CardBuffer& buffer, int block_bytes) {
        // Takes the first big-endian sample of each block as its number and expects the rest of
        // the block to repeat it. The buffer's length must be a multiple of block_bytes, or the
        // inner loop would read past the end.
        std::vector<int> numbers;
        for (size_t at = 0; at < buffer.bytes.size(); at += block_bytes) {
            numbers.push_back(int16_t(uint16_t(buffer.bytes[at] << 8 | buffer.bytes[at + 1])));
            for (int i = 0; i < block_bytes; i += 2)
                EXPECT_EQ(buffer.bytes[at + i] << 8 | buffer.bytes[at + i + 1], numbers.back()) << at + i;
        }
        return numbers;
    }

    static std::vector<int> range(int first, int last) {
        std::vector<int> numbers;
        for (int n = first; n <= last; n++) numbers.push_back(n);
        return numbers;
    }

    Task* task = nullptr;
    int block_number = 0;
};

}  // namespace

TEST_F(PlayOutput, FullBuffersAlternateAndTheSecondHandOverWaits) {
    // 147456 bytes are 64 stereo blocks of 2304.
    const std::string hand_over = "card -60 147456 0xD0 44100";
    blocks(63, 2);
    EXPECT_EQ(count(hand_over), 0);
    // The 64th block fills the buffer exactly and sends it off in the same call, not when a 65th
    // arrives.
    blocks(1, 2);
    EXPECT_EQ(count(hand_over), 1);
    // The first hand-over needs no wait, as the other buffer has not been given to the card yet.
    // From the second on, the next buffer to fill is one the card has had.
    EXPECT_EQ(count("Wait"), 0);
    EXPECT_EQ(Buffer, 1);
    blocks(64, 2);
    EXPECT_EQ(count(hand_over), 2);
    EXPECT_EQ(count("Wait"), 1);
    blocks(64, 2);
    EXPECT_EQ(count(hand_over), 3);
    EXPECT_EQ(count("Wait"), 2);
    EXPECT_EQ(PlayCnt, 3u);
    EXPECT_EQ(snd_eof, 0);

    const std::vector<CardBuffer>& card = memory_card_buffers();
    ASSERT_EQ(card.size(), 3u);
    const int order[] = {0, 1, 0};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(card[i].address, PlayBuffer[order[i]]) << i;
        EXPECT_EQ(card[i].mode, play_mode_stereo);
        EXPECT_EQ(card[i].frequency, 44100u);
        // For i = 1 this is blocks 64 to 127: none lost, repeated or out of order across the
        // switch.
        EXPECT_EQ(block_numbers(card[i], 2304), range(64 * i, 64 * i + 63)) << i;
    }
}

TEST_F(PlayOutput, MonoFillsABufferWith128BlocksInMode0xC0) {
    PlayMode = play_mode_mono;
    PlayFreq = 0x10000 + 22050;  // only the low 16 bits reach the card
    blocks(127, 1);
    EXPECT_TRUE(memory_card_buffers().empty());
    blocks(1, 1);
    EXPECT_EQ(count("card -60 147456 0xC0 22050"), 1);
    ASSERT_EQ(memory_card_buffers().size(), 1u);
    EXPECT_EQ(block_numbers(memory_card_buffers()[0], 1152), range(0, 127));
}

TEST_F(PlayOutput, TwoChannelBlockWithOnlyMonoRoomLeftGoesIntoTheNextBuffer) {
    blocks(1, 1);
    blocks(63, 2);  // 146304 bytes: 1152 left
    EXPECT_TRUE(memory_card_buffers().empty());
    // The block needs 2304 bytes and is not split: the first buffer goes out short and the whole
    // block opens the second.
    blocks(1, 2);
    EXPECT_EQ(count("card -60 146304 0xD0 44100"), 1);
    EXPECT_EQ(Buffer, 1);
    EXPECT_EQ(BufferFill, 2304u);
    // The mono block was 0 and the 63 stereo blocks 1 to 63, so this one is 64.
    EXPECT_EQ(PlayBuffer[1][0] << 8 | PlayBuffer[1][1], 64);
    blocks(63, 2);  // fills the second buffer exactly, then waits
    EXPECT_EQ(count("card -60 147456 0xD0 44100"), 1);
    EXPECT_EQ(count("Wait"), 1);
    ASSERT_EQ(memory_card_buffers().size(), 2u);
    EXPECT_EQ(memory_card_buffers()[1].address, PlayBuffer[1]);
    EXPECT_EQ(block_numbers(memory_card_buffers()[1], 2304), range(64, 127));
}

// A new play format sends the buffer over short, in the format of its blocks;
// the same format, or an empty buffer, sends nothing. From the second
// hand-over on the task waits as after a full buffer.
TEST_F(PlayOutput, ChangeOfFormatHandsOverTheBlocksSoFar) {
    EXPECT_FALSE(set_play_format(play_mode_stereo, 44100));
    EXPECT_TRUE(memory_card_buffers().empty());
    blocks(3, 2);
    EXPECT_FALSE(set_play_format(play_mode_stereo, 44100));
    EXPECT_TRUE(memory_card_buffers().empty());
    // Three blocks are waiting, 3 * 2304 = 6912 bytes, and they go out as stereo although the new
    // format is mono.
    EXPECT_TRUE(set_play_format(play_mode_mono, 44100));
    EXPECT_EQ(count("card -60 6912 0xD0 44100"), 1);
    EXPECT_EQ(count("Wait"), 0);
    blocks(1, 1);
    // A change of frequency alone is enough; the single mono block leaves at the old 44100 Hz.
    set_play_format(play_mode_mono, 32000);
    EXPECT_EQ(count("card -60 1152 0xC0 44100"), 1);
    EXPECT_EQ(count("Wait"), 1);
    set_play_format(play_mode_stereo, 48000);  // nothing of 32 kHz yet
    EXPECT_EQ(memory_card_buffers().size(), 2u);
    blocks(64, 2);
    EXPECT_EQ(count("card -60 147456 0xD0 48000"), 1);
    ASSERT_EQ(memory_card_buffers().size(), 3u);
    EXPECT_EQ(block_numbers(memory_card_buffers()[0], 2304), range(0, 2));
    EXPECT_EQ(block_numbers(memory_card_buffers()[1], 1152), range(3, 3));
    EXPECT_EQ(block_numbers(memory_card_buffers()[2], 2304), range(4, 67));
}

TEST_F(PlayOutput, FlushHandsOverThePartlyFilledBufferWithItsLength) {
    struct Case {
        int stereo_blocks;
        std::vector<uint32_t> lengths;
    };
    // With 100 blocks, 64 go out as a full buffer and the flush sends the other 36. With 64 or 128
    // the last buffer has already gone, so the flush must not add an empty one.
    const Case cases[] = {
        {1, {2304}},
        {10, {23040}},
        {64, {147456}},
        {100, {147456, 36 * 2304}},
        {128, {147456, 147456}},
        {0, {}},
    };
    for (const Case& c : cases) {
        TearDown();
        open("memory");
        block_number = 0;
        blocks(c.stereo_blocks, 2);
        flush_output();
        EXPECT_EQ(busy(), 0u) << c.stereo_blocks;
        EXPECT_EQ(BufferFill, 0u);
        EXPECT_EQ(snd_eof, 0);
        const std::vector<CardBuffer>& card = memory_card_buffers();
        ASSERT_EQ(card.size(), c.lengths.size()) << c.stereo_blocks;
        for (size_t i = 0; i < card.size(); i++) {
            EXPECT_EQ(card[i].bytes.size(), c.lengths[i]) << c.stereo_blocks;
            // Short buffers take their turn in the alternation like full ones.
            EXPECT_EQ(card[i].address, PlayBuffer[i % 2]);
        }
        EXPECT_EQ(PlayCnt, c.lengths.size());
    }
}

TEST_F(PlayOutput, FlushReturnsOnlyWhenTheCardHasPlayedEveryBuffer) {
    TearDown();
    open("paced:100");
    blocks(100, 2);
    // Only one buffer has gone out so far; the remaining 36 blocks fit in the other without
    // waiting for the card.
    EXPECT_EQ(count("Wait"), 0);
    flush_output();
    EXPECT_EQ(count("card -60 82944 0xD0 44100"), 1);
    EXPECT_EQ(busy(), 0u);
    // No exact count: two buffers that finish close together may leave just one pending signal, so
    // the number of waits depends on timing.
    EXPECT_GE(count("Wait"), 1);
    EXPECT_EQ(snd_eof, 0);
}

TEST_F(PlayOutput, BreakDuringAWaitStopsThePlayback) {
    blocks(64, 2);
    Signal(task, SIGBREAKF_CTRL_C);  // before the wait begins: it ends at once
    blocks(64, 2);
    EXPECT_EQ(snd_eof, 1);
    // The break bit stays visible in Signals after the wait has taken it.
    EXPECT_TRUE(Signals & SIGBREAKF_CTRL_C);
    // The rest of the frame goes into the now current buffer without a wait.
    const int waits = count("Wait");
    blocks(1, 2);
    EXPECT_EQ(count("Wait"), waits);
    // Exactly one block: the switch to the other buffer was completed although the break cut the
    // wait short.
    EXPECT_EQ(BufferFill, 2304u);
}

TEST_F(PlayOutput, BreakEndsTheWaitOfTheFlush) {
    TearDown();
    open("paced:60000");  // the card would take a minute per buffer
    blocks(10, 2);
    // Sent before the flush, so its wait finds the break already pending and the test does not
    // last the minute.
    Signal(task, SIGBREAKF_CTRL_C);
    flush_output();
    EXPECT_EQ(snd_eof, 1);
    EXPECT_EQ(count("card -60 23040 0xD0 44100"), 1);
    EXPECT_NE(busy(), 0u);  // broken off before the card finished
}
