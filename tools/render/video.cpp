#include "tools/render/video.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <thread>

#include "tools/render/stop.h"

namespace {

// The samples as 16-bit little-endian stereo in a file that is gone as soon as nobody holds it.
int samplefile(const decodedtrack& track, uint64_t first, uint64_t last, std::string& why) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/mirewort-render-XXXXXX";
    int fd = ::mkstemp(&tmpl[0]);
    if (fd < 0) {
        why = "no temporary file for the soundtrack in " + tmpl.substr(0, tmpl.rfind('/')) + ": " +
              std::strerror(errno);
        return -1;
    }
    ::unlink(tmpl.c_str());
    std::vector<int16_t> chunk;
    const uint64_t step = 65536;
    for (uint64_t at = first; at < last; at += step) {
        uint64_t n = std::min(step, last - at);
        chunk.assign(size_t(n) * 2, 0);
        for (uint64_t i = 0; i < n && at + i < track.frames; i++) {
            chunk[size_t(i) * 2] = track.pcm[size_t(at + i) * 2];
            chunk[size_t(i) * 2 + 1] = track.pcm[size_t(at + i) * 2 + 1];
        }
        // The host is little-endian, as s16le wants.
        if (!writeall(fd, chunk.data(), chunk.size() * sizeof(int16_t))) {
            why = std::string("writing the soundtrack for ffmpeg: ") + std::strerror(errno);
            ::close(fd);
            return -1;
        }
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        why = std::string("rewinding the soundtrack for ffmpeg: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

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
    return utime + stime;
}

std::string timeouttext() {
    long long ms = ffmpegtimeout().count();
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

void kill(videoout& v) {
    if (v.pid < 0) return;
    ::kill(-v.pid, SIGKILL);
    int ws;
    while (::waitpid(v.pid, &ws, 0) < 0 && errno == EINTR) {
    }
    forgetchild(v.pid);
    v.pid = -1;
}

std::string endtext(int ws) {
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 127) return "ffmpeg could not be run";
    if (WIFEXITED(ws)) return "ffmpeg failed with status " + std::to_string(WEXITSTATUS(ws));
    return std::string("ffmpeg ended by signal ") + strsignal(WTERMSIG(ws));
}

// The video frames in the file open at fd, as ffprobe counts its packets; -1 when it finds no video.
long long countframes(const std::string& ffprobe, int fd) {
    int out[2];
    if (ffprobe.empty() || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                     "-show_entries", "stream=nb_read_packets", "-of", "default=nw=1:nk=1",
                                     "file:/proc/self/fd/3"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = ::fork();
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
    ::setpgid(pid, pid);
    watchchild(pid, childkind::ffmpeg);
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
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
    return end != text.c_str() && (*end == '\n' || *end == 0) ? n : -1;
}

}  // namespace

// Writes all of it, through interruptions; false with errno set.
bool writeall(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

std::chrono::milliseconds ffmpegtimeout() {
    const char* e = std::getenv("MIREWORT_FFMPEG_TIMEOUT");
    double s = e && *e ? std::atof(e) : 0;
    return std::chrono::milliseconds(s > 0 ? (long long)(s * 1000) : 30000);
}

videoout::~videoout() { abandonvideo(*this); }

std::string findprogram(const std::string& name) {
    // No PATH: the system's default path, as execvp would take, and never the working folder (it is
    // the production's, outside input).
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    if (!path) {
        char buf[1024];
        size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
        dirs = n > 0 && n <= sizeof buf ? buf : "/bin:/usr/bin";
    }
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
            return full;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// The container by the output's name, as ffmpeg would guess it: a descriptor has no name to go by.
std::string containerof(const std::string& out) {
    size_t dot = out.rfind('.');
    std::string ext = dot == std::string::npos || out.find('/', dot) != std::string::npos ? "" : out.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower((unsigned char)c));
    if (ext == "mkv") return "matroska";
    if (ext == "mov") return "mov";
    return "mp4";
}

std::vector<std::string> ffmpegargs(const options& o, const std::string& file) {
    std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    std::string rate = std::to_string(o.rate.num) + "/" + std::to_string(o.rate.den);
    return {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate", rate, "-i", "pipe:0",
        "-f", "s16le", "-ar", std::to_string(trackrate), "-ac", "2", "-i", "pipe:3",
        "-map", "0:v:0", "-map", "1:a:0",
        "-c:v", "libx264", "-preset", o.preset, "-crf", std::to_string(o.crf), "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "192k",
        "-movflags", "+faststart", "-f", containerof(o.out),
        // The file protocol by name: an output called "-x" or "a:b" is still just a file.
        "file:" + file,
    };
}

bool openvideo(videoout& v, const options& o, const encoders& e, int64_t sent, const decodedtrack& track,
               uint64_t first, uint64_t last, std::string& why) {
    if (!reserveout(v.file, o.out, why)) return false;
    int audio = samplefile(track, first, last, why);
    if (audio < 0) {
        abandonout(v.file);
        return false;
    }
    int frames[2];
    if (::pipe2(frames, O_CLOEXEC) != 0) {
        why = std::string("no pipe to ffmpeg: ") + std::strerror(errno);
        ::close(audio);
        abandonout(v.file);
        return false;
    }
    // ffmpeg writes the temporary we made through the descriptor it inherits as 4, never by a name
    // someone else could have changed.
    std::vector<std::string> args = ffmpegargs(o, v.file.fd >= 0 ? "/proc/self/fd/4" : outname(v.file));
    v.ffprobe = e.ffprobe;
    v.expected = sent;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        ::close(audio);
        ::close(frames[0]);
        ::close(frames[1]);
        abandonout(v.file);
        return false;
    }
    if (pid == 0) {
        // The child: frames on 0, samples on 3; everything else of ours closes on exec. A group of its
        // own, so that stopping it stops whatever it started, and the terminal's ^C is ours to pass on.
        ::setpgid(0, 0);
        // Each moved clear of 0, 3 and 4 first, so that none is overwritten by another's move.
        const int from[3] = {::fcntl(frames[0], F_DUPFD_CLOEXEC, 10), ::fcntl(audio, F_DUPFD_CLOEXEC, 10),
                             v.file.fd >= 0 ? ::fcntl(v.file.fd, F_DUPFD_CLOEXEC, 10) : -1};
        if (from[0] < 0 || from[1] < 0 || ::dup2(from[0], 0) < 0 || ::dup2(from[1], 3) < 0) _exit(127);
        if (v.file.fd >= 0 && (from[2] < 0 || ::dup2(from[2], 4) < 0)) _exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        unblockstops();
        ::execv(e.ffmpeg.c_str(), argv.data());
        _exit(127);
    }
    ::setpgid(pid, pid);
    watchchild(pid, childkind::ffmpeg);
    ::close(audio);
    ::close(frames[0]);
    ::fcntl(frames[1], F_SETFL, ::fcntl(frames[1], F_GETFL) | O_NONBLOCK);
    // A frame's worth of slack in the pipe where the system allows it (1 MB unprivileged).
    ::fcntl(frames[1], F_SETPIPE_SZ, 1 << 20);
    v.pid = pid;
    v.fd = frames[1];
    v.blocked = false;
    return true;
}

long pushvideo(videoout& v, const uint8_t* data, size_t size, std::string& why) {
    for (;;) {
        ssize_t n = ::write(v.fd, data, size);
        if (n > 0) {
            v.blocked = false;
            return long(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!v.blocked) v.blockedsince = clk::now();
            v.blocked = true;
            return 0;
        }
        why = errno == EPIPE ? "ffmpeg stopped reading the frames" : std::string("writing to ffmpeg: ") + std::strerror(errno);
        return -1;
    }
}

bool videostalled(videoout& v, std::string& why) {
    if (!v.blocked || clk::now() - v.blockedsince < ffmpegtimeout()) return false;
    kill(v);
    why = "ffmpeg took no frames for " + timeouttext() + " and was stopped";
    return true;
}

bool writevideo(videoout& v, const uint8_t* rgb, size_t size, std::string& why) {
    while (size) {
        long n = pushvideo(v, rgb, size, why);
        if (n < 0) return false;
        rgb += n;
        size -= size_t(n);
        if (n == 0) {
            if (videostalled(v, why)) return false;
            pollfd p = {v.fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    return true;
}

bool closevideo(videoout& v, std::string& why) {
    if (v.fd >= 0) ::close(v.fd);
    v.fd = -1;
    if (v.pid < 0) {
        abandonout(v.file);
        return false;
    }
    // ffmpeg now encodes what it holds: it is hung only when it uses no processor time for the timeout.
    long long ticks = cputicks(v.pid);
    clk::time_point moved = clk::now();
    int ws = 0;
    for (;;) {
        pid_t got = ::waitpid(v.pid, &ws, WNOHANG);
        if (got == v.pid) break;
        if (got < 0 && errno != EINTR) {
            // Without its status nothing says the video was written.
            why = std::string("waiting for ffmpeg: ") + std::strerror(errno);
            forgetchild(v.pid);
            v.pid = -1;
            abandonout(v.file);
            return false;
        }
        long long now = cputicks(v.pid);
        if (now != ticks) {
            ticks = now;
            moved = clk::now();
        } else if (clk::now() - moved > ffmpegtimeout()) {
            kill(v);
            abandonout(v.file);
            why = "ffmpeg did nothing for " + timeouttext() + " after the last frame and was stopped";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    forgetchild(v.pid);
    v.pid = -1;
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
        why = endtext(ws);
        abandonout(v.file);
        return false;
    }
    // An exit of 0 is not yet a video: it must hold every frame sent (a device or pipe cannot be read back).
    if (v.file.fd >= 0) {
        const long long held = countframes(v.ffprobe, v.file.fd);
        if (held <= 0 || held != v.expected) {
            why = held <= 0 ? "ffmpeg ended well but wrote no playable video"
                            : "ffmpeg ended well but its video holds " + std::to_string(held) + " of the " +
                                  std::to_string(v.expected) + " frames sent";
            abandonout(v.file);
            return false;
        }
    }
    return commitout(v.file, why);
}

void failvideo(videoout& v, std::string& why) {
    if (v.fd >= 0) ::close(v.fd);
    v.fd = -1;
    for (int i = 0; i < 50 && v.pid >= 0; i++) {
        int ws = 0;
        if (::waitpid(v.pid, &ws, WNOHANG) == v.pid) {
            forgetchild(v.pid);
            v.pid = -1;
            if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) why = endtext(ws);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    abandonvideo(v);
}

void abandonvideo(videoout& v) {
    if (v.fd >= 0) ::close(v.fd);
    v.fd = -1;
    kill(v);
    abandonout(v.file);
}

namespace {

void writeframes(videoqueue* q) {
    for (;;) {
        std::vector<uint8_t> f;
        {
            std::unique_lock<std::mutex> g(q->lock);
            q->changed.wait(g, [q] { return q->closing || !q->frames.empty(); });
            if (q->frames.empty()) return;
            f = std::move(q->frames.front());
        }
        std::string why;
        const bool ok = writevideo(*q->v, f.data(), f.size(), why);
        std::lock_guard<std::mutex> g(q->lock);
        q->frames.pop_front();
        if (!ok) {
            q->error = why;
            q->frames.clear();
            q->changed.notify_all();
            return;
        }
        q->changed.notify_all();
    }
}

}  // namespace

videoqueue::~videoqueue() {
    {
        std::lock_guard<std::mutex> g(lock);
        closing = true;
        // Frames not yet taken are dropped; the one being written ends with the output's failure.
        if (!frames.empty()) frames.erase(frames.begin() + 1, frames.end());
    }
    changed.notify_all();
    if (writer.joinable()) writer.join();
}

void startqueue(videoqueue& q, videoout& v) {
    q.v = &v;
    q.writer = std::thread(writeframes, &q);
}

bool queueframe(videoqueue& q, std::vector<uint8_t>& rgb, std::string& why) {
    std::unique_lock<std::mutex> g(q.lock);
    q.changed.wait(g, [&q] { return q.frames.size() < 3 || !q.error.empty(); });
    if (!q.error.empty()) {
        why = q.error;
        return false;
    }
    q.frames.push_back(std::move(rgb));
    q.changed.notify_all();
    return true;
}

bool finishqueue(videoqueue& q, std::string& why) {
    {
        std::lock_guard<std::mutex> g(q.lock);
        q.closing = true;
    }
    q.changed.notify_all();
    if (q.writer.joinable()) q.writer.join();
    if (q.error.empty()) return true;
    why = q.error;
    return false;
}
