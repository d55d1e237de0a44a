/*
 * Runs the player program end to end and checks what a user can observe: exit code, standard
 * error, standard output, the WAV file and the platform's call log. Inputs are mostly silent
 * frames written to a temporary folder, while environment variables choose the card and inject
 * failures. The exit codes mark the stage reached: 5 for a failed set-up, 1 for input that cannot
 * be opened or read or that plays nothing, 0 for a normal end, a break included. The banner
 * appears once set-up has succeeded and before any message about the input, so its presence also
 * shows how far a run came.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/pcm.h"
#include "output/output.h"
#include "program_run.h"

namespace {

// Several tests compare the whole of standard error against this text plus what follows, so one
// changed space in the program's banner fails them. The set-up test searches for the name and
// version on its own, so a new version number has to be changed there too.
const std::string banner =
    "\n-------------------------------------------\n"
    "  Sonaplay 0.4 by the Sonaplay developers  \n"
    "           decoder based on oru            \n"
    "-------------------------------------------\n";

TEST(Player, SetUpErrorsExitWithFive) {
    TempDir dir;
    // The order of the checks is fixed here as well: with both a bad card and a bad command line,
    // the card's message is expected. No test creates x.mp3, yet these runs end with 5 and not
    // with the 1 of a missing file, because set-up fails before the input is opened.
    const struct { const char* name; std::vector<std::string> args; std::vector<std::string> env; std::string message; } cases[] = {
        {"no argument", {}, {"SONAPLAY_CARD=null"}, "\nUsage Sonaplay [infilename]\n\n"},
        {"two arguments", {"a", "b"}, {"SONAPLAY_CARD=null"}, "\nUsage Sonaplay [infilename]\n\n"},
        {"no card, good command line", {"x.mp3"}, {"SONAPLAY_CARD=nonsense"}, "\nError: Can't open marimbo.library v2\n\n"},
        {"no card, wrong command line", {}, {"SONAPLAY_CARD=wav:/nonexistent-dir/x.wav"}, "\nError: Can't open marimbo.library v2\n\n"},
        {"first buffer not allocated", {"x.mp3"}, {"SONAPLAY_CARD=null", "SONAPLAY_FAIL_ALLOC=1"}, "\nError: Out of memory for playback buffers\n\n"},
        {"second buffer not allocated", {"x.mp3"}, {"SONAPLAY_CARD=null", "SONAPLAY_FAIL_ALLOC=2"}, "\nError: Out of memory for playback buffers\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = c.env;
        env.push_back("SONAPLAY_PLATFORM_LOG=" + dir.file("log"));
        ProgramResult r = run_program(c.args, env);
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sonaplay 0.4"), std::string::npos) << "no banner before a set-up error";
        // Standard output carries only the stream's properties, so a run that fails in set-up must
        // leave it empty.
        EXPECT_EQ(r.out, "");
    }
}

// A card thread that cannot start (here: no room for its stack, which is as
// large as the stack limit) is a card that cannot be opened: the reason, exit
// code 5, and no sound file made.
TEST(Player, CardThreadThatCannotStartIsASetUpError) {
#ifdef SONAPLAY_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
#ifdef SONAPLAY_EMULATED
    GTEST_SKIP() << "the emulator needs more address space than the limit leaves";
#endif
    TempDir dir;
    write_file(dir.file("in.mp2"), silent_frames({}, 3));
    Streams limited;
    // The limits are set in the child so that the test process keeps its own. A thread's default
    // stack takes its size from the stack limit, here 1 GiB, which cannot fit in the 256 MiB of
    // address space, so starting the thread fails. Exit code 125 is kept for limits that could not
    // be set, so that this is not mistaken for the program's own failure.
    limited.in_child = [] {
        rlimit stack = {rlim_t(1) << 30, rlim_t(1) << 30};
        rlimit space = {rlim_t(256) << 20, rlim_t(256) << 20};
        if (setrlimit(RLIMIT_STACK, &stack) != 0 || setrlimit(RLIMIT_AS, &space) != 0) _exit(125);
    };
    for (const char* card : {"wav:", "paced"}) {
        SCOPED_TRACE(card);
        // Only the WAV card takes a path; the first letter tells the two choices apart, and
        // "paced" is passed as it is.
        std::string choice = std::string(card) + (card[0] == 'w' ? dir.file("out.wav") : "");
        ProgramResult r = RunningProgram({dir.file("in.mp2")}, {"SONAPLAY_CARD=" + choice}, limited).finish();
        ASSERT_NE(r.exit_code, 125) << "the limits could not be set";
        EXPECT_EQ(r.exit_code, 5);
        // The whole of standard error is compared, which also rules out a banner before the
        // failure.
        EXPECT_EQ(r.err, "sonaplay: cannot start the card's thread: Resource temporarily unavailable\n"
                         "\nError: Can't open marimbo.library v2\n\n");
        EXPECT_EQ(r.out, "");
        EXPECT_NE(access(dir.file("out.wav").c_str(), F_OK), 0) << "no sound file is made";
    }
}

// A usage error is found after the buffers, the signal and the library have been acquired, so even
// this short run has all of them to give back. The buffers go first, then the signal, and the
// library last.
TEST(Player, WrongCommandLineReleasesEverythingInOrder) {
    TempDir dir;
    ProgramResult r = run_program({}, {"SONAPLAY_CARD=null", "SONAPLAY_PLATFORM_LOG=" + dir.file("log")});
    ASSERT_EQ(r.exit_code, 5);
    std::vector<std::string> log = log_lines(dir.file("log"));
    // Taking the smaller of the log's size and 4 keeps the start iterator inside a short log; the
    // assertion on the size then stops the test before an index runs past the end.
    std::vector<std::string> tail(log.end() - std::min<size_t>(log.size(), 4), log.end());
    ASSERT_EQ(tail.size(), 4u);
    EXPECT_EQ(tail[0], "PPCFreeVec");
    EXPECT_EQ(tail[1], "PPCFreeVec");
    // A search with rfind from position 0 matches only at the start of the line, so this is a
    // prefix test and the rest of the line stays unchecked.
    EXPECT_EQ(tail[2].rfind("FreeSignal", 0), 0u);
    EXPECT_EQ(tail[3], "CloseLibrary");
}

TEST(Player, SecondBufferFailingFreesTheFirst) {
    TempDir dir;
    ProgramResult r = run_program({"x"}, {"SONAPLAY_CARD=null", "SONAPLAY_FAIL_ALLOC=2", "SONAPLAY_PLATFORM_LOG=" + dir.file("log")});
    ASSERT_EQ(r.exit_code, 5);
    std::vector<std::string> log = log_lines(dir.file("log"));
    ASSERT_GE(log.size(), 2u);
    // The library is closed right after the buffer is freed, with no FreeSignal between them: the
    // signal is allocated after both buffers, so there is none yet. The count below shows that the
    // failed allocation is not freed as well.
    EXPECT_EQ(log[log.size() - 2], "PPCFreeVec");
    EXPECT_EQ(log.back(), "CloseLibrary");
    EXPECT_EQ(std::count(log.begin(), log.end(), "PPCFreeVec"), 1);
}

TEST(Player, FullRunSetsUpAndTearsDownInOrder) {
    TempDir dir;
    write_file(dir.file("s.mp2"), silent_frames({}, 3));
    ProgramResult r = run_program({dir.file("s.mp2")}, {"SONAPLAY_CARD=null", "SONAPLAY_PLATFORM_LOG=" + dir.file("log")});
    ASSERT_EQ(r.exit_code, 0);
    std::vector<std::string> log;
    // Waits and buffer handovers are dropped because this test is about set-up and release. What
    // remains is 13 lines: four up to the second buffer, the signal, two priority changes, two
    // card calls, two frees, the signal's release and the library's.
    for (const std::string& line : log_lines(dir.file("log")))
        if (line != "Wait" && line.rfind("card -60", 0) != 0) log.push_back(line);
    ASSERT_EQ(log.size(), 13u) << r.err;
    // 147456 bytes hold 32 frames of 1152 stereo samples at 16 bits: 32 * 1152 * 4. The three
    // frames of this run therefore do not fill even one buffer.
    const std::vector<std::string> expected_prefix = {"FindTask", "OpenLibrary", "PPCAllocVec 147456", "PPCAllocVec 147456"};
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expected_prefix);
    EXPECT_EQ(log[4].rfind("AllocSignal", 0), 0u);
    EXPECT_EQ(log[5], "SetTaskPri 5");
    EXPECT_EQ(log[6], "SetTaskPri 0") << "the old priority comes back";
    const std::vector<std::string> expected_tail = {"card -84 0", "card -36", "PPCFreeVec", "PPCFreeVec"};
    EXPECT_EQ(std::vector<std::string>(log.begin() + 7, log.begin() + 11), expected_tail);
    EXPECT_EQ(log[11].rfind("FreeSignal", 0), 0u);
    EXPECT_EQ(log[12], "CloseLibrary");
}

constexpr int exit_input_failed = 1;

// An ID3v2 header of ten bytes, with the size spread over four bytes of seven bits each, high bits
// first. A size of 200 becomes 0, 0, 1, 72, since 128 + 72 = 200. The size leaves out the header
// itself, and the caller appends the body, or does not. Bits above the 28th are lost.
std::vector<uint8_t> id3v2_claiming(uint32_t size) {
    return {'I', 'D', '3', 4, 0, 0, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F), uint8_t(size >> 7 & 0x7F),
            uint8_t(size & 0x7F)};
}

// A run that plays nothing says why and ends with exit code 1; a stream that
// played and then met a problem ends normally.
TEST(Player, InputProblemsAreReportedWithTheirExitCode) {
    TempDir dir;
    FrameShape layer1;
    layer1.layer = 3;
    layer1.crc = true;
    FrameShape mpeg2_layer1 = layer1;
    mpeg2_layer1.id = 0;
    mpeg2_layer1.crc = false;
    // MPEG 2.5: sync 0xFFE, ID 0, Layer III, 8 kbit/s at 11025 Hz, 52-byte frames.
    std::vector<uint8_t> mpeg25_frame(52, 0);
    mpeg25_frame[0] = 0xFF;
    mpeg25_frame[1] = 0xE3;
    mpeg25_frame[2] = 0x10;
    std::vector<uint8_t> mpeg25;
    for (int i = 0; i < 2; i++) mpeg25.insert(mpeg25.end(), mpeg25_frame.begin(), mpeg25_frame.end());
    // Free format: the second header of the same kind confirms the first.
    std::vector<uint8_t> free_format = silent_frames({}, 2);
    // The upper four bits of a header's third byte are the bitrate index, and index 0 means free
    // format. Both frames are equally long, so the second header starts at half the size.
    free_format[2] &= 0x0F;
    free_format[free_format.size() / 2 + 2] &= 0x0F;
    std::vector<uint8_t> later_free = silent_frames({}, 2);
    // Two ordinary frames come first, so this run has played something before it meets the
    // free-format header: it prints the properties and a time and ends with 0, where free format
    // at the start ends with 1.
    later_free.insert(later_free.end(), free_format.begin(), free_format.end());
    // Tags and nothing else: an ID3v2 tag of 200 bytes and an ID3v1 tag.
    std::vector<uint8_t> only_tags = id3v2_claiming(200);
    // The header is followed by exactly the 200 bytes it claims. The ID3v1 tag after it is 128
    // bytes: the three letters and 125 more.
    only_tags.resize(only_tags.size() + 200);
    only_tags.insert(only_tags.end(), {'T', 'A', 'G'});
    only_tags.resize(only_tags.size() + 125);
    // A tag that claims more than the file holds swallows the frames after it.
    std::vector<uint8_t> overlong_tag = id3v2_claiming(100000);
    std::vector<uint8_t> frames = silent_frames({}, 10);
    overlong_tag.insert(overlong_tag.end(), frames.begin(), frames.end());

    const std::string layer1_message = "ISO/MPEG layer 1 is not supported by oru (yet).\n";
    const std::string mpeg25_message =
        "this is a file in MPEG 2.5 format, which is not defined\n"
        "by ISO/MPEG. It is \"a special Fraunhofer format\".\n"
        "oru does not support this format. sorry.\n";
    const std::string free_message = "free format bitstreams are not supported. sorry.\n";
    const std::string no_frames = "no mpeg audio frames found.\n";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string err_after_banner;
        bool properties;
        int exit_code;
    } cases[] = {
        {"empty input", {}, no_frames + "\n", false, exit_input_failed},
        {"only junk", std::vector<uint8_t>(5000, 0x20), no_frames + "\n", false, exit_input_failed},
        {"only zeros", std::vector<uint8_t>(5000, 0), no_frames + "\n", false, exit_input_failed},
        {"only tags", only_tags, no_frames + "\n", false, exit_input_failed},
        {"a tag longer than the file", overlong_tag, no_frames + "\n", false, exit_input_failed},
        {"layer I", silent_frames(layer1, 2), layer1_message + "\n", false, exit_input_failed},
        {"MPEG-2 layer I", silent_frames(mpeg2_layer1, 2), layer1_message + "\n", false, exit_input_failed},
        {"MPEG 2.5", mpeg25, mpeg25_message + "\n", false, exit_input_failed},
        {"free format", free_format, free_message + "\n", false, exit_input_failed},
        {"free format after two frames", later_free, "\rTime [0:00]" + free_message + "\n", true, 0},
        {"a directory", {}, "error reading mpeg bitstream: Is a directory. exiting.\n\n", false, exit_input_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("in");
        // A directory can be opened for reading, and only the read fails, so this case gets the
        // bitstream's read error and not the message for a file that cannot be opened.
        if (std::string(c.name) == "a directory") path = dir.path;
        else write_file(path, c.bytes);
        ProgramResult r = run_program({path}, {"SONAPLAY_CARD=null"});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, banner + c.err_after_banner);
        EXPECT_EQ(r.out.empty(), !c.properties) << r.out;
    }
}

TEST(Player, FileThatCannotBeOpenedSaysWhy) {
    TempDir dir;
    // The user nobody must be able to enter the folder, so that the refusal comes from the file's
    // own mode 0.
    chmod(dir.path.c_str(), 0755);
    write_file(dir.file("locked.mp2"), silent_frames({}, 3));
    chmod(dir.file("locked.mp2").c_str(), 0);
    // Root reads every file: that case runs as nobody.
    auto as_nobody = [] {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. A user other than root needs no switch: mode 0 shuts out the owner too.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    };
    const struct { const char* name; std::string path; std::string reason; bool drop_root; } cases[] = {
        {"missing", "/nonexistent/x.mp3", "No such file or directory", false},
        {"empty name", "", "No such file or directory", false},
        {"not readable", dir.file("locked.mp2"), "Permission denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Streams streams;
        if (c.drop_root) streams.in_child = as_nobody;
        ProgramResult r = RunningProgram({c.path}, {"SONAPLAY_CARD=null"}, streams).finish();
        ASSERT_NE(r.exit_code, 125) << "could not run as nobody";
        EXPECT_EQ(r.exit_code, exit_input_failed);
        EXPECT_EQ(r.err, banner + "Could not open file: " + c.path + ": " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// A read that fails ends the run with exit code 1 and the system's reason,
// also after frames have played (and stay played).
TEST(Player, ReadErrorSaysWhy) {
    TempDir dir;
    write_file(dir.file("in.mp2"), silent_frames({}, 400));
    // With the first read failing there is no sound and no valid WAV file. With the third failing,
    // two reads have delivered frames, and more than one buffer of sound must reach the file
    // although the run still ends with 1.
    const struct { int failing_read; bool plays; } cases[] = {{1, false}, {3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_read);
        // Each case has a WAV file of its own, so a file left by one cannot pass for the output of
        // another.
        std::string wav = dir.file("out" + std::to_string(c.failing_read) + ".wav");
        ProgramResult r = run_program({dir.file("in.mp2")}, {"SONAPLAY_CARD=wav:" + wav,
                                                             "SONAPLAY_FAIL_READ=" + std::to_string(c.failing_read)});
        EXPECT_EQ(r.exit_code, exit_input_failed);
        EXPECT_TRUE(r.err.ends_with("error reading mpeg bitstream: Input/output error. exiting.\n\n")) << r.err;
        EXPECT_EQ(r.out.empty(), !c.plays);
        Wav played = read_wav(wav);
        EXPECT_EQ(played.valid, c.plays);
        if (c.plays) {
            EXPECT_GT(played.data.size(), size_t(play_buffer_bytes)) << "what was read is heard";
        }
    }
}

TEST(Player, PropertyBlock) {
    TempDir dir;
    FrameShape mono_l3;
    mono_l3.layer = 1;
    mono_l3.mode = 3;
    mono_l3.bitrate_index = 9;
    mono_l3.sampling_frequency = 1;
    FrameShape dual_mpeg2;
    dual_mpeg2.id = 0;
    dual_mpeg2.mode = 2;
    dual_mpeg2.bitrate_index = 8;
    dual_mpeg2.sampling_frequency = 1;
    dual_mpeg2.crc = true;
    // Bitrate index 9 is 128 kbit/s in MPEG-1 Layer III, and 8 is 64 kbit/s in MPEG-2 Layer II.
    // Sampling code 1 is 48000 Hz, halved to 24000 Hz for MPEG-2. Dual channel, mode 2, is
    // reported as stereo.
    const struct { FrameShape frames; std::string properties; } cases[] = {
        {mono_l3, "\nProperties:    mono 48000Hz\nCoding Method: MPEG1.0 layer3\nBitrate:       128kbit/s\n"},
        {dual_mpeg2, "\nProperties:    stereo 24000Hz\nCoding Method: MPEG2.0 layer2\nBitrate:       64kbit/s\n"},
    };
    for (const auto& c : cases) {
        write_file(dir.file("in"), silent_frames(c.frames, 3));
        ProgramResult r = run_program({dir.file("in")}, {"SONAPLAY_CARD=null"});
        EXPECT_EQ(r.out, c.properties);
        EXPECT_EQ(r.err, banner + "\rTime [0:00]\n");
    }
}

TEST(Player, TimeDisplayEveryTenFrames) {
    TempDir dir;
    FrameShape small;
    small.bitrate_index = 1;  // 32 kbit/s at 44.1 kHz: 104-byte frames
    write_file(dir.file("in"), silent_frames(small, 2302));
    ProgramResult r = run_program({dir.file("in")}, {"SONAPLAY_CARD=null"});
    size_t displays = 0;
    for (size_t at = r.err.find("\rTime ["); at != std::string::npos; at = r.err.find("\rTime [", at + 1)) displays++;
    EXPECT_EQ(displays, 231u);  // frame counts 0, 10, ..., 2300
    // Ten frames last 0.26 s, so the second display still shows zero. A line break follows only
    // the last display, which is how the searches for a time with a newline pick out the final
    // one: 2300 * 1152 / 44100 = 60.08 s.
    EXPECT_NE(r.err.find("\rTime [0:00]\rTime [0:00]"), std::string::npos);
    EXPECT_NE(r.err.find("\rTime [1:00]\n"), std::string::npos) << "2300 frames of 1152 samples at 44100 Hz";

    FrameShape lsf_l3;
    lsf_l3.id = 0;
    lsf_l3.layer = 1;
    lsf_l3.bitrate_index = 1;
    lsf_l3.mode = 3;
    write_file(dir.file("in"), silent_frames(lsf_l3, 1002));
    r = run_program({dir.file("in")}, {"SONAPLAY_CARD=null"});
    // MPEG-2 Layer III frames hold half as many samples, so the clock must not assume 1152: 1000 *
    // 576 / 22050 = 26.1 s, where 1152 would give 52.
    EXPECT_NE(r.err.find("\rTime [0:26]\n"), std::string::npos) << "1000 frames of 576 samples at 22050 Hz";
}

TEST(Player, ReadsStandardInput) {
    TempDir dir;
    write_file(dir.file("in"), silent_frames({}, 5));
    ProgramResult r = run_program({"-"}, {"SONAPLAY_CARD=wav:" + dir.file("out.wav")}, dir.file("in"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Properties:"), std::string::npos);
    // Five stereo frames make 23040 bytes after the 44-byte header, far less than one play buffer,
    // so the size matches only if the partly filled last buffer is played too.
    EXPECT_EQ(read_file(dir.file("out.wav")).size(), 44u + 5 * 1152 * 4) << "every frame is heard";
}

TEST(Player, WithoutASignalTheEndOfAStreamDoesNotWaitForEver) {
    TempDir dir;
    write_file(dir.file("in"), silent_frames({}, 5));
    ProgramResult r = run_program({dir.file("in")}, {"SONAPLAY_CARD=paced:50", "SONAPLAY_NO_SIGNAL=1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Properties:"), std::string::npos);
}

TEST(Player, BreakDuringAWaitEndsPlaybackWithAFullTearDown) {
    TempDir dir;
    write_file(dir.file("break-me.mp2"), silent_frames({}, 2000));
    ProgramResult r;
    {
        // The interrupter must exist before the run, since run_program returns only when the
        // program has ended. The block ends its life before the checks, and the result is declared
        // outside so that it survives.
        Interrupter interrupter("sonaplay-test-.*/break-me[.]mp2$", 300);
        r = run_program({dir.file("break-me.mp2")}, {"SONAPLAY_CARD=paced:100", "SONAPLAY_PLATFORM_LOG=" + dir.file("log")});
    }
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> log = log_lines(dir.file("log"));
    long handovers = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("card -60", 0) == 0; });
    EXPECT_LT(handovers, 20) << "2000 frames would need 32 buffers";
    // A break takes the same way out as a full run: the priority is restored and the library is
    // closed last.
    EXPECT_NE(std::find(log.begin(), log.end(), "SetTaskPri 0"), log.end());
    EXPECT_EQ(log.back(), "CloseLibrary");
}

}  // namespace
