/*
 * Turns checked options into a plan of work, in three steps. validate looks at the options alone,
 * before anything is opened; resolverange needs the loaded production in ex, because the show's
 * end comes from its last frame number; planjobs then takes the resulting timeline and frame count
 * and splits the frames into chunks for drawpart. The first two return 0 to go on, or an exit
 * status once the failure is told.
 */
#include "tools/render/plan.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/cmdline.h"

#include "tools/render/video.h"

namespace {

// Half-open: lo is inside and hi is not, so the show's end is no valid time for a still.
bool inrange(fraction t, fraction lo, fraction hi) { return compare(t, lo) >= 0 && compare(t, hi) < 0; }

std::string framename(int32_t f) { return "f" + std::to_string(f); }

// A time as the user gave it: an animation frame by its number and the time it starts.
std::string given(const timearg& t) {
    return t.isframe ? framename(t.frame) + " (" + showtime(resolve(t)) + ")" : showtime(resolve(t));
}

}  // namespace

int validate(const options& o) {
    const int32_t maxside = 8192;
    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    if (o.width < 2 || o.height < 2 || o.width > maxside || o.height > maxside)
        return badusage("--size " + size + " is out of bounds: each side from 2 to " + std::to_string(maxside));
    // segmentargs encodes as yuv420p, which halves the colour planes both ways, so odd sides do
    // not fit.
    if (o.kind == outkind::video && (o.width % 2 || o.height % 2))
        return badusage("--size " + size + ": a video needs an even width and height");
    if (o.supersample > 1 && (o.width * o.supersample > maxside || o.height * o.supersample > maxside))
        return badusage("--supersample " + std::to_string(o.supersample) + " at --size " + size + " draws " +
                        std::to_string(o.width * o.supersample) + "x" + std::to_string(o.height * o.supersample) +
                        ": each side up to " + std::to_string(maxside));
    std::string why;
    if (!o.worker && o.kind != outkind::frames && !mayreplace(o.out, o.overwrite, false, why)) return failure(why);
    return 0;
}

int resolverange(const options& o, const exporter& ex, timeline& tl, int64_t& count) {
    // The show runs from its first frame's time to its last frame's; nothing outside exists in a live run.
    const fraction zero{0, 1};
    // lastframe is exclusive: the show stops when it would appear, and the last frame drawn is the
    // one before.
    const fraction end = framestart(ex.s.lastframe);
    if (compare(end, zero) <= 0)
        return failure("the show has nothing to draw: its animation ends at frame " + std::to_string(ex.s.lastframe));
    const int32_t lastdrawn = ex.s.lastframe - 1;
    const std::string span = "the show runs from 0 up to " + showtime(end) + ", its last frame " + framename(lastdrawn) +
                             " from " + showtime(framestart(lastdrawn));
    // A time past the end is the last frame, said once (a worker's parent has said it).
    auto clamp = [&](const char* option, const std::string& text, fraction& t, fraction last) {
        std::string line;
        if (!pastend("mirewort-render", std::string(option) + " " + text, t, ex.s.lastframe, line)) return;
        if (!o.worker) std::fprintf(stderr, "%s\n", line.c_str());
        t = last;
    };
    if (o.kind == outkind::still) {
        fraction at = resolve(o.still);
        // Clamped to the start of the last drawn frame, not to end, which inrange would refuse.
        clamp("--still", o.stilltext, at, framestart(lastdrawn));
        if (!inrange(at, zero, end)) return outofbounds("--still " + given(o.still) + " is out of bounds: " + span);
        // Frame 0 falls exactly on the asked time; the rate still matters, as drawpart steps the
        // fades through the frames before it.
        tl = {at, o.rate};
        count = 1;
        return 0;
    }
    fraction from = o.from.given ? resolve(o.from) : framestart(ex.s.firstframe);
    fraction to = o.to.given ? resolve(o.to) : end;
    if (o.from.given) clamp("--from", o.fromtext, from, framestart(lastdrawn));
    // A --to equal to end is already right, being exclusive, so it passes without a message.
    if (o.to.given && compare(to, end) > 0) clamp("--to", o.totext, to, end);
    if (compare(from, zero) < 0 || compare(to, end) > 0)
        return outofbounds("--from " + (o.from.given ? given(o.from) : showtime(from)) + " --to " +
                           (o.to.given ? given(o.to) : showtime(to)) + " is out of bounds: " + span);
    if (compare(from, to) >= 0) return outofbounds("the range " + showtime(from) + " to " + showtime(to) + " holds no frame");
    tl = {from, o.rate};
    // Rounded up: 1 s to 2.01 s at 25 a second is 25.25, so 26 frames.
    count = framesuntil(tl, to);
    return 0;
}

exportplan planjobs(const options& o, const timeline& tl, int64_t count, int32_t cores, bool userthreads) {
    exportplan p;
    p.tl = tl;
    p.count = count;
    p.cores = cores;
    p.userthreads = userthreads;
    p.framebytes = size_t(o.width) * size_t(o.height) * 3;
    const int64_t minframes = 48;
    // PNG frames: one piece a job. Video: whole segments, each job's going to an encoder of its own.
    const int64_t seglen = segmentframes(o.rate);
    const int64_t pieces = o.kind == outkind::video ? (count + seglen - 1) / seglen : count;
    // A given --jobs overrides both the cores and the 48-frame minimum, but not the number of
    // pieces. By default 100 frames on 8 cores give 100 / 48 = 2 jobs.
    const int64_t jobs =
        o.kind == outkind::still
            ? 1
            : std::min<int64_t>(o.jobs ? o.jobs : std::min<int64_t>(cores, std::max<int64_t>(count / minframes, 1)), pieces);
    p.parts = {count, count, 0, 1};
    // Video chunks must be whole segments, dealt out in turn; PNG chunks are rounded up so that
    // each part has at most one. 1000 frames over 8 jobs make chunks of 125; 5 over 4 make 2, 2, 1
    // and an empty part.
    if (jobs > 1) p.parts = {count, o.kind == outkind::video ? seglen : (count + jobs - 1) / jobs, 0, int32_t(jobs)};
    return p;
}
