// mirewort-render: the presentation drawn offscreen from a virtual clock, as a still, PNG frames or a
// video with its soundtrack, frame for frame what a live run at the chosen rate shows.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>

#include "app/errortext.h"
#include "platform/sound.h"
#include "io/outfile.h"
#include "tools/render/args.h"
#include "tools/render/offscreen.h"
#include "tools/render/pngout.h"
#include "tools/render/pngqueue.h"
#include "tools/render/part.h"
#include "tools/render/progress.h"
#include "tools/render/stop.h"
#include "tools/render/video.h"
#include "tools/render/workers.h"

// ThreadSanitizer build: Mesa's llvmpipe is not built with it, and the fences its threads share with the
// drawing thread show as races of its own; what is ours (PNG workers, the stopper) stays checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:swrast_dri.so\n"
           "race:libgallium\n"
           "race:libLLVM\n";
}
#endif

namespace {

int failure(const std::string& why) {
    std::fprintf(stderr, "mirewort-render: %s\n", why.c_str());
    return 1;
}

// A time or range the show does not have: a bad use, told without the whole usage.
int outofbounds(const std::string& why) {
    std::fprintf(stderr, "mirewort-render: %s\n", why.c_str());
    return 64;
}

bool isframefile(const std::string& name) {
    return name.size() >= 10 && name.compare(name.size() - 4, 4, ".png") == 0 &&
           name.find_first_not_of("0123456789") == name.size() - 4;
}

// Digits in a frame file's number: the widest index, six at least, so that names sort in order.
int framedigits(int64_t count) {
    int digits = 6;
    for (int64_t n = 1000000; count - 1 >= n && digits < 19; n *= 10) digits++;
    return digits;
}

// Frame i of count.
std::string framefile(const std::string& dir, int64_t i, int64_t count) {
    char name[40];
    std::snprintf(name, sizeof name, "/%0*lld.png", framedigits(count), (long long)i);
    return dir + name;
}

// The frames folder: its parent must exist; the folder itself is made when missing. One that already
// holds frame files is refused unless they may be replaced. The frames are made in a private folder
// inside it and moved out only once all are whole (keepframes), so a failed run leaves the old set.
bool preparefolder(const std::string& dir, bool overwrite, bool& made, std::string& staging, std::string& why) {
    made = false;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            why = "cannot write frames into " + dir + ": it is a file, not a folder";
            return false;
        }
        if (!overwrite) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec))
                if (isframefile(e.path().filename().string())) {
                    why = dir + " already holds frame files (" + e.path().filename().string() +
                          "); give --overwrite to replace them, or another folder";
                    return false;
                }
        }
    } else {
        std::string parent = dir;
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "cannot make the folder " + dir + ": no such folder '" + parent + "'";
            return false;
        }
        if (::mkdir(dir.c_str(), 0777) != 0) {
            why = "cannot make the folder " + dir + ": " + std::strerror(errno);
            return false;
        }
        made = true;
    }
    if (!makeprivate(dir, staging, why)) {
        why = "cannot write in " + dir + why.substr(why.rfind(':'));
        if (made) ::rmdir(dir.c_str());
        made = false;
        return false;
    }
    return true;
}

// The finished set moved out of the private folder, then the old frame files it did not replace removed:
// the folder holds exactly the new set, and nothing else in it is touched. A signal waits for the end.
bool keepframes(const std::string& dir, const std::string& staging, int64_t count, std::string& why) {
    bool ok = true;
    undisturbed([&] {
        for (int64_t i = 0; i < count && ok; i++) {
            const std::string from = framefile(staging, i, count), to = framefile(dir, i, count);
            if (::rename(from.c_str(), to.c_str()) != 0) {
                why = "cannot move the frames into " + dir + ": " + std::strerror(errno);
                ok = false;
            }
        }
        if (!ok) return;
        const size_t width = size_t(framedigits(count));
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            const std::string n = e.path().filename().string();
            if (!isframefile(n) || e.is_directory()) continue;
            const bool ours = n.size() == width + 4 && std::strtoll(n.c_str(), nullptr, 10) < count;
            if (!ours) ::unlink(e.path().c_str());
        }
    });
    dropprivate(staging);
    return ok;
}

bool inrange(fraction t, fraction lo, fraction hi) { return compare(t, lo) >= 0 && compare(t, hi) < 0; }

std::string framename(int32_t f) { return "f" + std::to_string(f); }

// A time as the user gave it: an animation frame by its number and the time it starts.
std::string given(const timearg& t) {
    return t.isframe ? framename(t.frame) + " (" + showtime(resolve(t)) + ")" : showtime(resolve(t));
}

// A worker's side: its part of the range, sent on descriptor 3.
int runworker(const options& o, show& sh, const timeline& tl, int64_t count) {
    parting p{count, o.chunk, o.part, o.parts};
    std::string why;
    const int level = o.pnglevel >= 0 ? o.pnglevel : defaultpnglevel;
    if (o.kind == outkind::video) {
        framesink send = [](int64_t, std::vector<uint8_t>& rgb, std::string& w) {
            if (writeall(3, rgb.data(), rgb.size())) return true;
            w = std::string("sending a frame: ") + std::strerror(errno);
            return false;
        };
        if (!drawpart(sh, tl, p, send, why)) return failure(why);
        return 0;
    }
    pngqueue pngs;
    pngs.notify = 3;
    startpngs(pngs, sh.width, sh.height, level, o.pngthreads);
    framesink queue = [&](int64_t i, std::vector<uint8_t>& rgb, std::string& w) {
        return queuepng(pngs, framefile(o.into, i, count), rgb, w);
    };
    if (!drawpart(sh, tl, p, queue, why) || !finishpngs(pngs, why)) return failure(why);
    return 0;
}

int run(const options& o, int argc, char** argv) {
    // The size, before anything is opened.
    const int32_t maxside = 8192;
    if (o.width < 2 || o.height < 2 || o.width > maxside || o.height > maxside)
        return badusage("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                        " is out of bounds: each side from 2 to " + std::to_string(maxside));
    if (o.kind == outkind::video && (o.width % 2 || o.height % 2))
        return badusage("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                        ": a video needs an even width and height");

    // What is missing on this machine is told before any work; what cannot be written, before drawing.
    videoopts vo;
    std::string why;
    if (o.kind == outkind::video && !o.worker) {
        vo.ffmpeg = findprogram("ffmpeg");
        if (vo.ffmpeg.empty()) return failure("no ffmpeg on PATH: --video needs the ffmpeg program");
        vo.ffprobe = findprogram("ffprobe");
        if (vo.ffprobe.empty())
            return failure("no ffprobe on PATH: --video checks the video ffmpeg made with the ffprobe program");
    }

    // The cores allowed are shared out: among the jobs, and in each among llvmpipe's threads.
    const int32_t cores = allowedcores();
    const bool userthreads = std::getenv("LP_NUM_THREADS") != nullptr;
    if (!o.worker) setenv("LP_NUM_THREADS", std::to_string(cores).c_str(), 0);

    // A worker loads what its parent has loaded already: the loaders' warnings were told once.
    loadctx production;
    if (o.worker) production.report = nullptr;
    // As the presentation starts: the track first, then the window and the set-up.
    decodedtrack track;
    int32_t code = decodetrack(production, "data\\track.mp3", trackrate, track);
    if (code != 0) return failure(std::string("data/track.mp3: ") + errortext(code));

    show sh;
    sh.clock.track = &track;
    if (!openshow(sh, o.width, o.height, why)) return failure(why);
    if (!loadshow(production, sh)) return 1;  // the loaders and set-up have said why

    // The show runs from its first frame's time to its last frame's; nothing outside exists in a live run.
    const fraction zero{0, 1};
    const fraction end = framestart(sh.s.lastframe);
    if (compare(end, zero) <= 0)
        return failure("the show has nothing to draw: its animation ends at frame " + std::to_string(sh.s.lastframe));
    const int32_t lastdrawn = sh.s.lastframe - 1;
    const std::string span = "the show runs from 0 up to " + showtime(end) + ", its last frame " + framename(lastdrawn) +
                             " from " + showtime(framestart(lastdrawn));
    fraction from, to;
    if (o.kind == outkind::still) {
        from = resolve(o.still);
        if (!inrange(from, zero, end)) return outofbounds("--still " + given(o.still) + " is out of bounds: " + span);
        to = end;
    } else {
        from = o.from.given ? resolve(o.from) : framestart(sh.s.firstframe);
        to = o.to.given ? resolve(o.to) : end;
        if (compare(from, zero) < 0 || compare(to, end) > 0)
            return outofbounds("--from " + (o.from.given ? given(o.from) : showtime(from)) + " --to " +
                               (o.to.given ? given(o.to) : showtime(to)) + " is out of bounds: " + span);
        if (compare(from, to) >= 0)
            return outofbounds("the range " + showtime(from) + " to " + showtime(to) + " holds no frame");
    }
    const timeline tl{from, o.rate};
    const int64_t count = o.kind == outkind::still ? 1 : framesuntil(tl, to);
    if (o.worker) return runworker(o, sh, tl, count);

    const int level = o.pnglevel >= 0 ? o.pnglevel : defaultpnglevel;
    outfile still;
    bool made = false;
    std::string staging;
    if (o.kind == outkind::still && !openout(still, o.out, why)) return failure("cannot write " + why);
    if (o.kind == outkind::frames && !preparefolder(o.out, o.overwrite, made, staging, why)) return failure(why);
    // A failed export leaves none of its frames and no folder it made.
    struct unmake {
        const std::string& dir;
        bool& made;
        std::string& staging;
        ~unmake() {
            if (!staging.empty()) dropprivate(staging);
            if (made) ::rmdir(dir.c_str());
        }
    } unmade{o.out, made, staging};

    if (o.kind == outkind::still) {
        parting p{1, 1, 0, 1};
        framesink keep = [](int64_t, std::vector<uint8_t>&, std::string&) { return true; };
        if (!drawpart(sh, tl, p, keep, why) || !writepng(still, sh.rgb.data(), sh.width, sh.height, level, why))
            return failure(why);
        return 0;
    }

    // No more jobs than the cores unless asked, and by default none that starts (about half a second of
    // loading and driver set-up) for fewer than 48 frames.
    const size_t framebytes = size_t(o.width) * size_t(o.height) * 3;
    const int64_t minframes = 48;
    int64_t jobs = std::min<int64_t>(o.jobs ? o.jobs : std::min<int64_t>(cores, std::max<int64_t>(count / minframes, 1)), count);
    parting parts{count, count, 0, 1};
    if (jobs > 1) {
        // PNG frames: one piece a job. Video: chunks small enough that the frames waiting for the encoder,
        // at most a chunk a job, fit in half a gigabyte.
        int64_t chunk = (count + jobs - 1) / jobs;
        if (o.kind == outkind::video)
            chunk = std::clamp<int64_t>(int64_t((size_t(512) << 20) / (framebytes * size_t(jobs))), 8, chunk);
        parts = {count, chunk, 0, int32_t(jobs)};
    }

    videoout video;
    if (o.kind == outkind::video) {
        vo.out = o.out;
        vo.width = o.width;
        vo.height = o.height;
        vo.rate = o.rate;
        vo.crf = o.crf;
        vo.preset = o.preset;
        vo.frames = count;
        // Frame i shows what is heard at its sample: the soundtrack runs from frame 0's to the end's.
        if (!openvideo(video, vo, track, heardat(tl, 0), heardat(tl, count), why)) return failure("cannot write " + why);
    }
    progress pr;
    startprogress(pr, count, o.rate);
    auto failed = [&](const std::string& reason) {
        breakprogress(pr);
        return failure(reason);
    };

    if (jobs > 1) {
        workplan w;
        w.args.assign(argv, argv + argc);
        w.parts = parts;
        w.framebytes = framebytes;
        w.rasterthreads = userthreads ? -1 : std::max<int32_t>(cores / int32_t(jobs), 1);
        w.pngthreads = std::max<int32_t>(cores / int32_t(jobs), 1);
        if (o.kind == outkind::frames) w.frames = staging;
        if (!runworkers(w, o.kind == outkind::video ? &video : nullptr, pr, why)) return failed(why);
    } else {
        pngqueue pngs;
        videoqueue frames;
        if (o.kind == outkind::frames) startpngs(pngs, sh.width, sh.height, level, std::clamp(cores / 2, 1, 8));
        if (o.kind == outkind::video) startqueue(frames, video);
        int64_t done = 0;
        framesink sink = [&](int64_t i, std::vector<uint8_t>& rgb, std::string& w) {
            bool ok = o.kind == outkind::video ? queueframe(frames, rgb, w)
                                               : queuepng(pngs, framefile(staging, i, count), rgb, w);
            showprogress(pr, ++done);
            return ok;
        };
        bool ok = drawpart(sh, tl, parts, sink, why);
        std::string late;
        if (o.kind == outkind::video && !finishqueue(frames, late) && ok) {
            ok = false;
            why = late;
        }
        if (!ok) {
            if (o.kind == outkind::video) failvideo(video, why);
            return failed(why);
        }
        if (o.kind == outkind::frames && !finishpngs(pngs, why)) return failed(why);
    }
    if (o.kind == outkind::video && !closevideo(video, why)) return failed(why);
    if (o.kind == outkind::frames) {
        const bool kept = keepframes(o.out, staging, count, why);
        staging.clear();
        if (!kept) return failed(why);
    }
    made = false;
    endprogress(pr, count, o.out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    bool help = false;
    if (!parseargs(argc, argv, o, help)) return 64;
    if (help) {
        std::fputs(usage, stdout);
        return 0;
    }
    // Before any thread exists: the signals that end the exporter are taken by a thread of its own.
    startstopper();
    // No display needed: offscreen unless another driver is asked for.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // A dead ffmpeg shows as a failed write, not as our death; its exit status is ours to collect even
    // when the parent ignored SIGCHLD.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
    int status = run(o, argc, argv);
    SDL_Quit();
    return status;
}
