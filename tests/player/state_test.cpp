// The decoder's state between runs in one process (as the tests and the fuzzer
// run the program): each run starts as a new program does, whatever the run
// before it left in the reservoir, the overlap, the synthesis ring or the
// header reader.
#include <gtest/gtest.h>

#include "common/in_process.h"
#include "common/pcm.h"
#include "platform/platform.h"
#include "player/program_run.h"

namespace {

const std::string data_dir = std::string(SONAPLAY_TEST_DATA) + "/";

std::vector<CardBuffer> play_in_memory(const std::string& path) {
    setenv("SONAPLAY_CARD", "memory", 1);
    EXPECT_EQ(run_quietly(path), 0);
    unsetenv("SONAPLAY_CARD");
    return memory_card_buffers();
}

bool same_output(const std::vector<CardBuffer>& a, const std::vector<CardBuffer>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].bytes != b[i].bytes || a[i].mode != b[i].mode || a[i].frequency != b[i].frequency) return false;
    return true;
}

// The stream starts with an information frame, which is played only where the
// reservoir is taken to be valid already.
TEST(RunsInOneProcess, EachStartsAsANewProgram) {
    const std::string stream = data_dir + "l3_info_tag_44k_128.mp3";
    const std::vector<CardBuffer> first = play_in_memory(stream);
    ASSERT_FALSE(first.empty());
    // Runs before it: one cut short mid-stream, which leaves the reservoir, the
    // overlap and the ring full of sound, and one of Layer II.
    TempDir dir;
    std::vector<uint8_t> half = read_bytes(data_dir + "l3_joint_44k_128.mp3");
    half.resize(half.size() / 2);
    write_file(dir.file("half.mp3"), half);
    for (const std::string& before : {dir.file("half.mp3"), data_dir + "l2_stereo_44k_192_pad.mp2"}) {
        SCOPED_TRACE(before);
        play_in_memory(before);
        EXPECT_TRUE(same_output(play_in_memory(stream), first));
    }
}

}  // namespace
