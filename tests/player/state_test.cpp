// The decoder's state between runs in one process (as the tests and the fuzzer
// run the program): each run starts as a new program does, whatever the run
// before it left behind in the reservoir, the overlap, the synthesis ring or the
// header reader.
#include <gtest/gtest.h>

#include "common/in_process.h"
#include "platform/platform.h"

namespace {

const std::string data_dir = std::string(SONAPLAY_TEST_DATA) + "/";

std::vector<CardBuffer> play_in_memory(const std::string& name) {
    setenv("SONAPLAY_CARD", "memory", 1);
    EXPECT_EQ(run_quietly(data_dir + name), 0);
    unsetenv("SONAPLAY_CARD");
    return memory_card_buffers();
}

bool same_bytes(const std::vector<CardBuffer>& a, const std::vector<CardBuffer>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].bytes != b[i].bytes || a[i].mode != b[i].mode || a[i].frequency != b[i].frequency) return false;
    return true;
}

TEST(RunsInOneProcess, EachStartsAsANewProgram) {
    const char* stream = "l3_joint_44k_128.mp3";
    const std::vector<CardBuffer> first = play_in_memory(stream);
    ASSERT_FALSE(first.empty());
    // Runs that end with sound in every filterbank.
    for (const char* before : {"l3_attacks_48k_160_crc.mp3", "l2_stereo_44k_192_pad.mp2"}) {
        SCOPED_TRACE(before);
        play_in_memory(before);
        EXPECT_TRUE(same_bytes(play_in_memory(stream), first));
    }
}

}  // namespace
