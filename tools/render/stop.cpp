/*
 * Ends the export's child processes, on a signal or after a failure. startstopper blocks the
 * signals and starts a detached thread in waitforstop, which stops the children, drops unfinished
 * outputs and exits. watchchild and forgetchild keep the mutex-guarded list that both waitforstop
 * and stopchildren hand to stoplist.
 */
#include "tools/render/stop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "io/outfile.h"

namespace {

struct child {
    pid_t pid;
    childkind kind;
};

struct children {
    std::mutex lock;
    std::vector<child> list;
};

std::atomic<bool> stopping{false};

children& watched() {
    static children* c = new children;  // never destroyed: the stopper may run at any time
    return *c;
}

sigset_t stops() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGHUP);
    return s;
}

// Asks, waits a moment, then insists: a worker ends within milliseconds unless it is stuck in the driver.
void stoplist(std::vector<child> list) {
    for (const child& c : list) {
        // A negative pid signals a whole process group, so ffmpeg must lead its own.
        if (c.kind == childkind::ffmpeg)
            ::kill(-c.pid, SIGKILL);
        else
            ::kill(c.pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool killed = false;
    while (!list.empty()) {
        for (size_t i = 0; i < list.size();) {
            int ws;
            pid_t got = ::waitpid(list[i].pid, &ws, WNOHANG);
            // An error other than EINTR, such as ECHILD for a child already reaped, also drops the
            // entry, or the loop would never end.
            if (got == list[i].pid || (got < 0 && errno != EINTR)) {
                // The last entry fills the gap, so i stays to look at it next.
                list[i] = list.back();
                list.pop_back();
            } else {
                i++;
            }
        }
        if (list.empty()) break;
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            for (const child& c : list) ::kill(c.pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void waitforstop() {
    sigset_t s = stops();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    // Set before the children are stopped, so failures that causes are held back by
    // waitifstopping.
    stopping = true;
    std::vector<child> list;
    {
        std::lock_guard<std::mutex> g(watched().lock);
        list = watched().list;
    }
    stoplist(list);
    abandonall();
    // _exit runs no destructors or exit handlers while other threads still run; SIGINT (2) gives
    // 130.
    _exit(128 + sig);
}

}  // namespace

void startstopper() {
    sigset_t s = stops();
    // Threads started later inherit the mask, which sigwait relies on.
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    std::thread(waitforstop).detach();
}

void unblockstops() {
    sigset_t s = stops();
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

void watchchild(pid_t pid, childkind kind) {
    std::lock_guard<std::mutex> g(watched().lock);
    watched().list.push_back({pid, kind});
}

void forgetchild(pid_t pid) {
    std::lock_guard<std::mutex> g(watched().lock);
    std::vector<child>& v = watched().list;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i].pid == pid) {
            v[i] = v.back();
            v.pop_back();
            return;
        }
}

void waitifstopping() {
    if (!stopping) return;
    for (;;) ::pause();
}

void stopchildren() {
    std::vector<child> list;
    {
        std::lock_guard<std::mutex> g(watched().lock);
        // Emptied here, so a later signal does not reach pids already reaped.
        list.swap(watched().list);
    }
    stoplist(list);
}
