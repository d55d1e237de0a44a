// Under valgrind, a full play, an early error and a break leak nothing and
// touch no invalid memory, and the platform's log shows everything released.
#include <gtest/gtest.h>


#include "program_run.h"

namespace {

const char* valgrind = "/usr/bin/valgrind";

// Why valgrind cannot run here, or null.
const char* valgrind_unusable() {
    if (access(valgrind, X_OK) != 0) return "valgrind is not installed";
    if (std::string(SONAPLAY_BINARY).find("emulated") != std::string::npos) return "the program runs under emulation";
#ifdef SONAPLAY_SANITIZED
    return "the program is built with AddressSanitizer, whose LeakSanitizer checks every run instead";
#endif
    return nullptr;
}

// The program's standard output goes to the file out in dir.
int run_under_valgrind(const std::string& args, const std::string& env, const TempDir& dir) {
    std::string command = env + " " + valgrind +
                          " -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect"
                          " --show-leak-kinds=definite,indirect --log-file=" + dir.file("valgrind.log") + " " +
                          SONAPLAY_BINARY + " " + args + " >" + dir.file("out") + " 2>/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Valgrind, NoLeakNoInvalidAccess) {
    if (const char* why = valgrind_unusable()) GTEST_SKIP() << why;
    TempDir dir;
    write_file(dir.file("in.mp2"), silent_frames({}, 80));
    const std::string log = "SONAPLAY_PLATFORM_LOG=" + dir.file("platform.log");
    // The platform's log ends with the release of the last resource held.
    const struct { const char* name; std::string args; std::string env; int exit_code; const char* last; } cases[] = {
        {"full play", dir.file("in.mp2"), "SONAPLAY_CARD=wav:" + dir.file("out.wav") + " " + log, 0, "CloseLibrary\n"},
        {"early error", "", "SONAPLAY_CARD=null " + log, 5, "CloseLibrary\n"},
        {"no card", dir.file("in.mp2"), "SONAPLAY_CARD=nonsense " + log, 5, "OpenLibrary\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_under_valgrind(c.args, c.env, dir), c.exit_code) << read_file(dir.file("valgrind.log"));
        std::string platform_log = read_file(dir.file("platform.log"));
        EXPECT_TRUE(platform_log.ends_with(c.last)) << platform_log;
    }
}

TEST(Valgrind, BreakLeaksNothing) {
    if (const char* why = valgrind_unusable()) GTEST_SKIP() << why;
    TempDir dir;
    write_file(dir.file("break-under-valgrind.mp2"), silent_frames({}, 3000));
    int code;
    {
        // The stream's properties on standard output show that playback has begun.
        Interrupter interrupter("sonaplay .*break-under-valgrind[.]mp2$", 500, dir.file("out"));
        code = run_under_valgrind(dir.file("break-under-valgrind.mp2"),
                                  "SONAPLAY_CARD=paced:200 SONAPLAY_PLATFORM_LOG=" + dir.file("platform.log"), dir);
    }
    EXPECT_EQ(code, 0) << read_file(dir.file("valgrind.log"));
    std::string platform_log = read_file(dir.file("platform.log"));
    EXPECT_NE(platform_log.find("card -36"), std::string::npos);
    EXPECT_NE(platform_log.find("CloseLibrary"), std::string::npos);
}

}  // namespace
