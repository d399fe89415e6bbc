#include "tools/render/video.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The samples as 16-bit little-endian stereo in a file that is gone as soon as nobody holds it.
int samplefile(const decodedmusic& music, uint64_t first, uint64_t last, std::string& why) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/mirewort-render-XXXXXX";
    int fd = ::mkostemp(&tmpl[0], O_CLOEXEC);
    if (fd < 0) {
        why = "no temporary file for the soundtrack in " + tmpl.substr(0, tmpl.rfind('/')) + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(tmpl.c_str());
    std::vector<int16_t> chunk;
    const uint64_t step = 65536;
    for (uint64_t at = first; at < last; at += step) {
        uint64_t n = std::min(step, last - at);
        chunk.assign(size_t(n) * 2, 0);
        for (uint64_t i = 0; i < n && at + i < music.frames; i++) {
            chunk[size_t(i) * 2] = music.pcm[size_t(at + i) * 2];
            chunk[size_t(i) * 2 + 1] = music.pcm[size_t(at + i) * 2 + 1];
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

// The container by the output's name, as ffmpeg would guess it: a descriptor has no name to go by.
std::string containerof(const std::string& out) {
    size_t dot = out.rfind('.');
    // A dot in a folder's name is no extension: "v1.mkv/out" gives "", and so mp4.
    std::string ext = dot == std::string::npos || out.find('/', dot) != std::string::npos ? "" : out.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower((unsigned char)c));
    if (ext == "mkv") return "matroska";
    if (ext == "mov") return "mov";
    return "mp4";
}

std::string piecename(int64_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lld.mp4", (long long)k);
    return name;
}

// Segment k's frames: [first, end).
int64_t segmentend(const videoout& v, int64_t k) { return std::min((k + 1) * v.seglen, v.count); }

// A segment's length in seconds, for the join: it puts each piece after the ones before by their
// durations, which the pieces' own headers round to milliseconds.
std::string seconds(int64_t frames, fraction rate) {
    // frames * den / num, to the microsecond ffmpeg reads.
    const long double s = (long double)frames * (long double)rate.den / (long double)rate.num;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6Lf", s);
    return buf;
}

bool startsegment(videoout& v, int64_t k, std::string& why) {
    // Made where a stop's clean-up sees it: never just after that has emptied the folder.
    int fd = -1;
    undisturbed([&] { fd = ::openat(v.piecesfd, piecename(k).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) {
        why = v.file.path + ": " + std::strerror(errno);
        return false;
    }
    v.started[size_t(k)] = true;
    ffmpegrun& r = v.live[k];
    const bool ok = startffmpeg(r, v.e.ffmpeg, segmentargs(*v.o), {-1, fd}, why);
    ::close(fd);
    if (!ok) v.live.erase(k);
    return ok;
}

void removepieces(videoout& v) {
    if (v.piecesfd < 0) return;
    // Never beside a stop's clean-up of the same folder: each would stop at what the other removed.
    undisturbed([&] {
        for (size_t k = 0; k < v.started.size(); k++)
            if (v.started[k]) ::unlinkat(v.piecesfd, piecename(int64_t(k)).c_str(), 0);
        ::unlinkat(v.piecesfd, "list.ffconcat", 0);
        ::close(v.piecesfd);
        v.piecesfd = -1;
        dropprivate(v.pieces);
        v.pieces.clear();
    });
}

}  // namespace

int64_t segmentframes(fraction rate) {
    // Two seconds of frames, rounded up: 30000/1001 gives (60000 + 1000) / 1001 = 60. A rate of
    // 1000/1 is capped at 500, and 1/10 gives 1.
    const int64_t two = (2 * int64_t(rate.num) + rate.den - 1) / rate.den;
    return std::clamp<int64_t>(two, 1, 500);
}

// Raw frames carry no header, so size and rate are told ahead of the input. Every piece gets the
// same settings, which lets joinargs copy the video instead of encoding it again.
std::vector<std::string> segmentargs(const options& o) {
    std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    std::string rate = std::to_string(o.rate.num) + "/" + std::to_string(o.rate.den);
    return {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate", rate, "-i", "pipe:0",
        "-map", "0:v:0", "-c:v", "libx264", "-preset", o.preset, "-crf", std::to_string(o.crf), "-pix_fmt", "yuv420p",
        // Written through the descriptor it inherits, never by a name someone else could change.
        "-f", "mp4", "file:/proc/self/fd/4",
    };
}

std::vector<std::string> joinargs(const options& o, const std::string& list, const std::string& out) {
    return {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "concat", "-safe", "0", "-i", "file:" + list,
        "-f", "s16le", "-ar", std::to_string(musicrate), "-ac", "2", "-i", "pipe:3",
        "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
        "-movflags", "+faststart", "-f", containerof(o.out),
        // The file protocol by name: an output called "-x" or "a:b" is still just a file.
        "file:" + out,
    };
}

videoout::~videoout() { abandonvideo(*this); }

bool openvideo(videoout& v, const options& o, const encoders& e, int64_t count, int32_t encoders, std::string& why) {
    // Only the pointer is kept: o must outlive v.
    v.o = &o;
    v.e = e;
    v.count = count;
    v.seglen = segmentframes(o.rate);
    v.maxlive = size_t(std::max<int32_t>(encoders, 2));
    // Rounded up for a short last segment: 130 frames in segments of 60 make 3.
    v.started.assign(size_t((count + v.seglen - 1) / v.seglen), false);
    if (!reserveout(v.file, o.out, why)) return false;
    // The pieces beside the output (a device or pipe has no folder of ours: the temporary folder then).
    std::string dir = v.file.folder;
    if (dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        dir = t && *t ? t : "/tmp";
    } else {
        // The parent of file.folder: "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
        dir = dir.substr(0, dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        if (dir.empty()) dir = v.file.folder[0] == '/' ? "/" : ".";
    }
    if (!makeprivate(dir, v.pieces, why)) {
        abandonout(v.file);
        return false;
    }
    v.piecesfd = ::open(v.pieces.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (v.piecesfd < 0) {
        why = o.out + ": " + std::strerror(errno);
        dropprivate(v.pieces);
        abandonout(v.file);
        return false;
    }
    return true;
}

// Returning true does not mean the frame is sent: offset tells how far it got, and the caller
// comes back with the same offset until it equals size. A segment's frames must come in order,
// since they go down one pipe.
bool pushvideo(videoout& v, int64_t i, const uint8_t* rgb, size_t size, size_t& offset, std::string& why) {
    const int64_t k = i / v.seglen;
    auto at = v.live.find(k);
    if (at == v.live.end()) {
        if (v.started[size_t(k)]) {
            why = "a frame came for a segment already encoded";
            return false;
        }
        if (v.live.size() >= v.maxlive) return true;  // not yet: the encoders before it hold enough
        if (!startsegment(v, k, why)) return false;
        at = v.live.find(k);
    }
    ffmpegrun& r = at->second;
    while (offset < size) {
        long n = pushffmpeg(r, rgb + offset, size - offset, why);
        if (n < 0) return false;
        if (n == 0) return true;
        offset += size_t(n);
    }
    // The segment's last frame ends the encoder's input, on which ffmpeg finishes the file.
    if (i == segmentend(v, k) - 1) closeffmpeg(r);
    return true;
}

// Encoders still being fed are checked for a stall; those whose input is closed are polled for
// their end and erased once done, which makes room for pushvideo to start another.
bool checkvideo(videoout& v, std::string& why) {
    for (auto it = v.live.begin(); it != v.live.end();) {
        ffmpegrun& r = it->second;
        if (r.fd >= 0) {
            if (ffmpegstalled(r, why)) return false;
            ++it;
            continue;
        }
        const int state = pollffmpeg(r, why);
        if (state < 0) return false;
        it = state > 0 ? v.live.erase(it) : std::next(it);
    }
    return true;
}

void videowaits(const videoout& v, std::vector<pollfd>& fds) {
    for (const auto& [k, r] : v.live)
        if (r.fd >= 0 && r.blocked) fds.push_back({r.fd, POLLOUT, 0});
}

// Blocks until the whole frame is taken. Each round runs checkvideo too, for only that frees a
// place when maxlive encoders are live.
bool writevideo(videoout& v, int64_t i, const uint8_t* rgb, size_t size, std::string& why) {
    size_t offset = 0;
    bool waited = false;
    for (;;) {
        if (!pushvideo(v, i, rgb, size, offset, why)) return false;
        if (!checkvideo(v, why)) return false;
        if (offset == size) return true;
        std::vector<pollfd> fds;
        videowaits(v, fds);
        // An encoder not started waits for one finishing; a full pipe, for its encoder to take more.
        if (fds.empty())
            ::usleep(waited ? 5000 : 500);
        else
            ::poll(fds.data(), fds.size(), 100);
        waited = true;
    }
}

bool closevideo(videoout& v, const decodedmusic& music, uint64_t first, uint64_t last, std::string& why) {
    // Every segment fed and ended well.
    for (size_t k = 0; k < v.started.size(); k++)
        if (!v.started[k]) {
            why = "segment " + std::to_string(k) + " of the video was never encoded";
            abandonvideo(v);
            return false;
        }
    while (!v.live.empty()) {
        if (!checkvideo(v, why)) {
            failvideo(v, why);
            return false;
        }
        if (!v.live.empty()) ::usleep(5000);
    }
    // The list of pieces with each one's length.
    std::string list = "ffconcat version 1.0\n";
    for (size_t k = 0; k < v.started.size(); k++)
        list += "file '" + piecename(int64_t(k)) + "'\nduration " + seconds(segmentend(v, int64_t(k)) - int64_t(k) * v.seglen, v.o->rate) + "\n";
    int lf = -1;
    undisturbed([&] { lf = ::openat(v.piecesfd, "list.ffconcat", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (lf < 0 || !writeall(lf, list.data(), list.size())) {
        why = v.o->out + ": " + std::strerror(errno);
        if (lf >= 0) ::close(lf);
        abandonvideo(v);
        return false;
    }
    ::close(lf);
    const int audio = samplefile(music, first, last, why);
    if (audio < 0) {
        abandonvideo(v);
        return false;
    }
    ffmpegrun join;
    // The pieces are read through the folder's descriptor (5): our folder, even if its name was moved.
    const bool started = startffmpeg(join, v.e.ffmpeg,
                                     joinargs(*v.o, "/proc/self/fd/5/list.ffconcat", v.file.fd >= 0 ? "/proc/self/fd/4" : outname(v.file)),
                                     {audio, v.file.fd, v.piecesfd}, why);
    ::close(audio);
    if (!started || !waitffmpeg(join, why)) {
        abandonvideo(v);
        return false;
    }
    // An exit of 0 is not yet a video: it must hold every frame sent (a device or pipe cannot be read back).
    if (v.file.fd >= 0) {
        const long long held = countframes(v.e.ffprobe, v.file.fd);
        if (held <= 0 || held != v.count) {
            why = held <= 0 ? "ffmpeg ended well but wrote no playable video"
                            : "ffmpeg ended well but its video holds " + std::to_string(held) + " of the " +
                                  std::to_string(v.count) + " frames sent";
            abandonvideo(v);
            return false;
        }
    }
    removepieces(v);
    return commitout(v.file, why);
}

// The encoders are killed first, while they may still write to the pieces. The destructor comes
// here too, also after a commit, when no encoder is live and the pieces are gone.
void abandonvideo(videoout& v) {
    for (auto& [k, r] : v.live) killffmpeg(r);
    v.live.clear();
    removepieces(v);
    abandonout(v.file);
}

void failvideo(videoout& v, std::string& why) {
    for (auto& [k, r] : v.live) failffmpeg(r, why);
    abandonvideo(v);
}

namespace {

void writeframes(videoqueue* q) {
    for (;;) {
        std::vector<uint8_t> f;
        int64_t i = 0;
        {
            std::unique_lock<std::mutex> g(q->lock);
            q->changed.wait(g, [q] { return q->closing || !q->frames.empty(); });
            if (q->frames.empty()) return;
            // The emptied vector stays at the front until the frame is written: it still counts
            // toward the queue's limit, and pop_front below needs it there.
            f = std::move(q->frames.front());
            i = q->next;
        }
        std::string why;
        const bool ok = writevideo(*q->v, i, f.data(), f.size(), why);
        std::lock_guard<std::mutex> g(q->lock);
        q->frames.pop_front();
        q->next++;
        if (!ok) {
            q->error = why;
            // This thread ends here, so waiting frames would never be taken; the error wakes
            // queueframe and makes it refuse more.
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
        // The front entry must stay: the writer pops it when its frame is done.
        closing = true;
        // Frames not yet taken are dropped; the one being written ends with the output's failure.
        if (!frames.empty()) frames.erase(frames.begin() + 1, frames.end());
    }
    changed.notify_all();
    if (writer.joinable()) writer.join();
}

// The writer uses v without a lock, so v must outlive the queue and be left alone until
// finishqueue returns.
void startqueue(videoqueue& q, videoout& v) {
    q.v = &v;
    q.writer = std::thread(writeframes, &q);
}

bool queueframe(videoqueue& q, std::vector<uint8_t>& rgb, std::string& why) {
    std::unique_lock<std::mutex> g(q.lock);
    // Three with the one being written, so two wait behind it at most.
    q.changed.wait(g, [&q] { return q.frames.size() < 3 || !q.error.empty(); });
    if (!q.error.empty()) {
        why = q.error;
        return false;
    }
    q.frames.push_back(std::move(rgb));
    q.changed.notify_all();
    return true;
}

// Lets the writer empty the queue, then reads error without the lock, the thread being joined. The
// video itself is still to be ended by closevideo.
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
