// The exec layer: signal bits, the break, priorities, the allocator and the
// call log with its accounting and failure injection.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr uint32_t bit(int n) { return 1u << n; }

// Leaves none of mask's bits pending.
void clear_signals(Task* task, uint32_t mask) {
    // Setting the bits first gives Wait something to return for, so it cannot block when none was
    // pending; Wait then takes all of the masked bits with it.
    Signal(task, mask);
    Wait(mask);
}

TEST(Exec, WaitReturnsAndClearsOnlyTheMaskedBits) {
    Task* task = FindTask(nullptr);
    ASSERT_NE(task, nullptr);
    // The exact results below depend on all three bits starting clear. Bit 22, for one, is in the
    // first mask and must not come back.
    clear_signals(task, bit(20) | bit(21) | bit(22));
    Signal(task, bit(20) | bit(21));
    EXPECT_EQ(Wait(bit(21) | bit(22)), bit(21));
    EXPECT_EQ(Wait(bit(20) | bit(22)), bit(20)) << "a bit outside the mask stays pending";
    Signal(task, bit(22));
    Signal(task, bit(22));
    EXPECT_EQ(Wait(bit(22)), bit(22));
    // Bit 20 gives the next Wait something to return. Had the second signal of bit 22 been queued,
    // the result would be both bits.
    Signal(task, bit(20));
    EXPECT_EQ(Wait(bit(20) | bit(22)), bit(20)) << "two signals of one bit are one";
    EXPECT_EQ(Wait(0), 0u) << "an empty mask does not sleep for ever";
}

TEST(Exec, WaitBlocksUntilAnotherThreadSignals) {
    Task* task = FindTask(nullptr);
    clear_signals(task, bit(23) | bit(24));
    std::thread signaller([task] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Bit 24 goes first and lies outside the mask the main thread waits on, so it must neither
        // end that Wait nor get lost; the last check collects it.
        Signal(task, bit(24));
        Signal(task, bit(23));
    });
    uint32_t got = Wait(bit(23));
    signaller.join();
    EXPECT_EQ(got, bit(23));
    EXPECT_EQ(Wait(bit(24)), bit(24));
}

// Ping-pong between two threads: a signal set just as the other side goes to
// sleep must still wake it.
TEST(Exec, NoWakeUpIsLostBetweenThreads) {
    Task* task = FindTask(nullptr);
    clear_signals(task, bit(26) | bit(27));
    std::atomic<uint32_t> pong = 0;  // the partner's own signal word
    constexpr int rounds = 3000;
    std::thread partner([&] {
        for (int i = 0; i < rounds; i++) {
            while (pong.exchange(0) == 0) std::this_thread::yield();
            // The bit alternates by round, 26 for even and 27 for odd, so a stale or repeated
            // wake-up shows as the wrong bit and that round is not counted.
            Signal(task, i % 2 ? bit(27) : bit(26));
        }
    });
    int received = 0;
    for (int i = 0; i < rounds; i++) {
        // This releases the partner before Wait is entered, so its signal may land before, during
        // or after the step into sleep. A lost signal would leave this thread in Wait for good,
        // and the test would hang instead of failing.
        pong = 1;
        if (Wait(bit(26) | bit(27)) == (i % 2 ? bit(27) : bit(26))) received++;
    }
    partner.join();
    EXPECT_EQ(received, rounds);
    platform_log_clear();
}

TEST(Exec, SigintSetsTheBreakSignal) {
    Task* task = FindTask(nullptr);
    clear_signals(task, SIGBREAKF_CTRL_C | bit(25));
    // kill addresses the process, so any thread that does not block SIGINT may receive it, while
    // raise addresses the calling thread. Both must set the bit on this task.
    for (bool process_wide : {true, false}) {
        SCOPED_TRACE(process_wide ? "kill" : "raise");
        if (process_wide) kill(getpid(), SIGINT);
        else raise(SIGINT);
        EXPECT_EQ(Wait(SIGBREAKF_CTRL_C | bit(25)), SIGBREAKF_CTRL_C);
    }
    // While waiting, from another thread.
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        kill(getpid(), SIGINT);
    });
    EXPECT_EQ(Wait(SIGBREAKF_CTRL_C | bit(25)), SIGBREAKF_CTRL_C);
    interrupter.join();
}

TEST(Exec, AllocSignalHandsOutTheUpperSixteenFromTheTop) {
    Task* task = FindTask(nullptr);
    EXPECT_EQ(AllocSignal(-1), 31);
    EXPECT_EQ(AllocSignal(-1), 30);
    EXPECT_EQ(AllocSignal(12), -1) << "the break signal is exec's";
    EXPECT_EQ(AllocSignal(30), -1) << "already taken";
    EXPECT_EQ(AllocSignal(32), -1);
    EXPECT_EQ(AllocSignal(-2), -1);
    // The four refused requests must not be counted: only 31 and 30 are held.
    EXPECT_EQ(platform_outstanding(), 2);

    FreeSignal(31);
    FreeSignal(31);  // twice: counted once
    FreeSignal(12);  // not ours to free
    EXPECT_EQ(platform_outstanding(), 1);

    Signal(task, bit(31));
    EXPECT_EQ(AllocSignal(31), 31);
    // Bit 29 keeps the Wait below from blocking. Bit 31 was signalled before it was allocated, so
    // it would appear in the result if allocation had left it pending.
    Signal(task, bit(29));
    EXPECT_EQ(Wait(bit(31) | bit(29)), bit(29)) << "allocating a signal clears what was pending on it";

    // Counting starts at 2 because 31, just taken again, and 30 are held. The loop adds 29 down to
    // 16, fourteen more, which makes 16.
    int32_t taken = 2;
    while (AllocSignal(-1) != -1) taken++;
    EXPECT_EQ(taken, 16);
    for (int32_t n = 16; n <= 31; n++) FreeSignal(n);
    EXPECT_EQ(platform_outstanding(), 0);

    platform_exhaust_signals(true);
    EXPECT_EQ(AllocSignal(-1), -1);
    platform_exhaust_signals(false);
    int32_t again = AllocSignal(-1);
    EXPECT_EQ(again, 31);
    FreeSignal(again);
}

TEST(Exec, SetTaskPriKeepsThePriorityAndReturnsTheOldOne) {
    Task* task = FindTask(nullptr);
    int32_t before = SetTaskPri(task, 5);
    // Each call returns what the one before it set, so the chain 5, -3, before checks storage and
    // return value together, sign included, and ends with the original priority restored.
    EXPECT_EQ(SetTaskPri(task, -3), 5);
    EXPECT_EQ(SetTaskPri(task, before), -3);
    EXPECT_EQ(task_from_word(task_word(task)), task);
    EXPECT_NE(task_word(task), 0u);
    EXPECT_EQ(task_from_word(0), nullptr);
    // A word that stands for no task gives null, not a pointer made from its bits.
    EXPECT_EQ(task_from_word(0xDEADBEEF), nullptr);
    Signal(nullptr, bit(20));  // harmless
}

TEST(PowerUp, AllocVecClearsOnRequestAndIsAccounted) {
    FindTask(nullptr);
    auto* cleared = static_cast<uint8_t*>(PPCAllocVec(147456, MEMF_PUBLIC | MEMF_CLEAR));
    auto* dirty = static_cast<uint8_t*>(PPCAllocVec(1000, MEMF_PUBLIC));
    ASSERT_NE(cleared, nullptr);
    ASSERT_NE(dirty, nullptr);
    EXPECT_EQ(uintptr_t(cleared) % 32, 0u);
    EXPECT_TRUE(std::all_of(cleared, cleared + 147456, [](uint8_t b) { return b == 0; }));
    // One non-zero byte among the 1000 is enough to pass. Fresh memory from the system is often
    // zero, so the check needs the allocator to hand out something else.
    EXPECT_FALSE(std::all_of(dirty, dirty + 1000, [](uint8_t b) { return b == 0; })) << "only MEMF_CLEAR clears";
    EXPECT_EQ(platform_outstanding(), 2);
    PPCFreeVec(dirty);
    PPCFreeVec(nullptr);
    int on_stack = 0;
    PPCFreeVec(&on_stack);  // not ours: left alone
    PPCFreeVec(cleared);
    // Two allocations and two real frees come to 0; the null and the stack address must not have
    // changed the count.
    EXPECT_EQ(platform_outstanding(), 0);
}

TEST(PowerUp, FailAllocPicksTheNthAllocationOnce) {
    FindTask(nullptr);
    // The count starts from this call, so the second allocation after it fails, and the third
    // succeeds because the failure is used up.
    platform_fail_alloc(2);
    void* first = PPCAllocVec(64, 0x10001);
    void* second = PPCAllocVec(64, 0x10001);
    void* third = PPCAllocVec(64, 0x10001);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    PPCFreeVec(first);
    PPCFreeVec(third);
    platform_fail_alloc(1);
    platform_fail_alloc(0);
    void* fourth = PPCAllocVec(64, 0x10001);
    EXPECT_NE(fourth, nullptr) << "0 turns it off";
    PPCFreeVec(fourth);
    EXPECT_EQ(platform_outstanding(), 0);
}

TEST(Platform, EnvironmentInjectsFailuresAtFindTask) {
    setenv("SONAPLAY_FAIL_ALLOC", "1", 1);
    setenv("SONAPLAY_NO_SIGNAL", "1", 1);
    FindTask(nullptr);
    // The variables are gone before anything is allocated, so the failures below can only come
    // from what FindTask took in.
    unsetenv("SONAPLAY_FAIL_ALLOC");
    unsetenv("SONAPLAY_NO_SIGNAL");
    EXPECT_EQ(PPCAllocVec(16, 0x10001), nullptr);
    EXPECT_EQ(AllocSignal(-1), -1);
    // The signal setting outlasts its variable and has to be switched off for later tests in this
    // process. The allocation failure was used up by the one call above.
    platform_exhaust_signals(false);
    EXPECT_EQ(platform_outstanding(), 0);
}

// The set-up and tear-down of a run, as the log has them and as the file
// named by SONAPLAY_PLATFORM_LOG has them after CloseLibrary.
TEST(Platform, LogRecordsARunInOrder) {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char dir_template[] = "/tmp/sonaplay-platform-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string log_path = dir + "/log";
    setenv("SONAPLAY_CARD", "null", 1);
    setenv("SONAPLAY_PLATFORM_LOG", log_path.c_str(), 1);

    Task* task = FindTask(nullptr);
    void* base = OpenLibrary("marimbo.library", 2);
    ASSERT_NE(base, nullptr);
    void* buffer = PPCAllocVec(147456, 0x10001);
    int32_t signal = AllocSignal(-1);
    int32_t old = SetTaskPri(task, 5);
    CallRegs play;
    // The buffer address goes in an address register and the length, mode and frequency in data
    // registers. The expected log line for this call shows only the latter three.
    play.a[0] = buffer;
    play.d[0] = 147456;
    play.d[1] = play_mode_stereo;
    play.d[2] = 44100;
    PPCCallOS(base, card_play_buffer, play);
    // Signalling first lets the Wait return at once. The Signal itself has no entry in the
    // expected log.
    Signal(task, SIGBREAKF_CTRL_C);
    Wait(SIGBREAKF_CTRL_C);
    SetTaskPri(task, old);
    PPCCallOS(base, card_vector_84, CallRegs{});
    PPCCallOS(base, card_vector_36, CallRegs{});
    PPCFreeVec(buffer);
    FreeSignal(signal);
    // The buffer and the signal have been given back, so the one item left is the open library.
    EXPECT_EQ(platform_outstanding(), 1);
    CloseLibrary(base);
    EXPECT_EQ(platform_outstanding(), 0);

    const std::vector<std::string> expected = {
        "FindTask", "OpenLibrary", "PPCAllocVec 147456", "AllocSignal 31", "SetTaskPri 5",
        "card -60 147456 0xD0 44100", "Wait", "SetTaskPri " + std::to_string(old), "card -84 0", "card -36",
        "PPCFreeVec", "FreeSignal 31", "CloseLibrary"};
    EXPECT_EQ(platform_log(), expected);
    std::ifstream file(log_path);
    std::vector<std::string> written;
    for (std::string line; std::getline(file, line);) written.push_back(line);
    EXPECT_EQ(written, expected);

    FindTask(nullptr);
    EXPECT_EQ(platform_log(), std::vector<std::string>{"FindTask"}) << "each run's log starts at its FindTask";
    platform_log_clear();
    EXPECT_TRUE(platform_log().empty());

    unsetenv("SONAPLAY_CARD");
    unsetenv("SONAPLAY_PLATFORM_LOG");
    std::filesystem::remove_all(dir);
}

}  // namespace

// A served input is read from memory by its name once; the next open of that
// name, like any other name, goes to the file system.
TEST(Platform, ServedInputIsReadOnceFromMemory) {
    // The directory does not exist, so an open of this name can succeed only from the served
    // bytes.
    const std::string missing = "/nonexistent-sonaplay/served";
    const std::vector<std::vector<uint8_t>> cases = {{}, {0xFF}, std::vector<uint8_t>(10000, 0x5A)};
    for (const std::vector<uint8_t>& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        platform_serve_input(missing.c_str(), bytes.data(), bytes.size());
        // A failed open of another name must not use up the served input, which the next line
        // still has to find.
        EXPECT_EQ(open_input((missing + "-other").c_str()), nullptr);
        FILE* input = open_input(missing.c_str());
        ASSERT_NE(input, nullptr);
        // One spare byte keeps the requested size above zero once all the data is in, so the loop
        // ends on the reader's own end of input, and a surplus byte would show in the comparison.
        std::vector<uint8_t> read(bytes.size() + 1);
        size_t got = 0;
        for (int32_t n; (n = read_or_break(input, read.data() + got, uint32_t(read.size() - got))) > 0;) got += size_t(n);
        read.resize(got);
        EXPECT_EQ(read, bytes);
        EXPECT_FALSE(card_writes_input(input));
        fclose(input);
        EXPECT_EQ(open_input(missing.c_str()), nullptr);
        EXPECT_STREQ(io_error_reason(), "No such file or directory");
    }
}

// Only the null device throws writes away: a file, a pipe and a stream
// without a descriptor keep them.
TEST(Platform, OnlyTheNullDeviceDiscardsWrites) {
    FILE* null_device = fopen("/dev/null", "w");
    ASSERT_NE(null_device, nullptr);
    EXPECT_TRUE(writes_are_discarded(null_device));
    fclose(null_device);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(writes_are_discarded(file));
    fclose(file);
    // The command at the far end drops the data, but the stream's own descriptor is a pipe, and
    // that is what must decide the answer.
    FILE* pipe = popen("cat >/dev/null", "w");
    ASSERT_NE(pipe, nullptr);
    EXPECT_FALSE(writes_are_discarded(pipe));
    pclose(pipe);
    char bytes[16];
    // fmemopen gives a stream with no file descriptor, so the check must cope with having none to
    // examine. The array has to outlive the stream, which may still write to it when closed.
    FILE* memory = fmemopen(bytes, sizeof bytes, "w");
    ASSERT_NE(memory, nullptr);
    EXPECT_FALSE(writes_are_discarded(memory));
    fclose(memory);
}
