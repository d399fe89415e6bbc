#include "tools/render/workers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "tools/render/stop.h"

extern char** environ;

namespace {

struct worker {
    pid_t pid = -1;
    int fd = -1;
    int32_t part = 0;
    std::vector<span> chunks;
    int64_t expected = 0, received = 0;
    std::deque<std::vector<uint8_t>> ready;  // whole frames not yet handed on (video)
    std::vector<uint8_t> partial;
    size_t got = 0;
    int64_t pushed = 0;  // frames handed on to the encoders (video)
    size_t offset = 0;   // of the next, bytes taken
    bool done = false;
    std::chrono::steady_clock::time_point heard;  // its last byte, or when it was last waited for
};

std::string selfpath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

bool spawn(worker& k, const workplan& w, const std::string& self, std::string& why) {
    std::vector<std::string> args = w.args;
    args[0] = self;
    args.push_back("--worker");
    args.push_back(std::to_string(k.part) + ":" + std::to_string(w.parts.parts) + ":" + std::to_string(w.parts.chunk) +
                   ":" + std::to_string(w.pngthreads));
    if (!w.frames.empty()) args.insert(args.end(), {"--into", w.frames});
    // Everything the child needs is made before the fork: it only redirects and execs.
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (w.rasterthreads < 0 || std::strncmp(*e, "LP_NUM_THREADS=", 15) != 0) env.push_back(*e);
    // The rasteriser's threads share the cores with the other workers.
    if (w.rasterthreads >= 0) env.push_back("LP_NUM_THREADS=" + std::to_string(w.rasterthreads));
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("no pipe to a worker: ") + std::strerror(errno);
        return false;
    }
    // A frame's worth of slack where the system allows it (1 MB unprivileged).
    ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    const pid_t parent = ::getpid();
    pid_t pid = forkwatched(childkind::worker);
    if (pid < 0) {
        why = std::string("cannot start a worker: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // A worker outlives no parent: it is told to stop (and cleans up) when the parent goes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(1);
        if (fds[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (::dup2(fds[1], 3) < 0)
            _exit(127);
        unblockstops();
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    k.pid = pid;
    k.fd = fds[0];
    return true;
}

std::string endtext(int ws) {
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 127) return "their worker could not be started";
    if (WIFEXITED(ws)) return "their worker failed (status " + std::to_string(WEXITSTATUS(ws)) + ")";
    return "their worker was ended by signal " + std::to_string(WTERMSIG(ws)) + " (" + strsignal(WTERMSIG(ws)) + ")";
}

// Ended by SIGINT, SIGTERM or SIGHUP, or by its own stopper after one.
bool stopsignal(int ws) {
    const int sig = WIFSIGNALED(ws) ? WTERMSIG(ws) : WIFEXITED(ws) ? WEXITSTATUS(ws) - 128 : 0;
    return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}

// The frames a failed worker did not deliver: its whole part when it had one piece, else the chunk it was on.
std::string unmade(const worker& k) {
    int64_t first = -1, last = -1;
    if (k.chunks.size() == 1) {
        first = k.chunks[0].first;
        last = k.chunks[0].end - 1;
    } else {
        int64_t n = k.received;
        for (const span& c : k.chunks) {
            if (n < c.end - c.first) {
                first = c.first + n;
                last = c.end - 1;
                break;
            }
            n -= c.end - c.first;
        }
    }
    if (first < 0) return "frames of a finished part";
    return first == last ? "frame " + std::to_string(first) : "frames " + std::to_string(first) + " to " + std::to_string(last);
}

using clk = std::chrono::steady_clock;

// The index in the range of a worker's n-th frame.
int64_t frameof(const worker& k, int64_t n) {
    for (const span& c : k.chunks) {
        if (n < c.end - c.first) return c.first + n;
        n -= c.end - c.first;
    }
    return -1;
}

// A video worker's frames, as much as it has sent up to the frames it may be ahead: a frame is many
// pipefuls, and each round trip through a loaded machine's scheduler costs more than the copy. As read
// returns: > 0 when bytes came, 0 at the end of its output, < 0 (errno) when nothing has come yet.
ssize_t readframes(worker& k, size_t framebytes, size_t buffered) {
    ssize_t got = 0;
    while (k.ready.size() < buffered) {
        if (k.partial.size() != framebytes) k.partial.resize(framebytes);
        const ssize_t n = ::read(k.fd, k.partial.data() + k.got, framebytes - k.got);
        if (n <= 0) return got > 0 ? got : n;  // an end after bytes is seen at the next read
        got += n;
        k.got += size_t(n);
        if (k.got == framebytes) {
            k.ready.push_back(std::move(k.partial));
            k.partial.clear();
            k.got = 0;
            k.received++;
        }
    }
    return got;
}

// A run of the workers, as each round of it reads and counts.
struct workrun {
    const workplan& w;
    videoout* v;
    std::vector<worker> ks;
    std::chrono::milliseconds patience;
    // Frames a worker may be ahead of its encoder: a few, so what waits is bounded whatever the size.
    size_t buffered = 4;
    int64_t received = 0;  // frames made, for the progress line
    size_t running = 0;
    std::vector<pollfd> fds;
    std::vector<char> buf = std::vector<char>(1 << 20);
    clk::time_point last;  // when the last round began
};

// A failed run: the other workers stopped, the video abandoned; why already says what failed.
bool stoprun(workrun& run) {
    stopchildren();
    for (worker& k : run.ks)
        if (k.fd >= 0) ::close(k.fd);
    if (run.v) abandonvideo(*run.v);
    return false;
}

bool startworkers(workrun& run, const std::string& self, std::string& why) {
    run.ks.resize(size_t(run.w.parts.parts));
    for (int32_t i = 0; i < run.w.parts.parts; i++) {
        worker& k = run.ks[size_t(i)];
        k.part = i;
        k.chunks = chunksof(run.w.parts, i);
        for (const span& c : k.chunks) k.expected += c.end - c.first;
        if (!spawn(k, run.w, self, why)) return false;
        k.heard = clk::now();
    }
    run.running = run.ks.size();
    run.last = clk::now();
    return true;
}

// Frames read from the workers that the encoders have yet to take.
bool waiting(const workrun& run) {
    for (const worker& k : run.ks)
        if (!k.ready.empty()) return true;
    return false;
}

// Waits a little for any worker with room to send, or an encoder to take more.
bool waitround(workrun& run, std::string& why) {
    run.fds.clear();
    for (worker& k : run.ks)
        if (!k.done && (!run.v || k.ready.size() < run.buffered)) run.fds.push_back({k.fd, POLLIN, 0});
    if (run.v) videowaits(*run.v, run.fds);
    if (::poll(run.fds.data(), run.fds.size(), 20) < 0 && errno != EINTR) {
        why = std::string("poll: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Stopped or stuck: it cannot be asked to end, so it is killed; its files go with the run's.
bool killsilent(worker& k, std::chrono::milliseconds patience, std::string& why) {
    ::kill(k.pid, SIGKILL);
    int ws = 0;
    while (::waitpid(k.pid, &ws, 0) < 0 && errno == EINTR) {
    }
    forgetchild(k.pid);
    ::close(k.fd);
    k.fd = -1;
    k.done = true;
    why = unmade(k) + " were not made: their worker sent nothing for " + timeouttext(patience) + " and was stopped";
    return false;
}

// The end of a worker's output: it has finished, or died. False with why unless it made all its frames.
bool endworker(workrun& run, worker& k, std::string& why) {
    ::close(k.fd);
    k.fd = -1;
    k.done = true;
    run.running--;
    int ws = 0;
    while (::waitpid(k.pid, &ws, 0) < 0 && errno == EINTR) {
    }
    forgetchild(k.pid);
    // One ended on a stop signal was most likely one of a terminal's Ctrl-C, ours too.
    if (stopsignal(ws)) waitifstopping(std::chrono::seconds(1));
    const bool exited = WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
    if (exited && k.received == k.expected) return true;
    why = unmade(k) + " were not made: " + (exited ? std::string("their worker stopped early") : endtext(ws));
    return false;
}

// What each worker has sent since the last round, and the ends of those that have finished.
bool hearworkers(workrun& run, std::string& why) {
    const clk::time_point now = clk::now();
    // A long gap between two rounds is time this process did not run: stopped with its group (Ctrl-Z,
    // then fg), the workers with it. That is no worker's silence.
    if (now - run.last > std::chrono::seconds(1))
        for (worker& k : run.ks) k.heard += now - run.last;
    run.last = now;
    for (worker& k : run.ks) {
        if (k.done) continue;
        // A worker ahead of the encoder waits for us, not we for it.
        if (run.v && k.ready.size() >= run.buffered) {
            k.heard = now;
            continue;
        }
        if (now - k.heard > run.patience) return killsilent(k, run.patience, why);
        ssize_t n;
        if (!run.v) {
            n = ::read(k.fd, run.buf.data(), run.buf.size());
            if (n > 0) k.received += n;
        } else {
            n = readframes(k, run.w.framebytes, run.buffered);
        }
        if (n > 0) {
            run.received += run.v ? 0 : n;
            k.heard = clk::now();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (!endworker(run, k, why)) return false;
    }
    if (run.v) {
        run.received = 0;
        for (const worker& k : run.ks) run.received += k.received;
    }
    return true;
}

// Each worker's frames to the encoder of their segment, as much as the encoders take now.
bool feedencoders(workrun& run, std::string& why) {
    if (!run.v) return true;
    videoout& v = *run.v;
    for (worker& k : run.ks) {
        while (!k.ready.empty()) {
            std::vector<uint8_t>& f = k.ready.front();
            if (!pushvideo(v, frameof(k, k.pushed), f.data(), f.size(), k.offset, why)) {
                failvideo(v, why);
                return false;
            }
            if (k.offset < f.size()) break;
            k.ready.pop_front();
            k.offset = 0;
            k.pushed++;
        }
    }
    if (!checkvideo(v, why)) {
        failvideo(v, why);
        return false;
    }
    return true;
}

}  // namespace

std::chrono::milliseconds workertimeout() {
    const char* e = std::getenv("MIREWORT_WORKER_TIMEOUT");
    double s = e && *e ? std::atof(e) : 0;
    return std::chrono::milliseconds(s > 0 ? (long long)(s * 1000) : 30000);
}

int32_t allowedcores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

bool runworkers(const workplan& w, videoout* v, progress& pr, std::string& why) {
    const std::string self = selfpath();
    if (self.empty()) {
        why = "cannot find this program to start its workers (no /proc/self/exe)";
        return false;
    }
    workrun run{w, v, {}, workertimeout()};
    if (!startworkers(run, self, why)) return stoprun(run);
    while (run.running > 0 || (v && waiting(run))) {
        if (!waitround(run, why) || !hearworkers(run, why) || !feedencoders(run, why)) return stoprun(run);
        showprogress(pr, run.received);
    }
    return true;
}
