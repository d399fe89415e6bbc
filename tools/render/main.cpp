// mirewort-render: the presentation drawn offscreen from a virtual clock, as a still, PNG frames or a
// video with its soundtrack, frame for frame what a live run at the chosen rate shows.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/errortext.h"
#include "platform/sound.h"
#include "scene/showfacts.h"
#include "render/render.h"
#include "tools/render/args.h"
#include "tools/render/plan.h"
#include "tools/render/stop.h"
#include "tools/render/workers.h"
#include "tools/render/writers.h"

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

// Checks the options, loads the show as the presentation does, resolves the range, plans the jobs and
// hands the export to the writer of its kind.
int run(const options& o, const std::vector<std::string>& args) {
    if (int status = validate(o)) return status;
    // What is missing on this machine is told before any work.
    encoders e;
    if (o.kind == outkind::video && !o.worker) {
        e.ffmpeg = findprogram("ffmpeg");
        if (e.ffmpeg.empty()) return failure("no ffmpeg on PATH: --video needs the ffmpeg program");
        e.ffprobe = findprogram("ffprobe");
        if (e.ffprobe.empty()) return failure("no ffprobe on PATH: --video checks the video ffmpeg made with the ffprobe program");
    }

    // The cores allowed are shared out: among the jobs, and in each among llvmpipe's threads.
    const int32_t cores = allowedcores();
    const bool userthreads = std::getenv("LP_NUM_THREADS") != nullptr;
    if (!o.worker) setenv("LP_NUM_THREADS", std::to_string(cores).c_str(), 0);

    // A zip archive is opened once in each process, before anything is read from it.
    std::string line;
    if (!openproduction("mirewort-render", o.dir, line)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    // A worker loads what its parent has loaded already: the loaders' warnings were told once.
    loadctx production;
    production.root = o.dir;
    if (o.worker) production.report = nullptr;
    // As the presentation starts: the soundtrack first, then the window and the set-up.
    decodedmusic music;
    int32_t code = decodemusic(production, musicfilename, musicrate, music);
    if (code != 0) {
        // A file that is not there is named with its folder and how to give one; a bad one by the decoder.
        if (!o.worker && tellmissing("mirewort-render", o.dir, musicfilename)) return 1;
        return failure(std::string(musicfileshown) + ": " + errortext(code));
    }
    exporter ex;
    ex.clock.music = &music;
    std::string why;
    if (!openexporter(ex, o.width, o.height, o.supersample, why)) return failure(why);
    if (!loadexporter(production, ex)) {
        // The loaders and set-up have said why; a file not there at all gets the line that says what to do.
        if (!o.worker && !tellmissing("mirewort-render", o.dir, meshfilename)) tellmissing("mirewort-render", o.dir, animfilename);
        return 1;
    }
    // What the show is drawn without, said once (the presentation itself stays silent about it).
    if (!o.worker)
        for (const std::string& f : fixedimagefaults(production))
            std::fprintf(stderr, "mirewort-render: %s; drawn without it\n", f.c_str());

    timeline tl;
    int64_t count = 0;
    if (int status = resolverange(o, ex, tl, count)) return status;
    const exportplan plan = planjobs(o, tl, count, cores, userthreads);
    if (o.worker) return runworker(o, ex, plan);
    switch (o.kind) {
    case outkind::still: return writestill(o, ex, plan);
    case outkind::frames: return writeframes(o, ex, plan, args);
    case outkind::video: return writevideo(o, ex, music, plan, e, args);
    case outkind::none: break;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    bool help = false;
    if (!parseargs(argc, argv, o, help)) return 64;
    int status = 0;
    if (help && helporversion("mirewort-render", o.out, usage.c_str(), status)) return status;
    // Before any thread exists: the signals that end the exporter are taken by a thread of its own.
    startstopper(o.worker ? nullptr : "mirewort-render", stopchildren);
    // No display needed: offscreen unless another driver is asked for.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // A dead ffmpeg shows as a failed write, not as our death; its exit status is ours to collect even
    // when the parent ignored SIGCHLD.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
    status = run(o, std::vector<std::string>(argv, argv + argc));
    SDL_Quit();
    return status;
}
