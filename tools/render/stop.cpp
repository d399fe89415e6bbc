#include "tools/render/stop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct child {
    pid_t pid;
    childkind kind;
};

struct children {
    std::mutex lock;
    std::vector<child> list;
};

children& watched() {
    static children* c = new children;  // never destroyed: the stopper may run at any time
    return *c;
}

void signalchild(const child& c, int sig) {
    if (c.kind == childkind::ffmpeg)
        ::kill(-c.pid, SIGKILL);
    else
        ::kill(c.pid, sig);
}

// Asks, waits a moment, then insists: a worker ends within milliseconds unless it is stuck in the driver.
// A child another thread reaps meanwhile counts as ended.
void stoplist(std::vector<child> list) {
    for (const child& c : list) {
        signalchild(c, SIGTERM);
        if (c.kind == childkind::worker) ::kill(c.pid, SIGCONT);  // a stopped one takes it too
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool killed = false;
    while (!list.empty()) {
        for (size_t i = 0; i < list.size();) {
            int ws;
            pid_t got = ::waitpid(list[i].pid, &ws, WNOHANG);
            if (got == list[i].pid || (got < 0 && errno != EINTR)) {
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

}  // namespace

pid_t forkwatched(childkind kind) {
    // Under the lock, so that a stop's list holds every child there is.
    std::lock_guard<std::mutex> g(watched().lock);
    if (stopping()) {
        errno = ECANCELED;
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid <= 0) return pid;  // the child only redirects and execs; it never takes this lock
    if (kind == childkind::ffmpeg) ::setpgid(pid, pid);
    watched().list.push_back({pid, kind});
    return pid;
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

void stopchildren() {
    // Listed until reaped: a stop that comes meanwhile waits for them too.
    std::vector<child> list;
    {
        std::lock_guard<std::mutex> g(watched().lock);
        list = watched().list;
    }
    stoplist(list);
    for (const child& c : list) forgetchild(c.pid);
}
