/*
 * A thread waiting in sigwait takes the signals, not a handler, so the clean-up may use strings
 * and files freely. startstopper blocks the signals before starting that thread, which raises a
 * flag, cleans up and ends the process. Meanwhile other threads ask stopping, or park in
 * waitifstopping.
 */
#include "io/stop.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "io/outfile.h"

namespace {

// sigwait removes the signal from the pending set, so from then on stopping needs this flag to
// know of it.
std::atomic<bool> taken{false};

sigset_t stops() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s, sig);
    return s;
}

const char* nameof(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

void waitforstop(const char* program, void (*first)()) {
    const sigset_t s = stops();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    taken = true;
    if (first) first();
    abandonall();
    if (program) {
        // On a terminal the line replaces a progress line (and the ^C echoed after it).
        const std::string line = std::string(::isatty(2) == 1 ? "\r\033[K" : "") + program + ": stopped by " +
                                 nameof(sig) + (keptany() ? "; nothing more was written\n" : "; nothing was written\n");
        if (::write(2, line.data(), line.size()) < 0) {
        }
    }
    // _exit runs no static destructors or atexit handlers, which could pull objects from under
    // threads still running. SIGINT, 2, gives status 130.
    _exit(128 + sig);
}

}  // namespace

void startstopper(const char* program, void (*first)()) {
    const sigset_t s = stops();
    // A new thread inherits this mask, so the blocking comes first.
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    std::thread(waitforstop, program, first).detach();
}

void unblockstops() {
    const sigset_t s = stops();
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

bool stopping() {
    if (taken) return true;
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&pending, sig)) return true;
    return false;
}

void waitifstopping(std::chrono::milliseconds grace) {
    const auto until = std::chrono::steady_clock::now() + grace;
    while (!stopping() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!stopping()) return;
    for (;;) ::pause();
}
