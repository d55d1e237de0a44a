// marimbo.library through the call gate: the outputs SONAPLAY_CARD chooses,
// the buffer-done signal with the busy word, and the stop vectors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"

namespace {

using namespace std::chrono;

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

uint32_t le16(const std::string& s, size_t at) { return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8; }
uint32_t le32(const std::string& s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// A play buffer from the layer's allocator holding the big-endian samples.
uint8_t* play_buffer(const std::vector<int16_t>& samples) {
    auto* buffer = static_cast<uint8_t*>(PPCAllocVec(uint32_t(samples.size() * 2), MEMF_PUBLIC | MEMF_CLEAR));
    for (size_t i = 0; i < samples.size(); i++) {
        buffer[2 * i] = uint8_t(uint16_t(samples[i]) >> 8);
        buffer[2 * i + 1] = uint8_t(samples[i]);
    }
    return buffer;
}

// An open card with this task and a signal registered in its control record,
// as the program sets it up; torn down as the program does.
class Card : public ::testing::Test {
protected:
    void open(const char* choice) {
        setenv("SONAPLAY_CARD", choice, 1);
        platform_keep_log(true);
        task = FindTask(nullptr);
        base = OpenLibrary("marimbo.library", 2);
        ASSERT_NE(base, nullptr) << choice;
        signal = AllocSignal(-1);
        mask = 1u << signal;
        write_word(marimbo_task_offset, task_word(task));
        write_word(marimbo_mask_offset, mask);
    }

    void TearDown() override {
        if (base) {
            stop();
            CloseLibrary(base);
        }
        for (uint8_t* buffer : buffers) PPCFreeVec(buffer);
        if (signal != -1) FreeSignal(signal);
        unsetenv("SONAPLAY_CARD");
        EXPECT_EQ(platform_outstanding(), 0) << "the run released everything";
    }

    uint8_t* record() {
        uint8_t* r;
        memcpy(&r, static_cast<uint8_t*>(base) + marimbo_record_offset, sizeof r);
        return r;
    }
    void write_word(int offset, uint32_t value) { memcpy(record() + offset, &value, sizeof value); }
    uint32_t word(int offset) { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(record() + offset)).load(); }
    uint32_t busy() { return word(marimbo_busy_offset); }
    uint32_t fault() { return word(marimbo_fault_offset); }

    uint8_t* keep(uint8_t* buffer) {
        buffers.push_back(buffer);
        return buffer;
    }
    void hand_over(const void* buffer, uint32_t bytes, uint32_t mode = play_mode_stereo, uint32_t frequency = 44100) {
        CallRegs regs;
        regs.a[0] = const_cast<void*>(buffer);
        regs.d[0] = bytes;
        regs.d[1] = mode;
        regs.d[2] = frequency;
        PPCCallOS(base, card_play_buffer, regs);
    }
    void stop() {
        CallRegs zero;
        PPCCallOS(base, card_vector_84, zero);
        PPCCallOS(base, card_vector_36, zero);
    }
    // Waits for the card's signal, with a bit of our own that the caller may set.
    uint32_t wait_card() { return Wait(mask | own_bit); }
    // True when no card signal is pending: sends our own bit and sees only it back.
    bool no_card_signal() {
        Signal(task, own_bit);
        return wait_card() == own_bit;
    }

    static constexpr uint32_t own_bit = 1u << 16;
    Task* task = nullptr;
    void* base = nullptr;
    int32_t signal = -1;
    uint32_t mask = 0;
    std::vector<uint8_t*> buffers;
};

bool alsa_library_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libasound") != std::string::npos) return true;
    return false;
}

// Before any test has run: what the process was linked with.
const bool alsa_mapped_at_start = alsa_library_mapped();

// The ALSA library is loaded for the ALSA output alone, not with the program.
TEST_F(Card, OtherOutputsRunWithoutTheAlsaLibrary) {
    if (!std::ifstream("/proc/self/maps")) GTEST_SKIP() << "no /proc/self/maps to look at";
    EXPECT_FALSE(alsa_mapped_at_start);
    bool loaded_before = alsa_library_mapped();  // by an ALSA test before this one
    open("memory");
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(64)));
    hand_over(buffer, 128);
    EXPECT_EQ(wait_card(), mask);
    EXPECT_EQ(alsa_library_mapped(), loaded_before);
}

TEST_F(Card, UnusableChoicesFailOpenLibrary) {
    const char* choices[] = {"foo", "", "wav:", "wav:/nonexistent-dir/x.wav", "paced:", "paced:fast", "nul",
                             "alsa:sonaplay-no-such-device"};
    for (const char* choice : choices) {
        SCOPED_TRACE(choice);
        setenv("SONAPLAY_CARD", choice, 1);
        FindTask(nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(OpenLibrary("marimbo.library", 2), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(std::string("sonaplay: SONAPLAY_CARD=") + choice + ": ", 0), 0u) << err;
        EXPECT_NE(err.find("alsa[:DEVICE], wav:PATH, null, paced[:MS], memory"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    setenv("SONAPLAY_CARD", "null", 1);
    EXPECT_EQ(OpenLibrary("marimbo.library", 3), nullptr) << "only version 2 exists";
    EXPECT_EQ(OpenLibrary("other.library", 0), nullptr);
}

TEST_F(Card, MemoryKeepsEachBufferAsHandedOverAndSignalsEach) {
    memory_card_buffers().push_back({});
    open("memory");
    EXPECT_TRUE(memory_card_buffers().empty()) << "cleared at OpenLibrary";
    uint8_t* stereo = keep(play_buffer({1, -2, 0x1234, -32768}));
    uint8_t* mono = keep(play_buffer({7, 8, 9}));
    hand_over(stereo, 8, play_mode_stereo, 44100);
    EXPECT_EQ(wait_card(), mask);
    hand_over(mono, 5, play_mode_mono, 22050);  // odd: the last buffer of a stream comes short
    EXPECT_EQ(wait_card(), mask);
    hand_over(mono, 0, play_mode_mono, 0x10000 | 22050);  // the card reads 16 bits of d1 and d2
    EXPECT_EQ(wait_card(), mask);
    hand_over(nullptr, 147456);
    EXPECT_EQ(wait_card(), mask);
    hand_over(stereo, 147456);  // longer than the block: the card stops at its end
    EXPECT_EQ(wait_card(), mask);

    const auto& got = memory_card_buffers();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].address, stereo);
    EXPECT_EQ(got[0].mode, play_mode_stereo);
    EXPECT_EQ(got[0].frequency, 44100u);
    EXPECT_EQ(got[0].bytes, std::vector<uint8_t>(stereo, stereo + 8));
    EXPECT_EQ(got[1].bytes, (std::vector<uint8_t>{0, 7, 0, 8, 0}));
    EXPECT_EQ(got[1].mode, play_mode_mono);
    EXPECT_EQ(got[2].bytes.size(), 0u);
    EXPECT_EQ(got[2].frequency, 22050u);
    EXPECT_EQ(got[3].bytes.size(), 0u);
    EXPECT_EQ(got[4].bytes.size(), 8u);
    EXPECT_EQ(busy(), 0u);
    EXPECT_TRUE(no_card_signal());
}

// These outputs have finished a buffer when the call returns: no thread, no wake-up.
TEST_F(Card, NullAndMemoryFinishEachBufferBeforeTheCallReturns) {
    for (const char* choice : {"null", "memory"}) {
        SCOPED_TRACE(choice);
        open(choice);
        uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(64)));
        for (int i = 0; i < 3; i++) {
            hand_over(buffer, 128);
            EXPECT_EQ(busy(), 0u);
        }
        Signal(task, own_bit);
        EXPECT_EQ(wait_card(), mask | own_bit) << "the signals of the three are one, and pending";
        stop();
        hand_over(buffer, 128);
        EXPECT_TRUE(no_card_signal()) << "none after -36";
        CloseLibrary(base);
        base = nullptr;
        FreeSignal(signal);
        signal = -1;
    }
}

TEST_F(Card, NoSignalWhenTheMaskIsZero) {
    open("null");
    write_word(marimbo_mask_offset, 0);
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(64)));
    hand_over(buffer, 128);
    while (busy() != 0) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_TRUE(no_card_signal());
}

// The header is whole after every buffer; samples arrive little-endian.
TEST_F(Card, WavFileIsValidAfterEveryBuffer) {
    char dir_template[] = "/tmp/sonaplay-card-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string path = dir + "/out.wav";
    open(("wav:" + path).c_str());
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the file is made when the first buffer arrives";

    uint8_t* first = keep(play_buffer({0x0102, -2, 0x7FFF}));
    uint8_t* second = keep(play_buffer({-32768, 5}));
    const struct { uint8_t* buffer; uint32_t bytes; std::string data; } steps[] = {
        {first, 6, std::string("\x02\x01\xFE\xFF\xFF\x7F", 6)},
        {second, 3, std::string("\x00\x80", 2)},  // a trailing half sample is not written
        {second, 4, std::string("\x00\x80\x05\x00", 4)},
    };
    std::string data;
    for (const auto& step : steps) {
        hand_over(step.buffer, step.bytes, play_mode_mono, 22050);
        EXPECT_EQ(wait_card(), mask);
        data += step.data;
        std::string wav = read_file(path);
        ASSERT_EQ(wav.size(), 44 + data.size());
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(le32(wav, 4), 36 + data.size());
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(wav, 16), 16u);
        EXPECT_EQ(le16(wav, 20), 1u);
        EXPECT_EQ(le16(wav, 22), 1u) << "channels of the first buffer";
        EXPECT_EQ(le32(wav, 24), 22050u);
        EXPECT_EQ(le32(wav, 28), 44100u);
        EXPECT_EQ(le16(wav, 32), 2u);
        EXPECT_EQ(le16(wav, 34), 16u);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(le32(wav, 40), data.size());
        EXPECT_EQ(wav.substr(44), data);
    }
    stop();
    CloseLibrary(base);
    base = nullptr;
    EXPECT_EQ(read_file(path).size(), 44 + data.size());
    std::filesystem::remove_all(dir);
}

// The card plays while it holds a second (and further) buffer; the busy word
// drops before each signal, so checking it and then waiting never hangs.
TEST_F(Card, BusyWordCountsBuffersAndDropsBeforeEachSignal) {
    open("paced:40");
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(256)));
    for (int i = 0; i < 4; i++) hand_over(buffer, 512);
    EXPECT_EQ(busy(), 4u);
    EXPECT_TRUE(no_card_signal()) << "nothing finished yet";
    int waits = 0;
    while (busy() != 0) {
        uint32_t before = busy();
        EXPECT_EQ(wait_card(), mask);
        EXPECT_LT(busy(), before);
        waits++;
    }
    EXPECT_GE(waits, 1);
    EXPECT_LE(waits, 4);
}

TEST_F(Card, PacedWithoutMillisecondsTakesTheBuffersPlayingTime) {
    open("paced");
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(2205)));  // 0.1 s of mono at 22050 Hz
    auto start = steady_clock::now();
    hand_over(buffer, 4410, play_mode_mono, 22050);
    EXPECT_EQ(wait_card(), mask);
    EXPECT_GE(steady_clock::now() - start, milliseconds(95));
}

// A stop drops what is playing and queued at once; after -36 the card
// signals no more and takes no buffer.
TEST_F(Card, StopVectorsDropPlayingBuffersAndSilenceTheCard) {
    open("paced:10000");
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(16)));
    hand_over(buffer, 32);
    hand_over(buffer, 32);
    hand_over(buffer, 32);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(busy(), 3u);
    auto start = steady_clock::now();
    CallRegs zero;
    PPCCallOS(base, card_vector_84, zero);
    EXPECT_EQ(busy(), 0u);
    PPCCallOS(base, card_vector_36, zero);
    EXPECT_LT(steady_clock::now() - start, seconds(2)) << "not played out";
    hand_over(buffer, 32);
    EXPECT_EQ(busy(), 0u) << "no buffer taken after -36";
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_TRUE(no_card_signal());
}

TEST_F(Card, NoSignalOnceMinus36HasReturned) {
    open("paced:2");
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(16)));
    for (int round = 0; round < 50; round++) {
        hand_over(buffer, 32);
        hand_over(buffer, 32);
        if (round % 2) std::this_thread::sleep_for(microseconds(1500));
        stop();
        Signal(task, own_bit);
        Wait(mask | own_bit);  // whatever came before the stop
        std::this_thread::sleep_for(milliseconds(4));
        ASSERT_TRUE(no_card_signal()) << "round " << round;
        CloseLibrary(base);
        base = OpenLibrary("marimbo.library", 2);
        ASSERT_NE(base, nullptr);
        write_word(marimbo_task_offset, task_word(task));
        write_word(marimbo_mask_offset, mask);
    }
}

TEST_F(Card, CloseLibraryStopsACardThatStillPlays) {
    open("paced:10000");
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(16)));
    hand_over(buffer, 32);
    hand_over(buffer, 32);
    CloseLibrary(base);
    base = nullptr;
    EXPECT_EQ(platform_outstanding(), 2) << "the buffer and the signal, not the library";
}

TEST_F(Card, CallGateIgnoresUnknownVectorsAndBases) {
    open("memory");
    CallRegs regs;
    regs.d[0] = 1;
    EXPECT_EQ(PPCCallOS(base, -30, regs), 0u);
    PPCCallOS(base, card_vector_84, regs);  // d0 other than 0: not a stop
    int not_a_base = 0;
    regs.a[0] = &not_a_base;
    regs.d[0] = 4;
    EXPECT_EQ(PPCCallOS(&not_a_base, card_play_buffer, regs), 0u);
    EXPECT_TRUE(memory_card_buffers().empty());
    std::vector<std::string> log = platform_log();
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"card -30", "card -84 1", "card -60 4 0x0 0"}));
}

}  // namespace

namespace {

// ALSA's own "null" device stands in for a sound card.
TEST_F(Card, AlsaPlaysThroughTheNullDeviceAndRefusesAMissingOne) {
    setenv("SONAPLAY_CARD", "alsa:sonaplay-no-such-device", 1);
    FindTask(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenLibrary("marimbo.library", 2), nullptr);
    testing::internal::GetCapturedStderr();

    setenv("SONAPLAY_CARD", "alsa:null", 1);
    testing::internal::CaptureStderr();
    void* probe = OpenLibrary("marimbo.library", 2);
    testing::internal::GetCapturedStderr();
    if (!probe) GTEST_SKIP() << "no ALSA null device (built without ALSA?)";
    CloseLibrary(probe);

    open("alsa:null");
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(8820, 1000)));
    hand_over(buffer, 17640, play_mode_stereo, 44100);
    hand_over(buffer, 17639, play_mode_mono, 22050);  // a new format, and a half sample
    for (int finished = 0; finished < 2;) {
        EXPECT_EQ(wait_card(), mask);
        finished = 2 - int(busy());
    }
    testing::internal::CaptureStderr();
    hand_over(buffer, 17640, play_mode_stereo, 0);  // a rate the device refuses: finished all the same
    // The count drops before the signal, so the second buffer's signal may still be
    // pending: wait until this buffer is done too, its fault recorded before.
    do {
        EXPECT_EQ(wait_card(), mask);
    } while (busy() != 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fault(), card_fault_output);
    EXPECT_NE(err.find("sonaplay: sound device null refuses 16-bit stereo at 0 Hz: "), std::string::npos) << err;
}

// The first buffer sets the file's format; a buffer of the other channel count
// is converted, one of another frequency ends the file with a fault.
TEST_F(Card, WavFileKeepsTheFirstBuffersFormat) {
    struct Case {
        uint32_t first_mode;
        std::vector<int16_t> first;
        uint32_t then_mode;
        std::vector<int16_t> then;
        std::vector<int16_t> file;
        int channels;
    };
    const Case cases[] = {
        {play_mode_mono, {7}, play_mode_stereo, {100, 300, -101, -200, 32767, 32767, -32768, -32768},
         {7, 200, -150, 32767, -32768}, 1},  // (L + R) / 2, toward zero
        {play_mode_stereo, {1, 2}, play_mode_mono, {-5, 9}, {1, 2, -5, -5, 9, 9}, 2},
    };
    for (const Case& c : cases) {
        char dir_template[] = "/tmp/sonaplay-card-XXXXXX";
        std::string dir = mkdtemp(dir_template);
        std::string path = dir + "/out.wav";
        open(("wav:" + path).c_str());
        hand_over(keep(play_buffer(c.first)), uint32_t(c.first.size() * 2), c.first_mode, 32000);
        EXPECT_EQ(wait_card(), mask);
        hand_over(keep(play_buffer(c.then)), uint32_t(c.then.size() * 2), c.then_mode, 32000);
        EXPECT_EQ(wait_card(), mask);
        std::string before = read_file(path);

        testing::internal::CaptureStderr();
        hand_over(buffers.back(), uint32_t(c.then.size() * 2), c.then_mode, 44100);
        EXPECT_EQ(wait_card(), mask);
        hand_over(buffers.back(), uint32_t(c.then.size() * 2), c.then_mode, 32000);
        EXPECT_EQ(wait_card(), mask) << "signalled, not played, after the fault";
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fault(), card_fault_format);
        EXPECT_EQ(err, "\nsonaplay: " + path + " ends at 0:00.000: the stream changes there from 32000 Hz to 44100 Hz, "
                       "and a WAV file holds one sampling frequency\n");
        EXPECT_EQ(read_file(path), before);

        std::string wav = read_file(path);
        EXPECT_EQ(le16(wav, 22), uint32_t(c.channels));
        EXPECT_EQ(le32(wav, 24), 32000u);
        EXPECT_EQ(le32(wav, 28), 32000u * 2 * uint32_t(c.channels)) << "byte rate";
        EXPECT_EQ(le16(wav, 32), 2u * uint32_t(c.channels)) << "block align";
        EXPECT_EQ(le32(wav, 40), c.file.size() * 2);
        std::vector<int16_t> file;
        for (size_t at = 44; at + 1 < wav.size(); at += 2) file.push_back(int16_t(le16(wav, at)));
        EXPECT_EQ(file, c.file);
        stop();
        CloseLibrary(base);
        base = nullptr;
        FreeSignal(signal);
        signal = -1;
        std::filesystem::remove_all(dir);
    }
}

// The RIFF sizes are 32-bit: the last buffer that fits is written in part, and
// the card stops with a fault. /dev/null takes the 4 GiB without a disk.
TEST_F(Card, WavFileEndsAtFourGiB) {
    open("wav:/dev/null");
    const uint32_t play_buffer_bytes = 147456;
    uint8_t* buffer = keep(play_buffer(std::vector<int16_t>(play_buffer_bytes / 2, 1)));
    const uint32_t most_frames = (0xFFFFFFFFu - 36) / 4;
    const uint32_t buffers_needed = most_frames / (play_buffer_bytes / 4) + 1;
    testing::internal::CaptureStderr();
    uint32_t handed = 0;
    while (fault() == 0 && handed < buffers_needed + 2) {
        hand_over(buffer, play_buffer_bytes, play_mode_stereo, 44100);
        EXPECT_EQ(wait_card(), mask);
        handed++;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(handed, buffers_needed);
    EXPECT_EQ(fault(), card_fault_format);
    uint64_t ms = uint64_t(most_frames) * 1000 / 44100;
    char time[32];
    snprintf(time, sizeof time, "%u:%02u.%03u", unsigned(ms / 60000), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
    EXPECT_EQ(err, std::string("\nsonaplay: /dev/null ends at ") + time + ": a WAV file holds no more than 4 GiB of sound\n");
}

}  // namespace
