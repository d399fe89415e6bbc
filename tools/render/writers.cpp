/*
 * Carries out a planned export as a still, a set of PNG frames or a video, and also runs the
 * worker's side of a split one. Drawing goes through drawpart, which gives finished pixels to a
 * sink, and the sink decides whether they are kept, queued for PNG encoding, queued for the video
 * or sent down a pipe. With more than one part, the parent draws nothing itself: runworkers starts
 * processes that end up in runworker and report on descriptor 3. Output is opened before drawing
 * and completed only after every frame has succeeded.
 */
#include "tools/render/writers.h"

#include <cerrno>
#include <cstring>

#include "io/outfile.h"
#include "tools/render/frameset.h"
#include "tools/render/pngout.h"
#include "tools/render/pngqueue.h"
#include "tools/render/progress.h"
#include "tools/render/workers.h"

namespace {

int pnglevel(const options& o) { return o.pnglevel >= 0 ? o.pnglevel : defaultpnglevel; }

// The workers for a plan of more than one part.
workplan workersfor(const exportplan& p, const std::vector<std::string>& args) {
    workplan w;
    w.args = args;
    w.parts = p.parts;
    w.framebytes = p.framebytes;
    // Cores are split evenly, rounding down but never below one: 8 cores over 3 parts give 2 each,
    // 2 cores over 3 parts give 1.
    const int32_t share = std::max<int32_t>(p.cores / p.parts.parts, 1);
    w.rasterthreads = p.userthreads ? -1 : share;
    w.pngthreads = share;
    return w;
}

}  // namespace

int writestill(const options& o, exporter& ex, const exportplan& p) {
    std::string why;
    outfile still;
    if (!openout(still, o.out, why)) return failure("cannot write " + why);
    // The sink leaves the pixels where they are, since writepng reads them from ex.rgb afterwards.
    framesink keep = [](int64_t, std::vector<uint8_t>&, std::string&) { return true; };
    if (!drawpart(ex, p.tl, p.parts, keep, why) || !writepng(still, ex.rgb.data(), ex.width, ex.height, pnglevel(o), why))
        return failure(why);
    return 0;
}

int writeframes(const options& o, exporter& ex, const exportplan& p, const std::vector<std::string>& args) {
    std::string why;
    frameset set;
    if (!openframes(set, o.out, o.overwrite, why)) return failure(why);
    progress pr;
    startprogress(pr, p.count, o.rate);
    auto failed = [&](const std::string& reason) {
        breakprogress(pr);
        return failure(reason);
    };
    if (p.parts.parts > 1) {
        workplan w = workersfor(p, args);
        w.frames = set.staging;
        if (!runworkers(w, nullptr, pr, why)) return failed(why);
    } else {
        pngqueue pngs;
        // Half the cores encode, within 1 to 8: 1 core gives 1 thread, 6 give 3, 32 give 8.
        startpngs(pngs, ex.width, ex.height, pnglevel(o), std::clamp(p.cores / 2, 1, 8));
        int64_t done = 0;
        framesink sink = [&](int64_t i, std::vector<uint8_t>& rgb, std::string& w) {
            const bool ok = queuepng(pngs, framefile(set.staging, i, p.count), rgb, w);
            // Counts frames handed to the queue, some of which may still be waiting to be written.
            showprogress(pr, ++done);
            return ok;
        };
        if (!drawpart(ex, p.tl, p.parts, sink, why) || !finishpngs(pngs, why)) return failed(why);
    }
    if (!keepframes(set, p.count, why)) return failed(why);
    endprogress(pr, p.count, o.out.c_str());
    return 0;
}

int writevideo(const options& o, exporter& ex, const decodedmusic& music, const exportplan& p, const encoders& e,
               const std::vector<std::string>& args) {
    std::string why;
    videoout video;
    // One encoder more than there are parts, so a part can begin its next segment while an earlier
    // one is still finishing.
    if (!openvideo(video, o, e, p.count, p.parts.parts + 1, why)) return failure("cannot write " + why);
    progress pr;
    startprogress(pr, p.count, o.rate);
    auto failed = [&](const std::string& reason) {
        breakprogress(pr);
        return failure(reason);
    };
    if (p.parts.parts > 1) {
        if (!runworkers(workersfor(p, args), &video, pr, why)) return failed(why);
    } else {
        videoqueue frames;
        startqueue(frames, video);
        int64_t done = 0;
        framesink sink = [&](int64_t, std::vector<uint8_t>& rgb, std::string& w) {
            const bool ok = queueframe(frames, rgb, w);
            showprogress(pr, ++done);
            return ok;
        };
        bool ok = drawpart(ex, p.tl, p.parts, sink, why);
        // The queue is finished even when drawing failed, as its thread still uses the video; a
        // separate string keeps its reason from replacing the first one.
        std::string late;
        if (!finishqueue(frames, late) && ok) {
            ok = false;
            why = late;
        }
        if (!ok) {
            failvideo(video, why);
            return failed(why);
        }
    }
    // Frame i shows what is heard at its sample: the soundtrack runs from frame 0's to the end's.
    if (!closevideo(video, music, heardat(p.tl, 0), heardat(p.tl, p.count), why)) return failed(why);
    endprogress(pr, p.count, o.out.c_str());
    return 0;
}

int runworker(const options& o, exporter& ex, const exportplan& p) {
    // The part comes from the worker's own command line, not from p.parts.
    const parting part{p.count, o.chunk, o.part, o.parts};
    std::string why;
    if (o.kind == outkind::video) {
        framesink send = [](int64_t, std::vector<uint8_t>& rgb, std::string& w) {
            // Raw pixels with no header: the parent cuts the stream into frames by their size
            // alone.
            if (writeall(3, rgb.data(), rgb.size())) return true;
            w = std::string("sending a frame: ") + std::strerror(errno);
            return false;
        };
        return drawpart(ex, p.tl, part, send, why) ? 0 : failure(why);
    }
    pngqueue pngs;
    // The parent counts each byte arriving on this descriptor as one frame made, so nothing else
    // may be written to it.
    pngs.notify = 3;
    startpngs(pngs, ex.width, ex.height, pnglevel(o), o.pngthreads);
    framesink queue = [&](int64_t i, std::vector<uint8_t>& rgb, std::string& w) {
        return queuepng(pngs, framefile(o.into, i, p.count), rgb, w);
    };
    return drawpart(ex, p.tl, part, queue, why) && finishpngs(pngs, why) ? 0 : failure(why);
}
