// The exec layer: the one task with its 32 signal bits, the break (SIGINT, and
// SIGTERM or SIGHUP) delivered as SIGBREAKF_CTRL_C, the input's open and reads,
// and the call log and accounting kept for tests.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"

// The signal word is atomic, so that the break handler and the card may set
// bits without a lock; a waiting task sleeps on a pipe that a setter writes
// to only while someone sleeps there.
struct Task {
    std::atomic<uint32_t> received = 0;
    std::atomic<int> sleepers = 0;
    std::mutex lock;  // allocated and priority
    uint32_t allocated = 0xFFFF;  // the low 16 signals are exec's own
    int8_t priority = 0;
};

namespace {

constexpr uint32_t the_task_word = 1;

// Never destroyed: a card thread may still run while the process exits.
struct ExecState {
    Task task;
    std::mutex log_lock;
    std::string log;  // lines ended by '\n'
    std::atomic<bool> logging = false;    // for this run, from its FindTask
    std::atomic<bool> log_wanted = false;  // by a test, in its own process
    std::atomic<int> outstanding = 0;
    std::atomic<int> fail_countdown = 0;
    std::atomic<int> fail_read_countdown = 0;
    std::atomic<bool> signals_exhausted = false;
};

ExecState& state() {
    static ExecState* s = new ExecState;
    return *s;
}

int wake_pipe[2] = {-1, -1};

constexpr int break_signals[] = {SIGINT, SIGTERM, SIGHUP};
// SIGTERM or SIGHUP once one has come, so that the run can end by it.
volatile sig_atomic_t termination_signal = 0;

int last_io_error = 0;

// The input that the next open_input of its name reads from memory.
struct ServedInput {
    std::string name;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool waiting = false;
};
ServedInput served_input;

// A stream over the served bytes, taken once: no file is written or opened.
FILE* open_served_input() {
    served_input.waiting = false;
    static const uint8_t nothing = 0;
    const uint8_t* bytes = served_input.size ? served_input.bytes : &nothing;
    FILE* file = fmemopen(const_cast<uint8_t*>(bytes), served_input.size, "rb");
    if (!file) last_io_error = errno;
    return file;
}

// Async-signal-safe: a full pipe already holds a wake-up.
void wake_sleepers() {
    int saved = errno;
    char byte = 0;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void set_signals(Task& task, uint32_t mask) {
    task.received.fetch_or(mask);
    if (task.sleepers.load() > 0) wake_sleepers();
}

// Whichever thread takes the signal, also for raise().
void on_break(int number) {
    if (number != SIGINT) termination_signal = number;
    set_signals(state().task, SIGBREAKF_CTRL_C);
}

// Descriptors 0, 1 and 2 that the program was started without lead to
// /dev/null, so that nothing opened later takes their place and receives the
// console's text.
void open_standard_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void install_break() {
    open_standard_streams();
    state();  // built before the handler can need it
    if (pipe(wake_pipe) == 0) {
        for (int fd : wake_pipe) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    // Not restarted: a call that blocks (a console write, an open) returns, and
    // the break is seen.
    struct sigaction action = {};
    action.sa_handler = on_break;
    sigemptyset(&action.sa_mask);
    for (int number : break_signals) sigaddset(&action.sa_mask, number);
    action.sa_flags = 0;
    for (int number : break_signals) {
        struct sigaction before = {};
        sigaction(number, nullptr, &before);
        // A hang-up or termination that the caller ignores (nohup) stays ignored.
        if (number != SIGINT && before.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
    // The console is not the output: a write into a closed pipe fails, and
    // playback goes on.
    signal(SIGPIPE, SIG_IGN);
}

// Takes the pending signals of mask, clearing just those.
uint32_t take_signals(Task& task, uint32_t mask) { return task.received.fetch_and(~mask) & mask; }

// Sleeps until a setter writes a wake-up, timeout_ms have passed (-1: no
// limit) or, when fd is not -1, until fd can be read (or has ended or failed).
// The caller has announced itself a sleeper.
void sleep_until_woken(int fd = -1, int timeout_ms = -1) {
    pollfd watched[2] = {{wake_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    if (wake_pipe[0] < 0 && (timeout_ms < 0 || timeout_ms > 10)) timeout_ms = 10;  // without a pipe: look again shortly
    poll(watched, fd < 0 ? 1 : 2, timeout_ms);
    char drained[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], drained, sizeof drained) > 0) {}
}

bool log_file_named() {
    const char* path = getenv("SONAPLAY_PLATFORM_LOG");
    return path && *path;
}

void read_failure_injection() {
    if (const char* n = getenv("SONAPLAY_FAIL_ALLOC")) platform_fail_alloc(atoi(n));
    if (const char* n = getenv("SONAPLAY_FAIL_READ")) platform_fail_read(atoi(n));
    if (const char* s = getenv("SONAPLAY_NO_SIGNAL")) platform_exhaust_signals(atoi(s) != 0);
}

// True from the read that platform_fail_read picked on, as a failing device does.
bool read_should_fail() {
    int n = state().fail_read_countdown;
    while (n > 1 && !state().fail_read_countdown.compare_exchange_weak(n, n - 1)) {}
    return n == 1;
}

}  // namespace

void block_break_in_this_thread() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : break_signals) sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool break_within(int timeout_ms) {
    Task& task = state().task;
    task.sleepers++;
    if (!(task.received.load() & SIGBREAKF_CTRL_C)) sleep_until_woken(-1, timeout_ms);
    task.sleepers--;
    return task.received.load() & SIGBREAKF_CTRL_C;
}

void end_by_termination_signal() {
    int number = termination_signal;
    if (number == 0) return;
    fflush(nullptr);
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}

// ---- exec ---------------------------------------------------------------

// A run's log starts at its FindTask.
Task* FindTask(const char* name) {
    static std::once_flag break_installed;
    std::call_once(break_installed, install_break);
    state().logging = state().log_wanted || log_file_named();
    platform_log_clear();
    log_call("FindTask");
    read_failure_injection();
    return name ? nullptr : &state().task;
}

int32_t AllocSignal(int32_t signal_number) {
    Task& task = state().task;
    int32_t got = -1;
    if (!state().signals_exhausted && signal_number >= -1 && signal_number <= 31) {
        std::lock_guard guard(task.lock);
        for (int32_t n = signal_number == -1 ? 31 : signal_number; n >= 0; n--) {
            if (!(task.allocated & (1u << n))) {
                got = n;
                break;
            }
            if (signal_number != -1) break;
        }
        if (got != -1) {
            task.allocated |= 1u << got;
            task.received.fetch_and(~(1u << got));
        }
    }
    if (got != -1) resource_taken();
    log_call("AllocSignal %d", int(got));
    return got;
}

void FreeSignal(int32_t signal_number) {
    log_call("FreeSignal %d", int(signal_number));
    if (signal_number < 16 || signal_number > 31) return;
    Task& task = state().task;
    std::lock_guard guard(task.lock);
    if (task.allocated & (1u << signal_number)) {
        task.allocated &= ~(1u << signal_number);
        resource_released();
    }
}

int32_t SetTaskPri(Task* task, int32_t priority) {
    log_call("SetTaskPri %d", int(priority));
    if (!task) task = &state().task;
    std::lock_guard guard(task->lock);
    int32_t old = task->priority;
    task->priority = int8_t(priority);
    return old;
}

uint32_t Wait(uint32_t mask) {
    log_call("Wait");
    if (mask == 0) return 0;  // would sleep for ever
    Task& task = state().task;
    for (;;) {
        if (uint32_t got = take_signals(task, mask)) return got;
        // Announced before the second look, so a setter after it writes a wake-up.
        task.sleepers++;
        uint32_t got = take_signals(task, mask);
        if (!got) sleep_until_woken();
        task.sleepers--;
        if (got) return got;
    }
}

void Signal(Task* task, uint32_t mask) {
    if (task) set_signals(*task, mask);
}

uint32_t SetSignal(uint32_t new_signals, uint32_t mask) {
    Task& task = state().task;
    uint32_t old = task.received.load();
    while (!task.received.compare_exchange_weak(old, (old & ~mask) | (new_signals & mask))) {}
    if (new_signals & mask && task.sleepers.load() > 0) wake_sleepers();
    return old;
}

// ---- Input ----------------------------------------------------------------

FILE* open_input(const char* name) {
    if (served_input.waiting && served_input.name == name) return open_served_input();
    // Not blocking: a FIFO without a writer opens at once, and its reads wait
    // for the writer where a break ends the wait.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        last_io_error = errno;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        last_io_error = errno;
        close(fd);
    }
    return file;
}

const char* io_error_reason() { return strerror(last_io_error); }

bool writes_are_discarded(FILE* file) {
    struct stat target = {}, null_device = {};
    int fd = fileno(file);
    return fd >= 0 && fstat(fd, &target) == 0 && S_ISCHR(target.st_mode) && stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(null_device.st_mode) && target.st_rdev == null_device.st_rdev;
}

int32_t read_or_break(FILE* file, uint8_t* destination, uint32_t n) {
    if (read_should_fail()) {
        last_io_error = EIO;
        return read_failed;
    }
    int fd = fileno(file);
    if (fd < 0) {  // a stream without a descriptor cannot stall
        if (state().task.received.load() & SIGBREAKF_CTRL_C) return read_broken;
        size_t got = fread(destination, 1, n, file);
        if (got == 0 && ferror(file)) last_io_error = errno;
        return got > 0 ? int32_t(got) : ferror(file) ? read_failed : 0;
    }
    Task& task = state().task;
    for (;;) {
        if (task.received.load() & SIGBREAKF_CTRL_C) return read_broken;
        pollfd input = {fd, POLLIN, 0};
        int ready = poll(&input, 1, 0);
        // A signal during the look interrupts it with nothing to read: the
        // blocking read would then wait past the break it has just set.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // Nothing to read yet: sleep until there is, or until a signal comes.
            task.sleepers++;
            if (!(task.received.load() & SIGBREAKF_CTRL_C)) sleep_until_woken(fd);
            task.sleepers--;
            continue;
        }
        ssize_t got = read(fd, destination, n);
        if (got >= 0) return int32_t(got);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            last_io_error = errno;
            return read_failed;
        }
    }
}

uint32_t task_word(Task* task) { return task == &state().task ? the_task_word : 0; }

Task* task_from_word(uint32_t word) { return word == the_task_word ? &state().task : nullptr; }

// ---- Log and accounting ---------------------------------------------------------

void log_call(const char* format, ...) {
    if (!state().logging) return;
    char line[96];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::lock_guard guard(state().log_lock);
    state().log += line;
    state().log += '\n';
}

void write_log_file() {
    if (!log_file_named()) return;
    FILE* file = fopen(getenv("SONAPLAY_PLATFORM_LOG"), "w");
    if (!file) return;
    std::lock_guard guard(state().log_lock);
    fputs(state().log.c_str(), file);
    fclose(file);
}

void resource_taken() { state().outstanding++; }
void resource_released() { state().outstanding--; }

std::vector<std::string> platform_log() {
    std::lock_guard guard(state().log_lock);
    std::vector<std::string> lines;
    const std::string& log = state().log;
    for (size_t start = 0, end; start < log.size(); start = end + 1) {
        end = log.find('\n', start);
        lines.push_back(log.substr(start, end - start));
    }
    return lines;
}

void platform_keep_log(bool keep) {
    state().log_wanted = keep;
    state().logging = keep || log_file_named();
}

void platform_log_clear() {
    std::lock_guard guard(state().log_lock);
    state().log.clear();
}

int platform_outstanding() { return state().outstanding; }

void platform_fail_alloc(int nth) { state().fail_countdown = nth > 0 ? nth : 0; }

// True when this allocation is the one platform_fail_alloc picked.
bool alloc_should_fail() {
    int n = state().fail_countdown;
    while (n > 0 && !state().fail_countdown.compare_exchange_weak(n, n - 1)) {}
    return n == 1;
}

void platform_fail_read(int nth) { state().fail_read_countdown = nth > 0 ? nth : 0; }

void platform_serve_input(const char* name, const uint8_t* bytes, size_t size) {
    served_input = {name, bytes, size, true};
}

void platform_exhaust_signals(bool signals_exhausted) { state().signals_exhausted = signals_exhausted; }
