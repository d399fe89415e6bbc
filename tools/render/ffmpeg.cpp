/*
 * Feeds raw bytes to an ffmpeg child through a non-blocking pipe and watches it for hangs, by
 * elapsed time while it refuses input and by processor time once its input is closed. A run is
 * started, pushed to repeatedly with a stall check while it takes nothing, then closed and polled
 * until it ends. These steps share one ffmpegrun, whose pid and fd return to -1 once the child is
 * collected or the pipe closed, so killing a finished run does nothing. Counting frames is a
 * separate, blocking run of ffprobe that keeps its state in locals.
 */
#include "tools/render/ffmpeg.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "tools/render/stop.h"

namespace {

using clk = std::chrono::steady_clock;

// Processor time a process has used, in clock ticks; -1 when it cannot be told.
long long cputicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');  // the name may hold spaces and brackets
    if (close == std::string::npos) return -1;
    long long utime = 0, stime = 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    if (std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime,
                    &stime) != 2)
        return -1;
    // Only a change between two readings matters to the watchdog, so ticks are not converted to
    // seconds.
    return utime + stime;
}

// Expects a status from a child that has ended: whatever did not exit is taken as killed by a
// signal. 127 is what the forked child itself returns when its descriptors or execv fail.
std::string endtext(int ws) {
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 127) return "ffmpeg could not be run";
    if (WIFEXITED(ws)) return "ffmpeg failed with status " + std::to_string(WEXITSTATUS(ws));
    return std::string("ffmpeg ended by signal ") + strsignal(WTERMSIG(ws));
}

// To be called once the child is collected: the system may then give its number to another
// process, which a later kill must not hit.
void forget(ffmpegrun& r) {
    forgetchild(r.pid);
    r.pid = -1;
}

}  // namespace

std::chrono::milliseconds ffmpegtimeout() {
    const char* e = std::getenv("MIREWORT_FFMPEG_TIMEOUT");
    // atof gives 0 for text that is no number, so that, like zero or a negative value, falls back
    // to 30000 ms; "1.5" gives 1500.
    double s = e && *e ? std::atof(e) : 0;
    return std::chrono::milliseconds(s > 0 ? (long long)(s * 1000) : 30000);
}

std::string timeouttext(std::chrono::milliseconds t) {
    long long ms = t.count();
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

std::string findprogram(const std::string& name) {
    // No PATH: the system's default path, as execvp would take, and never the working folder (it is
    // the production's, outside input).
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    if (!path) {
        char buf[1024];
        size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
        // confstr returns the length it needs with the closing zero: more than the buffer means
        // the text was cut, and 0 that there is none.
        dirs = n > 0 && n <= sizeof buf ? buf : "/bin:/usr/bin";
    }
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry means the working directory, as in a shell: "/usr/bin::/bin" has three
        // entries, the middle one read as ".".
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        // The regular-file test matters because a directory of that name can pass the X_OK test
        // too.
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
            return full;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

bool writeall(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure, since retrying a write that makes no progress could loop for
        // good. So does EAGAIN, hence the need for a blocking descriptor.
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

ffmpegrun::~ffmpegrun() { killffmpeg(*this); }

bool startffmpeg(ffmpegrun& r, const std::string& ffmpeg, std::vector<std::string> args, const std::vector<int>& given,
                 std::string& why) {
    int frames[2];
    // Close-on-exec keeps the write end out of other children; a copy held there would stop ffmpeg
    // from ever seeing the end of its input.
    if (::pipe2(frames, O_CLOEXEC) != 0) {
        why = std::string("no pipe to ffmpeg: ") + std::strerror(errno);
        return false;
    }
    // The pointers lead into args, which must not change until the child has called execv.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = forkwatched(childkind::ffmpeg);
    if (pid < 0) {
        why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        ::close(frames[0]);
        ::close(frames[1]);
        return false;
    }
    if (pid == 0) {
        // The child: frames on 0, the given descriptors from 3 on; everything else of ours closes on exec.
        // A group of its own, so that stopping it stops whatever it started, and the terminal's ^C is
        // ours to pass on. Each moved clear of the low numbers first, so that no move overwrites another.
        ::setpgid(0, 0);
        // Above every target: with two descriptors given, high is 18 while the targets are 3 and
        // 4.
        const int high = 16 + int(given.size());
        const int in = ::fcntl(frames[0], F_DUPFD_CLOEXEC, high);
        std::vector<int> from;
        for (int fd : given) from.push_back(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, high) : -1);
        // dup2 leaves its copy without close-on-exec, so descriptor 0 survives execv while the
        // high duplicate goes.
        if (in < 0 || ::dup2(in, 0) < 0) _exit(127);
        // A -1 keeps its place: {5, -1, 7} fills descriptors 3 and 5 and skips 4.
        for (size_t i = 0; i < given.size(); i++)
            if (given[i] >= 0 && (from[i] < 0 || ::dup2(from[i], 3 + int(i)) < 0)) _exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        unblockstops();
        ::execv(ffmpeg.c_str(), argv.data());
        // _exit, not exit: the child must not flush buffers or run exit handlers inherited from
        // the parent.
        _exit(127);
    }
    ::close(frames[0]);
    ::fcntl(frames[1], F_SETFL, ::fcntl(frames[1], F_GETFL) | O_NONBLOCK);
    // A frame's worth of slack in the pipe where the system allows it (1 MB unprivileged).
    ::fcntl(frames[1], F_SETPIPE_SZ, 1 << 20);
    // r is filled only after the fork succeeded, so a failed start leaves it as it was. It must
    // not hold a running child, whose pid and descriptor would be lost here.
    r.pid = pid;
    r.fd = frames[1];
    r.blocked = false;
    return true;
}

// May take only part of the data: the caller sends the rest from data plus the count returned.
// size must be above 0, because a write of nothing ends in the failure branch.
long pushffmpeg(ffmpegrun& r, const uint8_t* data, size_t size, std::string& why) {
    for (;;) {
        ssize_t n = ::write(r.fd, data, size);
        if (n > 0) {
            r.blocked = false;
            return long(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Only the first refusal in a row sets the time; resetting it at each retry would keep
            // the stall timeout from ever being reached.
            if (!r.blocked) r.blockedsince = clk::now();
            r.blocked = true;
            return 0;
        }
        // EPIPE can be seen here because main ignores SIGPIPE, which would otherwise end the
        // process.
        why = errno == EPIPE ? "ffmpeg stopped reading the frames" : std::string("writing to ffmpeg: ") + std::strerror(errno);
        return -1;
    }
}

bool ffmpegstalled(ffmpegrun& r, std::string& why) {
    // A single accepted byte clears blocked, so a slow ffmpeg that still reads is not taken for a
    // hung one.
    if (!r.blocked || clk::now() - r.blockedsince < ffmpegtimeout()) return false;
    killffmpeg(r);
    why = "ffmpeg took no frames for " + timeouttext(ffmpegtimeout()) + " and was stopped";
    return true;
}

void closeffmpeg(ffmpegrun& r) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    r.blocked = false;
    // The first reading starts the watchdog; once there is one, closing again does not restart its
    // clock.
    if (r.pid >= 0 && r.ticks < 0) {
        r.ticks = cputicks(r.pid);
        r.moved = clk::now();
    }
}

// A final result is told once: after 1 or -1 the pid is gone, and a further call gives -1.
int pollffmpeg(ffmpegrun& r, std::string& why) {
    if (r.pid < 0) {
        why = "ffmpeg was stopped";
        return -1;
    }
    int ws = 0;
    pid_t got = ::waitpid(r.pid, &ws, WNOHANG);
    if (got == r.pid) {
        forget(r);
        if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return 1;
        why = endtext(ws);
        return -1;
    }
    if (got < 0 && errno != EINTR) {
        // Without its status nothing says the video was written.
        why = std::string("waiting for ffmpeg: ") + std::strerror(errno);
        forget(r);
        return -1;
    }
    // Once its input is closed it encodes what it holds: it is hung only when it uses no processor time.
    if (r.fd < 0) {
        long long now = cputicks(r.pid);
        // Any change in the ticks restarts the timeout, so a long final encode may go on as long
        // as it uses the processor.
        if (now != r.ticks) {
            r.ticks = now;
            r.moved = clk::now();
        } else if (clk::now() - r.moved > ffmpegtimeout()) {
            killffmpeg(r);
            why = "ffmpeg did nothing for " + timeouttext(ffmpegtimeout()) + " after the last frame and was stopped";
            return -1;
        }
    }
    return 0;
}

// Has no limit of its own; the loop ends when ffmpeg does or when the poll kills it for idling.
bool waitffmpeg(ffmpegrun& r, std::string& why) {
    closeffmpeg(r);
    for (;;) {
        int state = pollffmpeg(r, why);
        if (state != 0) return state > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void failffmpeg(ffmpegrun& r, std::string& why) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    // Fifty tries 20 ms apart make the second of grace. A clean exit leaves the caller's why in
    // place.
    for (int i = 0; i < 50 && r.pid >= 0; i++) {
        int ws = 0;
        if (::waitpid(r.pid, &ws, WNOHANG) == r.pid) {
            forget(r);
            if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) why = endtext(ws);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    killffmpeg(r);
}

void killffmpeg(ffmpegrun& r) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    if (r.pid < 0) return;
    ::kill(-r.pid, SIGKILL);
    int ws;
    // Waits without a limit, as SIGKILL cannot be caught, and so leaves no zombie.
    while (::waitpid(r.pid, &ws, 0) < 0 && errno == EINTR) {
    }
    forget(r);
}

long long countframes(const std::string& ffprobe, int fd) {
    int out[2];
    if (ffprobe.empty() || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    // Counts packets, which needs no decoding. Opening the file through /proc gives a fresh
    // offset, so it is read from the start wherever fd stands.
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                     "-show_entries", "stream=nb_read_packets", "-of", "default=nw=1:nk=1",
                                     "file:/proc/self/fd/3"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = forkwatched(childkind::ffmpeg);
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return -1;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC), to = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10),
                  file = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        if (null < 0 || to < 0 || file < 0 || ::dup2(null, 0) < 0 || ::dup2(to, 1) < 0 || ::dup2(file, 3) < 0) _exit(127);
        unblockstops();
        ::execv(ffprobe.c_str(), argv.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the limit is read but dropped: ceasing to read could leave ffprobe blocked
        // on a full pipe.
        if (text.size() < 4096) text.append(buf, size_t(n));
    }
    ::close(out[0]);
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    forgetchild(pid);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return -1;
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    // The number must be followed by a line end or nothing: "250\n" gives 250, while "N/A", "12x"
    // and empty output give -1.
    return end != text.c_str() && (*end == '\n' || *end == 0) ? n : -1;
}
