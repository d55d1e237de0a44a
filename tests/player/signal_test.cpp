// Signals as a user or a session manager sends them: Ctrl-C while an open
// waits for a FIFO's other end, SIGTERM and SIGHUP taken as a break that still
// ends the run by the signal, a signal that cuts the look for input, and
// SIGKILL at any instant of writing a WAV file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/pcm.h"
#include "program_run.h"

namespace {

using namespace std::chrono_literals;

const char* const banner_end = "-------------------------------------------\n  Sonaplay";

// Instants at which a run is cut, and the length of its stream: less where an
// emulator runs the program some fifty times slower.
#ifdef SONAPLAY_EMULATED
constexpr int instants_divisor = 4;
#else
constexpr int instants_divisor = 1;
#endif

// How long a run may take to end after its signal before it counts as hung:
// far more than its tear-down needs, also on a loaded machine.
#ifdef SONAPLAY_EMULATED
constexpr auto end_limit = 60s;
#else
constexpr auto end_limit = 20s;
#endif

// Waits until the started program has its break handling set up (also before
// it shows anything, as while it opens its WAV path).
void await_break_handling(const RunningProgram& program) {
#ifdef SONAPLAY_EMULATED
    // The emulator catches every signal itself, for the program it runs.
    (void)program;
    std::this_thread::sleep_for(2s);
#else
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!program.catches(SIGINT) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
#endif
}

// Waits until the program has shown its banner, which it does after setting
// up its break handling.
void await_banner(const RunningProgram& program) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (program.err_so_far().find(banner_end) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
}

// A stream of 40 s (10 s under emulation) that decodes quickly: a committed
// stream joined to itself.
std::string long_stream(const TempDir& dir) {
    std::vector<uint8_t> part = read_bytes(std::string(SONAPLAY_TEST_DATA) + "/l3_joint_44k_128.mp3"), bytes;
    for (int i = 0; i < 20 / instants_divisor; i++) bytes.insert(bytes.end(), part.begin(), part.end());
    write_file(dir.file("long.mp3"), bytes);
    return dir.file("long.mp3");
}

// An open that waits for the other end of a FIFO (an input that nobody
// writes, a WAV path that nobody reads) ends at the signal, within a
// generous margin of the 100 ms asked for.
TEST(Signals, EndEveryOpenThatWaits) {
    TempDir dir;
    std::string fifo = dir.file("nobody");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(dir.file("in.mp2"), silent_frames({}, 10));
    const struct {
        const char* name;
        std::string input;
        std::string card;
        int signal_number;
        int exit_code;
    } cases[] = {
        {"input FIFO, Ctrl-C", fifo, "wav:" + dir.file("out.wav"), SIGINT, 0},
        {"input FIFO, SIGHUP", fifo, "null", SIGHUP, 128 + SIGHUP},
        {"WAV FIFO, Ctrl-C", dir.file("in.mp2"), "wav:" + fifo, SIGINT, 0},
        {"WAV FIFO, SIGTERM", dir.file("in.mp2"), "wav:" + fifo, SIGTERM, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProgram program({c.input}, {"SONAPLAY_CARD=" + c.card});
        await_break_handling(program);
        std::this_thread::sleep_for(300ms);  // well into the open
        ASSERT_FALSE(program.ends_within(0ms)) << "waits for the FIFO's other end";
        auto sent = std::chrono::steady_clock::now();
        program.send(c.signal_number);
        bool ended = program.ends_within(2s);
        auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        std::printf("%s: ended %lld ms after the signal\n", c.name, static_cast<long long>(latency.count()));
        ASSERT_TRUE(ended) << "the signal must end the open";
        ProgramResult r = program.finish();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.signalled, c.signal_number != SIGINT);
        EXPECT_EQ(r.out, "") << "nothing played";
        EXPECT_NE(access(dir.file("out.wav").c_str(), F_OK), 0) << "no sound file is made";
    }
}

// The sizes in a WAV file's header, and the file's length.
struct WavSizes {
    size_t length = 0;
    uint32_t riff = 0, data = 0;
    bool header = false;  // "RIFF", "WAVE", 16-bit stereo PCM, a data chunk at 36
};

WavSizes wav_sizes(const std::vector<uint8_t>& b) {
    WavSizes w;
    w.length = b.size();
    if (b.size() < 44) return w;
    w.header = std::string(b.begin(), b.begin() + 4) == "RIFF" && std::string(b.begin() + 8, b.begin() + 16) == "WAVEfmt " &&
               le16_at(b, 22) == 2 && le16_at(b, 34) == 16 && std::string(b.begin() + 36, b.begin() + 40) == "data";
    w.riff = le32_at(b, 4);
    w.data = le32_at(b, 40);
    return w;
}

// What a run that a signal broke off leaves: a log that ends at the tear-down,
// the card stopped once, and a WAV file (unless the signal came before the
// first buffer) whose header counts exactly what it holds: the start of the
// whole decoding.
void expect_torn_down(const std::string& log, const std::string& wav, const std::vector<uint8_t>& whole) {
    std::vector<std::string> lines = log_lines(log);
    ASSERT_FALSE(lines.empty()) << "the log is written at the tear-down";
    EXPECT_EQ(lines.back(), "CloseLibrary");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "card -36"), 1);
    if (access(wav.c_str(), F_OK) != 0) return;  // broken off before the first buffer
    std::vector<uint8_t> cut = read_bytes(wav);
    WavSizes w = wav_sizes(cut);
    ASSERT_TRUE(w.header) << cut.size() << " bytes";
    EXPECT_EQ(w.data, w.length - 44) << "the header counts all the sound, no more";
    EXPECT_EQ(w.riff, w.length - 8);
    ASSERT_LE(cut.size(), whole.size());
    EXPECT_TRUE(std::equal(cut.begin() + 44, cut.end(), whole.begin() + 44)) << "the start of the whole decoding";
}

// SIGTERM and SIGHUP stop the run as a break does: the card is stopped, the
// WAV file finished (its header counts exactly what it holds) and everything
// released; then the run ends by the signal itself. The stream comes through
// a pipe, part by part, so that the run surely still plays when the signal
// comes; the card writes the buffers of the part meanwhile.
TEST(Signals, TerminationFinishesTheWavAndEndsByTheSignal) {
    TempDir dir;
    std::string stream = long_stream(dir);
    ASSERT_EQ(run_program({stream}, {"SONAPLAY_CARD=wav:" + dir.file("whole.wav")}).exit_code, 0);
    const std::vector<uint8_t> whole = read_bytes(dir.file("whole.wav")), input = read_bytes(stream);
    constexpr int instants = 12 / instants_divisor;
    for (int signal_number : {SIGTERM, SIGHUP}) {
        for (int k = 0; k < instants; k++) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + ", instant " + std::to_string(k));
            std::string wav = dir.file("cut.wav"), log = dir.file("log");
            remove(wav.c_str());
            remove(log.c_str());
            int feed[2];
            ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
            Streams streams;
            streams.stdin_fd = feed[0];
            RunningProgram program({"-"}, {"SONAPLAY_CARD=wav:" + wav, "SONAPLAY_PLATFORM_LOG=" + log}, streams);
            close(feed[0]);
            await_banner(program);
            size_t part = input.size() * size_t(k) / instants;
            for (size_t done = 0; done < part;) {
                ssize_t n = write(feed[1], input.data() + done, part - done);
                ASSERT_GT(n, 0);
                done += size_t(n);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(700 * k));
            program.send(signal_number);
            ProgramResult r = program.finish_within(end_limit);
            close(feed[1]);
            ASSERT_FALSE(r.hung) << "the signal must end the run while its input pipe stays open";
            EXPECT_TRUE(r.signalled);
            EXPECT_EQ(r.exit_code, 128 + signal_number) << r.err;
            expect_torn_down(log, wav, whole);
        }
    }
}

// A signal that comes while the program looks whether input waits, and none
// does, interrupts that look: the run still ends by it, and does not go on to
// wait in a read of the pipe, which stays open. A preloaded library puts the
// signal exactly there, once the part already in the pipe has been read.
TEST(Signals, ASignalThatCutsTheLookForInputEndsTheRun) {
    TempDir dir;
    std::string stream = long_stream(dir);
    ASSERT_EQ(run_program({stream}, {"SONAPLAY_CARD=wav:" + dir.file("whole.wav")}).exit_code, 0);
    const std::vector<uint8_t> whole = read_bytes(dir.file("whole.wav")), input = read_bytes(stream);
    const size_t part = 32 * 1024;  // some buffers of sound, and less than a pipe holds
    ASSERT_GT(input.size(), part);
#ifdef SONAPLAY_EMULATED
    // For the emulated program alone, not for the emulator.
    const std::string preload = std::string("QEMU_SET_ENV=LD_PRELOAD=") + SONAPLAY_SIGNAL_IN_POLL;
#else
    const std::string preload = std::string("LD_PRELOAD=") + SONAPLAY_SIGNAL_IN_POLL;
#endif
    std::vector<std::string> env = {preload};
#ifdef SONAPLAY_SANITIZED
    // The library comes before the sanitizers' runtime, which they would refuse.
    const char* asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
#endif
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::string wav = dir.file("cut.wav"), log = dir.file("log");
        remove(wav.c_str());
        remove(log.c_str());
        int feed[2];
        ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
        ASSERT_EQ(write(feed[1], input.data(), part), ssize_t(part));
        Streams streams;
        streams.stdin_fd = feed[0];
        std::vector<std::string> run_env = env;
        run_env.insert(run_env.end(), {"SONAPLAY_CARD=wav:" + wav, "SONAPLAY_PLATFORM_LOG=" + log,
                                       "SONAPLAY_SIGNAL_IN_POLL=" + std::to_string(signal_number)});
        RunningProgram program({"-"}, run_env, streams);
        close(feed[0]);
        ProgramResult r = program.finish_within(end_limit);
        close(feed[1]);
        ASSERT_FALSE(r.hung) << "the signal must end the run while its input pipe stays open";
        EXPECT_EQ(r.signalled, signal_number != SIGINT);
        EXPECT_EQ(r.exit_code, signal_number == SIGINT ? 0 : 128 + signal_number) << r.err;
        EXPECT_EQ(access(wav.c_str(), F_OK), 0) << "the part's sound was played";
        expect_torn_down(log, wav, whole);
    }
}

// Killed at any instant, a WAV file's header counts whole sample frames that
// the file holds, the start of the whole decoding, with RIFF's size to match.
TEST(Signals, KillAtAnyInstantLeavesAHeaderThatMatchesTheData) {
    TempDir dir;
    std::string stream = long_stream(dir);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program({stream}, {"SONAPLAY_CARD=wav:" + dir.file("whole.wav")}).exit_code, 0);
    auto whole_run = std::chrono::steady_clock::now() - start;
    const std::vector<uint8_t> whole = read_bytes(dir.file("whole.wav"));
    constexpr int instants = 24 / instants_divisor;
    for (int k = 0; k < instants; k++) {
        SCOPED_TRACE("instant " + std::to_string(k));
        std::string wav = dir.file("killed.wav");
        // Every other run replaces a file that is there.
        if (k % 2) write_file(wav, std::vector<uint8_t>(100, 0x55));
        else remove(wav.c_str());
        RunningProgram program({stream}, {"SONAPLAY_CARD=wav:" + wav});
        std::this_thread::sleep_for(whole_run * k / instants);
        program.send(SIGKILL);
        program.finish();
        if (access(wav.c_str(), F_OK) != 0) continue;
        std::vector<uint8_t> killed = read_bytes(wav);
        if (killed == std::vector<uint8_t>(100, 0x55)) continue;  // killed before it was replaced
        WavSizes w = wav_sizes(killed);
        ASSERT_TRUE(w.header) << killed.size() << " bytes";
        EXPECT_LE(w.data, w.length - 44) << "no byte counted that is not there";
        EXPECT_EQ(w.data % 4, 0u) << "whole sample frames";
        EXPECT_EQ(w.riff, w.data + 36);
        ASSERT_LE(44 + size_t(w.data), whole.size());
        EXPECT_TRUE(std::equal(killed.begin() + 44, killed.begin() + 44 + w.data, whole.begin() + 44));
    }
}

}  // namespace
