#include "tools/render/video.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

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

}  // namespace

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

std::vector<std::string> ffmpegargs(const videoopts& o) {
    std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    std::string rate = std::to_string(o.rate.num) + "/" + std::to_string(o.rate.den);
    return {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate", rate, "-i", "pipe:0",
        "-f", "s16le", "-ar", std::to_string(trackrate), "-ac", "2", "-i", "pipe:3",
        "-map", "0:v:0", "-map", "1:a:0",
        "-c:v", "libx264", "-preset", o.preset, "-crf", std::to_string(o.crf), "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "192k",
        "-movflags", "+faststart",
        // The file protocol by name: an output called "-x" or "a:b" is still just a file.
        "file:" + o.out,
    };
}

bool openvideo(videoout& v, const videoopts& o, const decodedtrack& track, uint64_t first, uint64_t last,
               std::string& why) {
    int audio = samplefile(track, first, last, why);
    if (audio < 0) return false;
    int frames[2];
    if (::pipe2(frames, O_CLOEXEC) != 0) {
        why = std::string("no pipe to ffmpeg: ") + std::strerror(errno);
        ::close(audio);
        return false;
    }
    std::vector<std::string> args = ffmpegargs(o);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        ::close(audio);
        ::close(frames[0]);
        ::close(frames[1]);
        return false;
    }
    if (pid == 0) {
        // The child: frames on 0, samples on 3; everything else of ours closes on exec.
        if (::dup2(frames[0], 0) < 0 || ::dup2(audio, 3) < 0) _exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(o.ffmpeg.c_str(), argv.data());
        _exit(127);
    }
    ::close(audio);
    ::close(frames[0]);
    v.pid = pid;
    v.fd = frames[1];
    return true;
}

bool writevideo(videoout& v, const uint8_t* rgb, size_t size, std::string& why) {
    if (writeall(v.fd, rgb, size)) return true;
    why = errno == EPIPE ? "ffmpeg stopped reading the frames" : std::string("writing to ffmpeg: ") + std::strerror(errno);
    return false;
}

bool closevideo(videoout& v, std::string& why) {
    if (v.fd >= 0) ::close(v.fd);
    v.fd = -1;
    if (v.pid < 0) return true;
    int ws = 0;
    pid_t got;
    while ((got = ::waitpid(v.pid, &ws, 0)) < 0 && errno == EINTR) {
    }
    v.pid = -1;
    // Without its status nothing says the video was written.
    if (got < 0) {
        why = std::string("waiting for ffmpeg: ") + std::strerror(errno);
        return false;
    }
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return true;
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 127)
        why = "ffmpeg could not be run";
    else if (WIFEXITED(ws))
        why = "ffmpeg failed with status " + std::to_string(WEXITSTATUS(ws));
    else
        why = std::string("ffmpeg ended by signal ") + strsignal(WTERMSIG(ws));
    return false;
}
