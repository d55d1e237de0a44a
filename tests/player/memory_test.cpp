// The memory a run needs does not depend on the length of its stream: a long
// stream through a pipe peaks no higher than a short one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/personality.h>

#include "program_run.h"

namespace {

// Equal runs' peaks differ by up to 300 KB: the libraries' addresses move from
// run to run, and with them which of their pages are mapped in around each
// page fault, and under load the threads' malloc arenas differ. At fixed
// addresses and with one arena, the peaks are the same to the kilobyte.
void fix_addresses() {
    if (personality(ADDR_NO_RANDOMIZE) == -1) _exit(125);
}

bool addresses_can_be_fixed() {
    pid_t child = fork();
    if (child == 0) {
        fix_addresses();
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why the peak of this build's program tells nothing, or null.
const char* peak_unmeasurable() {
    if (std::string(SONAPLAY_BINARY).find("emulated") != std::string::npos) return "the program runs under emulation";
#ifdef SONAPLAY_SANITIZED
    return "AddressSanitizer's allocator keeps freed memory in quarantine";
#endif
    if (!addresses_can_be_fixed()) return "this machine refuses to start a program at fixed addresses";
    return nullptr;
}

// Peak resident memory of a run over `frames` silent frames given through a pipe.
long peak_kb_for(int frames) {
    FrameShape small;
    small.bitrate_index = 1;  // 32 kbit/s mono: 104-byte frames, 64 to a play buffer
    small.mode = 3;
    const std::vector<uint8_t> chunk = silent_frames(small, 1000);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    Streams streams;
    streams.stdin_fd = in[0];
    streams.in_child = fix_addresses;
    RunningProgram program({"-"}, {"SONAPLAY_CARD=null", "MALLOC_ARENA_MAX=1"}, streams);
    close(in[0]);
    for (int written = 0; written < frames; written += 1000)
        for (size_t done = 0; done < chunk.size();) {
            ssize_t n = write(in[1], chunk.data() + done, chunk.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    close(in[1]);
    ProgramResult r = program.finish();
    return r.exit_code == 0 ? r.peak_rss_kb : -1;
}

TEST(Memory, PeakDoesNotGrowWithTheStream) {
    if (const char* why = peak_unmeasurable()) GTEST_SKIP() << why;
    // 22 minutes and 5 hours of sound at 44.1 kHz; a log kept per buffer grew
    // by about 140 KB an hour of sound.
    long short_run = peak_kb_for(50000);
    long long_run = peak_kb_for(700000);
    std::printf("peak resident memory: %ld KB for 50000 frames, %ld KB for 700000\n", short_run, long_run);
    ASSERT_GT(short_run, 0);
    ASSERT_GT(long_run, 0);
    EXPECT_LT(long_run - short_run, 256) << "KB more for a stream fourteen times as long";
}

}  // namespace
