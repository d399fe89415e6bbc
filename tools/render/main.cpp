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
#include <filesystem>
#include <string>

#include "app/errortext.h"
#include "platform/sound.h"
#include "tools/render/args.h"
#include "tools/render/offscreen.h"
#include "tools/render/pngout.h"
#include "tools/render/pngqueue.h"
#include "tools/render/progress.h"
#include "tools/render/video.h"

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

// Whether a file can be made at path, leaving nothing behind that was not there.
bool canwrite(const std::string& path, std::string& why) {
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        why = "cannot write " + path + ": it is a folder";
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    if (!existed) {
        // Through a link the probe made the link's target: that goes, the link stays.
        char* made = ::realpath(path.c_str(), nullptr);
        ::unlink(made ? made : path.c_str());
        std::free(made);
    }
    return true;
}

bool makefolder(const std::string& dir, std::string& why) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "cannot make the folder " + dir + (ec ? ": " + ec.message() : "");
        return false;
    }
    std::string probe;
    if (!canwrite(dir + "/.mirewort-render", probe)) {
        why = "cannot write in " + dir + probe.substr(probe.rfind(':'));
        return false;
    }
    return true;
}

// Frame i of count, zero-padded to the widest index (six digits at least), so that names sort in order.
std::string framefile(const std::string& dir, int64_t i, int64_t count) {
    int digits = 6;
    for (int64_t n = 1000000; count - 1 >= n && digits < 19; n *= 10) digits++;
    char name[40];
    std::snprintf(name, sizeof name, "/%0*lld.png", digits, (long long)i);
    return dir + name;
}

bool inrange(fraction t, fraction lo, fraction hi) { return compare(t, lo) >= 0 && compare(t, hi) < 0; }

int run(const options& o) {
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
    if (o.kind == outkind::video) {
        vo.ffmpeg = findprogram("ffmpeg");
        if (vo.ffmpeg.empty()) return failure("no ffmpeg on PATH: --video needs the ffmpeg program");
    }

    // As the presentation starts: the track first, then the window and the set-up.
    decodedtrack track;
    int32_t code = decodetrack("data\\track.mp3", trackrate, track);
    if (code != 0) return failure(std::string("data/track.mp3: ") + errortext(code));

    show sh;
    sh.clock.track = &track;
    if (!openshow(sh, o.width, o.height, why)) return failure(why);
    if (!loadshow(sh)) return 1;  // the loaders and set-up have said why

    // The show runs from its first frame's time to its last frame's; nothing outside exists in a live run.
    const fraction zero{0, 1};
    const fraction end = framestart(sh.s.lastframe);
    const std::string span = "the show runs from 0 to " + showtime(end) + " (frame " + std::to_string(sh.s.lastframe) + ")";
    fraction from, to;
    if (o.kind == outkind::still) {
        from = resolve(o.still);
        if (!inrange(from, zero, end)) return outofbounds("--still " + showtime(from) + " is out of bounds: " + span);
        to = end;
    } else {
        from = o.from.given ? resolve(o.from) : framestart(sh.s.firstframe);
        to = o.to.given ? resolve(o.to) : end;
        if (compare(from, zero) < 0 || compare(to, end) > 0)
            return outofbounds("--from " + showtime(from) + " --to " + showtime(to) + " is out of bounds: " + span);
        if (compare(from, to) >= 0)
            return outofbounds("the range " + showtime(from) + " to " + showtime(to) + " holds no frame");
    }
    if (o.kind == outkind::frames ? !makefolder(o.out, why) : !canwrite(o.out, why)) return failure(why);

    const timeline tl{from, o.rate};
    const int64_t count = o.kind == outkind::still ? 1 : framesuntil(tl, to);

    // The fades a live run at this rate has advanced by now, and the frame just before drawn and thrown
    // away, so this one inherits its GL state (texturing, blending, binding).
    for (int64_t k = framesbefore(tl); k >= 1; k--) {
        if (k == 1)
            drawframe(sh, heardat(tl, -1));
        else
            stepframe(sh, heardat(tl, -k));
    }

    if (o.kind == outkind::still) {
        drawframe(sh, heardat(tl, 0));
        readframe(sh);
        if (!writepng(o.out, sh.rgb.data(), sh.width, sh.height, why)) return failure(why);
        return 0;
    }

    videoout video;
    if (o.kind == outkind::video) {
        vo.out = o.out;
        vo.width = o.width;
        vo.height = o.height;
        vo.rate = o.rate;
        vo.crf = o.crf;
        vo.preset = o.preset;
        // Frame i shows what is heard at its sample: the soundtrack runs from frame 0's to the end's.
        if (!openvideo(video, vo, track, heardat(tl, 0), heardat(tl, count), why)) return failure(why);
    }
    pngqueue pngs;
    if (o.kind == outkind::frames) startpngs(pngs, sh.width, sh.height);
    progress pr;
    startprogress(pr, count, o.rate);
    for (int64_t i = 0; i < count; i++) {
        drawframe(sh, heardat(tl, i));
        readframe(sh);
        bool ok = o.kind == outkind::video ? writevideo(video, sh.rgb.data(), sh.rgb.size(), why)
                                           : queuepng(pngs, framefile(o.out, i, count), sh.rgb, why);
        if (!ok) {
            // ffmpeg's own end says more than the broken pipe it left.
            std::string ended;
            if (!closevideo(video, ended)) why = ended;
            if (pr.terminal) std::fputc('\n', stderr);
            return failure(why);
        }
        showprogress(pr, i + 1);
    }
    if (o.kind == outkind::video ? !closevideo(video, why) : !finishpngs(pngs, why)) return failure(why);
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
    // No display needed: offscreen unless another driver is asked for.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // A dead ffmpeg shows as a failed write, not as our death; its exit status is ours to collect even
    // when the parent ignored SIGCHLD.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
    int status = run(o);
    SDL_Quit();
    return status;
}
