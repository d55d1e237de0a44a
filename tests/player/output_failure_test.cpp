// Failures of the sound output through the real binary: write errors of the
// WAV file (a full device, a full disk, a file-size limit), an existing file
// kept until the first buffer, and ALSA devices from an .asoundrc in a
// temporary HOME that refuse the stream or need converting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "common/pcm.h"
#include "player/program_run.h"

namespace {

const std::string stream = std::string(SONAPLAY_TEST_DATA) + "/l3_joint_44k_128.mp3";  // 44.1 kHz stereo
constexpr int exit_output_failed = 6;

std::string write_error(const std::string& path, const std::string& reason) {
    return "\nsonaplay: cannot write " + path + ": " + reason + "\n";
}

// The clean decoding, through a WAV file of its own.
std::vector<uint8_t> clean_wav_data() {
    TempDir dir;
    ProgramResult run = run_program({stream}, {"SONAPLAY_CARD=wav:" + dir.file("clean.wav")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Wav wav = read_wav(dir.file("clean.wav"));
    EXPECT_TRUE(wav.valid) << wav.fault;
    return wav.data;
}

// A file cut short by a failed write: a valid header over whole frames, and
// the start of the clean decoding.
void expect_valid_prefix(const std::string& path, size_t most_bytes) {
    std::vector<uint8_t> file = read_bytes(path);
    Wav wav = read_wav(path);
    ASSERT_TRUE(wav.valid) << wav.fault;
    EXPECT_EQ(wav.channels, 2);
    EXPECT_GT(wav.data.size(), 0u);
    EXPECT_LE(file.size(), most_bytes);
    EXPECT_EQ(wav.data.size() % 4, 0u);
    EXPECT_LE(file.size() - 44 - wav.data.size(), 3u) << "the header counts every whole frame written";
    std::vector<uint8_t> clean = clean_wav_data();
    ASSERT_LE(wav.data.size(), clean.size());
    EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), clean.begin()));
}

TEST(OutputFailure, FullDeviceIsReported) {
    ProgramResult run = run_program({stream}, {"SONAPLAY_CARD=wav:/dev/full"});
    EXPECT_EQ(run.exit_code, exit_output_failed);
    EXPECT_NE(run.err.find(write_error("/dev/full", "No space left on device")), std::string::npos) << run.err;
}

// A file-size limit (ulimit -f) ends the writes, not the process.
TEST(OutputFailure, FileSizeLimitIsReportedAndLeavesAValidFile) {
    TempDir dir;
    const rlim_t limit = 100 * 1024;
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit low = old_limit;
    low.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &low);
    ProgramResult run = run_program({stream}, {"SONAPLAY_CARD=wav:" + dir.file("out.wav")});
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(run.exit_code, exit_output_failed) << run.err;
    EXPECT_NE(run.err.find(write_error(dir.file("out.wav"), "File too large")), std::string::npos) << run.err;
    expect_valid_prefix(dir.file("out.wav"), limit);
}

// A disk that fills up mid-stream: a small tmpfs, where this process may mount one.
TEST(OutputFailure, FullDiskIsReportedAndLeavesAValidFile) {
    TempDir dir;
    const size_t size = 200 * 1024;
    if (mount("tmpfs", dir.path.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    ProgramResult run = run_program({stream}, {"SONAPLAY_CARD=wav:" + dir.file("out.wav")});
    EXPECT_EQ(run.exit_code, exit_output_failed) << run.err;
    EXPECT_NE(run.err.find(write_error(dir.file("out.wav"), "No space left on device")), std::string::npos) << run.err;
    expect_valid_prefix(dir.file("out.wav"), size);
    umount(dir.path.c_str());
}

// The sizes of a WAV file are 32-bit: six hours of 48 kHz stereo, of silent
// frames through a FIFO, into /dev/null, end at 4 GiB with a message.
TEST(OutputFailure, WavFileEndsAtItsFourGiBLimit) {
#if defined(SONAPLAY_SANITIZED) || defined(SONAPLAY_EMULATED)
    GTEST_SKIP() << "decoding six hours of sound takes too long in this build";
#endif
    TempDir dir;
    std::string fifo = dir.file("stream");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);  // the program stops reading at the limit
    const int frames_per_write = 1000;
    std::vector<uint8_t> frames = silent_frames({.bitrate_index = 4, .sampling_frequency = 1}, frames_per_write);
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        const int most_frames = 22600 * 48000 / 1152;  // more than the limit holds
        for (int written = 0; written < most_frames; written += frames_per_write) {
            if (write(fd, frames.data(), frames.size()) != ssize_t(frames.size())) break;
        }
        close(fd);
    });
    ProgramResult run = run_program({"-"}, {"SONAPLAY_CARD=wav:/dev/null"}, fifo);
    writer.join();
    EXPECT_EQ(run.exit_code, 7) << run.err;
    // (2^32 - 1 - 36) / 4 sample frames at 48 kHz
    EXPECT_NE(run.err.find("\nsonaplay: /dev/null ends at 372:49.621: a WAV file holds no more than 4 GiB of sound\n"),
              std::string::npos)
        << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);
}

// An existing file is replaced only when the first buffer arrives.
TEST(OutputFailure, ExistingFileIsKeptUntilSoundArrives) {
    const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {
        {"an input that cannot be opened", {"/nonexistent/missing.mp3"}, 1},
        {"a usage error", {stream, stream}, 5},
        {"an empty input", {"/dev/null"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("keep.wav"), kept);
        ProgramResult run = run_program(c.args, {"SONAPLAY_CARD=wav:" + dir.file("keep.wav")});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(read_bytes(dir.file("keep.wav")), kept);
        run_program(c.args, {"SONAPLAY_CARD=wav:" + dir.file("new.wav")});
        EXPECT_NE(access(dir.file("new.wav").c_str(), F_OK), 0) << "no file is made";
    }

    // A longer file than the decoding is replaced whole.
    TempDir dir;
    write_file(dir.file("keep.wav"), std::vector<uint8_t>(4 << 20, 0x55));
    ProgramResult run = run_program({stream}, {"SONAPLAY_CARD=wav:" + dir.file("keep.wav")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Wav replaced = read_wav(dir.file("keep.wav"));
    EXPECT_TRUE(replaced.valid) << replaced.fault;
    EXPECT_EQ(replaced.data, clean_wav_data());
    EXPECT_EQ(read_bytes(dir.file("keep.wav")).size(), 44 + clean_wav_data().size());
}

TEST(OutputFailure, PathThatCannotBeWrittenIsRefusedAtStart) {
    TempDir dir;
    for (const std::string& path : {dir.path, dir.file("no-folder/out.wav")}) {
        ProgramResult run = run_program({stream}, {"SONAPLAY_CARD=wav:" + path});
        EXPECT_EQ(run.exit_code, 5);
        EXPECT_NE(run.err.find("sonaplay: SONAPLAY_CARD=wav:" + path + ": cannot write " + path + ": "),
                  std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Error: Can't open marimbo.library v2"), std::string::npos) << run.err;
    }
}

// A WAV path that is the input (the same file by any name, also given as
// standard input) is refused before anything is written: the input stays.
TEST(OutputFailure, WavPathThatIsTheInputIsRefused) {
    TempDir dir;
    const std::vector<uint8_t> song = read_bytes(stream);
    std::string input = dir.file("song.mp3");
    write_file(input, song);
    ASSERT_EQ(link(input.c_str(), dir.file("hard.wav").c_str()), 0);
    ASSERT_EQ(symlink(input.c_str(), dir.file("soft.wav").c_str()), 0);
    const struct { const char* name; std::string argument; std::string wav; } cases[] = {
        {"the same path", input, input},
        {"a hard link", input, dir.file("hard.wav")},
        {"a symbolic link", input, dir.file("soft.wav")},
        {"standard input", "-", input},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Streams streams;
        if (c.argument == "-") streams.stdin_path = input;
        ProgramResult run = RunningProgram({c.argument}, {"SONAPLAY_CARD=wav:" + c.wav}, streams).finish();
        EXPECT_EQ(run.exit_code, 5);
        EXPECT_TRUE(run.err.ends_with("\nsonaplay: SONAPLAY_CARD=wav:" + c.wav + ": cannot write " + c.wav +
                                      ": it is the input file (choose alsa[:DEVICE], wav:PATH, null, paced[:MS], memory)\n"
                                      "\nError: Can't open marimbo.library v2\n\n"))
            << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(read_bytes(input) == song) << "the input is left as it was";
    }
}

// ALSA devices defined in an .asoundrc of a temporary HOME: "refuse" takes no
// format at all (an A-law device behind one that only sends it linear PCM),
// "alaw" takes only A-law, which the plug layer converts to, and "capture"
// writes what it is given to a raw file.
struct AlsaHome {
    TempDir home;
    std::string capture = home.file("capture.raw");
    AlsaHome() {
        std::string rc = "pcm.alaw { type alaw slave { pcm \"null\" format S16_LE } }\n"
                         "pcm.refuse { type alaw slave { pcm \"alaw\" format S16_LE } }\n"
                         "pcm.capture { type file slave.pcm \"null\" file \"" + capture + "\" format \"raw\" }\n";
        write_file(home.file(".asoundrc"), std::vector<uint8_t>(rc.begin(), rc.end()));
    }
    ProgramResult play(const std::string& device, const std::string& input) const {
        return run_program({input}, {"HOME=" + home.path, "SONAPLAY_CARD=alsa:" + device});
    }
    // The empty input plays nothing (exit 1) once the card has opened; 5 when it cannot.
    bool available() const { return play("null", "/dev/null").exit_code != 5; }
};

TEST(OutputFailure, AlsaDeviceThatRefusesTheFormatIsReported) {
    AlsaHome alsa;
    if (!alsa.available()) GTEST_SKIP() << "no ALSA (built without it, or no null device)";
    ProgramResult run = alsa.play("refuse", stream);
    EXPECT_EQ(run.exit_code, exit_output_failed) << run.err;
    EXPECT_NE(run.err.find("\nsonaplay: sound device refuse refuses 16-bit stereo at 44100 Hz: "), std::string::npos)
        << run.err;

    run = alsa.play("alaw", stream);
    EXPECT_EQ(run.exit_code, 0) << "converted by the plug layer: " << run.err;
    EXPECT_EQ(run.err.find("sonaplay:"), std::string::npos) << run.err;

    run = alsa.play("capture", stream);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<uint8_t> raw = read_bytes(alsa.capture);
    EXPECT_EQ(raw, clean_wav_data()) << "the device gets the decoding unchanged";
}

}  // namespace
