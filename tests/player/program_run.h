// Runs the real sonaplay binary with an environment and arguments, and
// collects its exit code, standard output and standard error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/frames.h"

struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A private temporary directory, removed with its files.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/sonaplay-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// env: "NAME=value" entries added to the environment. stdin_path: file given
// as standard input (empty: /dev/null).
inline ProgramResult run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                 const std::string& stdin_path = "") {
    TempDir dir;
    std::string out_path = dir.file("out"), err_path = dir.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        if (!freopen(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), "rb", stdin)) _exit(126);
        if (!freopen(out_path.c_str(), "wb", stdout) || !freopen(err_path.c_str(), "wb", stderr)) _exit(126);
        std::vector<char*> argv{const_cast<char*>(SONAPLAY_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(SONAPLAY_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProgramResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// While alive, sends SIGINT every interval to the process whose command line
// matches pattern (pkill -f), until one is delivered.
struct Interrupter {
    std::atomic<bool> finished = false;
    std::thread thread;
    Interrupter(const std::string& pattern, int interval_ms)
        : thread([this, pattern, interval_ms] {
              while (!finished) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
                  if (std::system(("pkill -INT -f '" + pattern + "' >/dev/null 2>&1").c_str()) == 0) break;
              }
          }) {}
    ~Interrupter() {
        finished = true;
        thread.join();
    }
};
