// The run as a user meets it: Ctrl-C while the input stalls or while the
// header search runs over endless junk, closed standard streams, and the
// property block reaching a pipe while the stream plays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <functional>

#include "common/pcm.h"
#include "program_run.h"

namespace {

using namespace std::chrono_literals;

// A WAV file whose RIFF and data sizes agree with its length.
void expect_valid_wav(const std::string& path) {
    std::vector<uint8_t> b = read_bytes(path);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(le32_at(b, 4), b.size() - 8);
    EXPECT_EQ(le32_at(b, 40), b.size() - 44);
    Wav wav = read_wav(path);
    EXPECT_TRUE(wav.valid) << wav.fault;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

const char* const banner_end = "-------------------------------------------\n  Sonaplay";

TEST(Break, EndsARunWhoseInputStallsOrNeverHoldsAHeader) {
    TempDir dir;
    std::string fifo = dir.file("stalled");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Kept open for writing and silent after a few frames, as a stalled network stream.
    int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    FrameShape small;
    small.bitrate_index = 1;  // 104-byte frames
    std::vector<uint8_t> frames = silent_frames(small, 100);
    ASSERT_EQ(write(writer, frames.data(), frames.size()), ssize_t(frames.size()));

    const struct { const char* name; std::vector<std::string> args; std::string stdin_path; bool plays; } cases[] = {
        {"a FIFO whose writer is silent", {fifo}, "", true},
        {"endless zeros on standard input", {"-"}, "/dev/zero", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wav = dir.file("out.wav");
        Streams streams;
        streams.stdin_path = c.stdin_path;
        RunningProgram program(c.args, {"SONAPLAY_CARD=wav:" + wav}, streams);
        ASSERT_TRUE(wait_for([&] { return program.err_so_far().find(banner_end) != std::string::npos; }, 10s));
        std::this_thread::sleep_for(300ms);  // well into the stall or the search
        EXPECT_TRUE(program.ends_within(0ms) == false) << "still running before the break";
        auto broken = std::chrono::steady_clock::now();
        program.interrupt();
        bool ended = program.ends_within(5s);
        auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - broken);
        std::printf("%s: ended %lld ms after the break\n", c.name, static_cast<long long>(latency.count()));
        ASSERT_TRUE(ended) << "the break must end the run";
        ProgramResult r = program.finish();
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.find("Properties:") != std::string::npos, c.plays) << r.out;
        expect_valid_wav(wav);
    }
    close(writer);
}

// Started with descriptors 0, 1 and 2 closed, the program must not let the
// WAV file take one of them: the console's text would land in the sound.
TEST(StandardStreams, ClosedOnesDoNotTakeTheOutput) {
    TempDir dir;
    write_file(dir.file("in.mp2"), silent_frames({}, 40));
    ProgramResult open_run = run_program({dir.file("in.mp2")}, {"SONAPLAY_CARD=wav:" + dir.file("open.wav")});
    ASSERT_EQ(open_run.exit_code, 0);
    Streams closed;
    closed.closed = true;
    ProgramResult r = RunningProgram({dir.file("in.mp2")}, {"SONAPLAY_CARD=wav:" + dir.file("closed.wav")}, closed).finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_valid_wav(dir.file("closed.wav"));
    std::string closed_wav = read_file(dir.file("closed.wav")), open_wav = read_file(dir.file("open.wav"));
    EXPECT_EQ(closed_wav.size(), open_wav.size());
    EXPECT_TRUE(closed_wav == open_wav) << "the same sound, and nothing else in the file";
}

// The console is not the output: with standard output or error a pipe that
// nobody reads, a stream whose format changes (its properties shown again
// there) plays to its end, every sample of it in the WAV file.
TEST(StandardStreams, AClosedPipeDoesNotEndPlayback) {
    TempDir dir;
    std::vector<uint8_t> bytes;
    for (const char* part : {"l3_mono_48k_96.mp3", "l3_attacks_48k_160_crc.mp3"}) {
        std::vector<uint8_t> b = read_bytes(std::string(SONAPLAY_TEST_DATA) + "/" + part);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    write_file(dir.file("joined.mp3"), bytes);
    ProgramResult reference = run_program({dir.file("joined.mp3")}, {"SONAPLAY_CARD=wav:" + dir.file("reference.wav")});
    ASSERT_EQ(reference.exit_code, 0);
    ASSERT_NE(reference.out.find("Properties:", reference.out.find("Properties:") + 1), std::string::npos)
        << "the properties shown again at the change";
    for (bool on_stdout : {true, false}) {
        SCOPED_TRACE(on_stdout ? "standard output" : "standard error");
        int unread[2];
        ASSERT_EQ(pipe2(unread, O_CLOEXEC), 0);
        close(unread[0]);
        Streams streams;
        (on_stdout ? streams.stdout_fd : streams.stderr_fd) = unread[1];
        ProgramResult r =
            RunningProgram({dir.file("joined.mp3")}, {"SONAPLAY_CARD=wav:" + dir.file("out.wav")}, streams).finish();
        close(unread[1]);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(r.signalled);
        EXPECT_TRUE(read_file(dir.file("out.wav")) == read_file(dir.file("reference.wav"))) << "all of the sound";
    }
}

// A program reading the output sees the stream's properties while it plays.
TEST(StandardStreams, PropertiesReachAPipeAtOnce) {
    TempDir dir;
    write_file(dir.file("long.mp2"), silent_frames({}, 2000));  // 52 s at the pace of real time
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Streams streams;
    streams.stdout_fd = out[1];
    RunningProgram program({dir.file("long.mp2")}, {"SONAPLAY_CARD=paced"}, streams);
    close(out[1]);
    std::string seen;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (seen.find("Bitrate:") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd readable = {out[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) continue;
        char chunk[256];
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        seen.append(chunk, size_t(n));
    }
    EXPECT_NE(seen.find("Bitrate:       160kbit/s\n"), std::string::npos) << seen;
    EXPECT_FALSE(program.ends_within(0ms)) << "seen while the stream still plays";
    program.interrupt();
    EXPECT_EQ(program.finish().exit_code, 0);
    close(out[0]);
}

}  // namespace
