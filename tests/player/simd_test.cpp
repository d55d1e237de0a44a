// SONAPLAY_SIMD: every level the processor runs decodes to the same bytes, and
// a level it cannot run or an unknown name ends the program before it acquires
// anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "program_run.h"

namespace {

// Runs the program once and returns the raw bytes of the WAV it wrote. The level is part of the
// file name, so runs at different levels can share one directory. A bad exit code is recorded
// without stopping, so the read still follows.
std::string decoded_with(const std::string& level, const std::string& stream, const TempDir& dir) {
    const std::string wav = dir.file("out-" + level + ".wav");
    ProgramResult r = run_program({stream}, {"SONAPLAY_CARD=wav:" + wav, "SONAPLAY_SIMD=" + level});
    EXPECT_EQ(r.exit_code, 0) << level << ": " << r.err;
    return read_file(wav);
}

TEST(Simd, EveryLevelThisProcessorRunsDecodesTheSameBytes) {
    TempDir dir;
    for (const char* name : {"l2_joint_48k_128_crc.mp2", "l3_attacks_48k_160_crc.mp3", "l3_lsf_22k_joint_64.mp3"}) {
        const std::string stream = std::string(SONAPLAY_TEST_DATA) + "/" + name;
        const std::string portable = decoded_with("portable", stream, dir);
        // A plain WAV header takes 44 bytes. Without samples after it, the comparisons below could
        // match while proving nothing.
        ASSERT_GT(portable.size(), 44u) << name;
        for (int level = simd_base; level < simd_level_count; level++) {
            if (!processor_runs(level)) continue;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files' contents.
            EXPECT_TRUE(decoded_with(t_simd_level_names[level], stream, dir) == portable)
                << name << " at " << t_simd_level_names[level];
        }
    }
}

TEST(Simd, UnknownOrUnavailableLevelEndsBeforeAnySetUp) {
    TempDir dir;
    // This case needs no particular processor, so the loop below has work even where every level
    // runs.
    std::vector<std::pair<std::string, std::string>> cases = {{"neon", "unknown level (portable, "}};
    // Entries without a name are skipped before a string is built from them.
    for (int level = 0; level < simd_level_count; level++)
        if (t_simd_level_names[level] && !processor_runs(level))
            cases.push_back({t_simd_level_names[level], "this processor can't run that level"});
    for (const auto& [level, message] : cases) {
        ProgramResult r = run_program({"x"}, {"SONAPLAY_CARD=null", "SONAPLAY_SIMD=" + level,
                                              "SONAPLAY_PLATFORM_LOG=" + dir.file("log-" + level)});
        EXPECT_EQ(r.exit_code, 5) << level;
        EXPECT_NE(r.err.find("Error: SONAPLAY_SIMD=" + level + ": " + message), std::string::npos) << r.err;
        // An OpenLibrary entry would show that set-up began before the level was refused.
        EXPECT_EQ(read_file(dir.file("log-" + level)).find("OpenLibrary"), std::string::npos) << level;
    }
}

}  // namespace
