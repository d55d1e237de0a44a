// Preloaded into the program by tests/player/signal_test.cpp: the first look
// that finds nothing to read (a poll that does not wait) is cut by the signal
// that SONAPLAY_SIGNAL_IN_POLL names, as the kernel cuts a call when a signal
// arrives during it. The handler has run when raise returns.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" int poll(pollfd* fds, nfds_t nfds, int timeout) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const Poll next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    static std::atomic<bool> raised = false;
    int ready = next(fds, nfds, timeout);
    const char* number = getenv("SONAPLAY_SIGNAL_IN_POLL");
    if (ready != 0 || timeout != 0 || !number || raised.exchange(true)) return ready;
    raise(atoi(number));
    errno = EINTR;
    return -1;
}
