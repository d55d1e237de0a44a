// Runs the real sonaplay binary with an environment and arguments, and
// collects its exit code, standard output and standard error.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/frames.h"

struct ProgramResult {
    int exit_code = -1;  // 128 + the signal's number for a run that a signal ended
    bool signalled = false;
    std::string out;
    std::string err;
    long peak_rss_kb = 0;  // the largest resident set the run had
    bool hung = false;     // still running at the end of finish_within's limit, and killed
};

inline std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

inline std::vector<std::string> log_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream content(read_file(path));
    for (std::string line; std::getline(content, line);) lines.push_back(line);
    return lines;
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
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// How a started program's standard streams are set up. stdin_path: file given
// as standard input (empty: /dev/null); stdin_fd / stdout_fd / stderr_fd, when
// not -1, a descriptor given instead (such as a pipe's end); closed: the
// program starts with descriptors 0, 1 and 2 closed. in_child, when set, runs
// in the child just before the program starts (to set limits, for example).
struct Streams {
    std::string stdin_path;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool closed = false;
    std::function<void()> in_child;
};

// The real binary, started with an environment (env: "NAME=value" entries
// added to it) and arguments; its output and errors go to files until finish.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const Streams& streams = {})
        : out_path(dir.file("out")), err_path(dir.file("err")) {
        fflush(stdout);  // else the child writes what the parent has buffered
        fflush(stderr);
        pid = fork();
        if (pid == 0) {
            // As a shell starts it, also after a run in this process has ignored SIGPIPE.
            signal(SIGPIPE, SIG_DFL);
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            if (streams.stdin_fd >= 0) dup2(streams.stdin_fd, 0);
            else if (!freopen(streams.stdin_path.empty() ? "/dev/null" : streams.stdin_path.c_str(), "rb", stdin)) _exit(126);
            if (streams.stdout_fd >= 0) dup2(streams.stdout_fd, 1);
            else if (!freopen(out_path.c_str(), "wb", stdout)) _exit(126);
            if (streams.stderr_fd >= 0) dup2(streams.stderr_fd, 2);
            else if (!freopen(err_path.c_str(), "wb", stderr)) _exit(126);
            if (streams.in_child) streams.in_child();
            std::vector<char*> argv{const_cast<char*>(SONAPLAY_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (streams.closed)
                for (int fd = 0; fd <= 2; fd++) close(fd);
            execv(SONAPLAY_BINARY, argv.data());
            _exit(127);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    // A program left running by a failed test is ended, not waited for.
    ~RunningProgram() {
        if (finished) return;
        if (!ends_within(std::chrono::milliseconds(0))) kill(pid, SIGKILL);
        finish();
    }

    std::string err_so_far() const { return read_file(err_path); }
    void interrupt() const { kill(pid, SIGINT); }
    void send(int signal_number) const { kill(pid, signal_number); }

    // Whether the program has a handler for the signal (its break handling is
    // set up), as /proc shows it.
    bool catches(int signal_number) const {
        std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1) & 1;
        return false;
    }

    // Waits until the program has ended.
    ProgramResult finish() {
        int status = 0;
        rusage usage = {};
        wait4(pid, &status, 0, &usage);
        finished = true;
        ProgramResult result;
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.signalled = WIFSIGNALED(status);
        result.out = read_file(out_path);
        result.err = read_file(err_path);
        result.peak_rss_kb = usage.ru_maxrss;
        return result;
    }

    // Waits up to limit for the program to end; one that still runs then is
    // killed, so that a hang fails the test instead of stalling the suite.
    ProgramResult finish_within(std::chrono::milliseconds limit) {
        bool ended = ends_within(limit);
        if (!ended) kill(pid, SIGKILL);
        ProgramResult result = finish();
        result.hung = !ended;
        return result;
    }

    // Waits up to timeout for the program to end; false if it still runs.
    bool ends_within(std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (waitid(P_PID, id_t(pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 && exited.si_pid == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    TempDir dir;
    std::string out_path, err_path;
    pid_t pid = -1;
    bool finished = false;
    siginfo_t exited = {};
};

inline ProgramResult run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                 const std::string& stdin_path = "") {
    Streams streams;
    streams.stdin_path = stdin_path;
    return RunningProgram(args, env, streams).finish();
}

// While alive, sends SIGINT every interval to the process whose command line
// matches pattern (pkill -f), until one is delivered. With ready_path, only
// once that file is not empty: a program slow to start (under valgrind, on a
// loaded machine) is not hit before it has set up its break handling.
struct Interrupter {
    std::atomic<bool> finished = false;
    std::thread thread;
    Interrupter(const std::string& pattern, int interval_ms, const std::string& ready_path = "")
        : thread([this, pattern, interval_ms, ready_path] {
              while (!finished) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
                  if (!ready_path.empty() && read_file(ready_path).empty()) continue;
                  if (std::system(("pkill -INT -f '" + pattern + "' >/dev/null 2>&1").c_str()) == 0) break;
              }
          }) {}
    ~Interrupter() {
        finished = true;
        thread.join();
    }
};
