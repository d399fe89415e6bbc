// Frame: a whole frame of the sample production on the headless GL context, drawn by the presentation's
// per-face path and by the exporter's arrays, each against one batched submission of the same triangles.
#include <GL/gl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/view.h"
#include "bench/paired.h"
#include "bench/production.h"
#include "platform/window.h"
#include "render/fastdraw.h"
#include "render/profile.h"
#include "render/render.h"
#include "scene/showfacts.h"
#include "tools/writer/mp3.h"

namespace {

// The stream position at a play time, from the MPEG frames of the soundtrack: the offset of the frame that
// holds the sample being heard (the first frame is the Info frame, which holds none).
struct mp3clock : musicclock {
    std::vector<mp3frame> frames;
    int32_t ms = 0;
    int32_t playtime() override { return ms; }
    int32_t position() override {
        if (frames.size() < 2) return 0;
        const size_t k = 1 + size_t(double(ms) * frames[1].samplerate / 1000.0) / size_t(frames[1].samples);
        return int32_t(frames[k < frames.size() ? k : frames.size() - 1].offset);
    }
};

// One frame drawn one way and timed: the scene, then the overlays as the fades stand (copied, so every
// way of a frame draws the same fades).
template <typename F> double timedframe(const overlays& fades, mp3clock& clock, F&& draw) {
    overlays same = fades;
    return bench::timed([&]() {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw();
        drawoverlays(same, clock);
        glFinish();
    });
}

std::vector<uint8_t> readfile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

struct onscreen {
    appwindow* window = nullptr;
    scene s;
    texpool pool;
    anim a;
    mp3clock clock;
    std::string renderer;
    bool ok = false;

    // Start-up as the shell does it, without the sound: window, context, set-up, projection, fixed state.
    onscreen() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        loadctx c;
        c.root = bench::showdir();
        clock.frames = mp3frames(readfile(c.root + "/" + musicfileshown));
        window = makewindow("mirewort", picturewidth, pictureheight);
        if (!window || !makecontext(window)) return;
        SDL_GL_SetSwapInterval(0);
        const char* box = nullptr;
        if (setupscene(c, s, pool, a, &box) == setup_failed) return;
        setview();
        const GLubyte* r = glGetString(GL_RENDERER);
        renderer = r ? reinterpret_cast<const char*>(r) : "?";
        ok = true;
    }
};

// Each iteration draws one frame of the run three ways, in an order that turns from one iteration to the
// next: the presentation's per-face path, the exporter's arrays, and the limit, the exporter's corners
// and runs for the frame built beforehand and sent again from memory. All three clear, draw the same
// overlays and wait for the rasteriser. fast: the row's work is the arrays, not the per-face path.
void frames(benchmark::State& state, bool fast) {
    static onscreen w;
    if (!w.ok) {
        state.SkipWithError("no sample production or no GL context");
        return;
    }
    std::vector<int32_t> frames;
    for (int32_t f = w.s.firstframe < 0 ? 0 : w.s.firstframe; f < w.s.lastframe; f += 16) frames.push_back(f);
    overlays fades;
    fastframe built;
    std::vector<double> perface, arrays, limit;
    size_t next = 0;
    for (auto _ : state) {
        const int32_t frame = frames[next % frames.size()];
        w.clock.ms = int32_t(int64_t(frame) * 1000 / animrate);
        buildfast(w.s, frame, currentfaststate(), built);
        // The fades advance once a frame; every way draws them as they stand.
        auto pass = [&](auto&& draw) { return timedframe(fades, w.clock, draw); };
        double t[3];
        const std::function<void()> ways[3] = {
            [&]() { t[0] = pass([&]() { drawscene(w.s, frame); }); },
            [&]() { t[1] = pass([&]() { drawscenefast(w.s, frame); }); },
            [&]() { t[2] = pass([&]() { submitfast(built); }); },
        };
        for (int i = 0; i < 3; i++) ways[(next + size_t(i)) % 3]();
        stepoverlays(fades, w.clock);
        perface.push_back(t[0]);
        arrays.push_back(t[1]);
        limit.push_back(t[2]);
        next++;
        state.SetIterationTime(fast ? t[1] : t[0]);
    }
    size_t triangles = 0;
    for (int32_t g = 0; g < w.s.geomobjcount; g++) triangles += size_t(w.s.geomobjlist[g].facecount);
    std::vector<double> ratio, speedup;
    for (size_t i = 0; i < limit.size(); i++) {
        ratio.push_back((fast ? arrays[i] : perface[i]) / limit[i]);
        speedup.push_back(perface[i] / arrays[i]);
    }
    bench::label(state,
                 std::string(fast ? "drawscenefast" : "drawscene") + " + drawoverlays, " + std::to_string(triangles) +
                     " triangles, " + w.renderer,
                 "the same triangles already in eye space, one glDrawRangeElements per run of equal state, same overlays");
    bench::ceiling(state, bench::median(ratio), 1.1);
    state.counters["perface_per_arrays"] = bench::median(speedup);
    state.counters["perface_fps"] = 1 / bench::median(perface);
    state.counters["arrays_fps"] = 1 / bench::median(arrays);
    state.counters["limit_fps"] = 1 / bench::median(limit);
}

// A profile production's frame against the Parts' drawing of the same triangles: the sample drawn as
// authored (its materials' images and colours, its lens, one path for every program) and drawn per face,
// in turns, each with the same overlays.
void Frame_profile(benchmark::State& state) {
    static onscreen w;
    if (!w.ok) {
        state.SkipWithError("no sample production or no GL context");
        return;
    }
    std::vector<int32_t> frames;
    for (int32_t f = w.s.firstframe < 0 ? 0 : w.s.firstframe; f < w.s.lastframe; f += 16) frames.push_back(f);
    overlays fades;
    std::vector<double> original, authored;
    size_t next = 0;
    for (auto _ : state) {
        const int32_t frame = frames[next % frames.size()];
        w.clock.ms = int32_t(int64_t(frame) * 1000 / animrate);
        auto pass = [&](auto&& draw) { return timedframe(fades, w.clock, draw); };
        double t[2];
        const std::function<void()> ways[2] = {
            [&]() { t[0] = pass([&]() { drawscene(w.s, frame); }); },
            [&]() { t[1] = pass([&]() { drawprofile(w.s, frame); }); },
        };
        for (int i = 0; i < 2; i++) ways[(next + size_t(i)) % 2]();
        stepoverlays(fades, w.clock);
        original.push_back(t[0]);
        authored.push_back(t[1]);
        next++;
        state.SetIterationTime(t[1]);
    }
    size_t triangles = 0;
    for (int32_t g = 0; g < w.s.geomobjcount; g++) triangles += size_t(w.s.geomobjlist[g].facecount);
    std::vector<double> ratio;
    for (size_t i = 0; i < original.size(); i++) ratio.push_back(authored[i] / original[i]);
    bench::label(state, "drawprofile + drawoverlays, the sample's " + std::to_string(triangles) + " triangles as authored, " + w.renderer,
                 "drawscene + drawoverlays, the same triangles per face as the Parts draw them");
    bench::ceiling(state, bench::median(ratio), 1.1);
    state.counters["original_fps"] = 1 / bench::median(original);
    state.counters["profile_fps"] = 1 / bench::median(authored);
}

void Frame_production(benchmark::State& state) { frames(state, false); }
void Frame_fast(benchmark::State& state) { frames(state, true); }
BENCHMARK(Frame_production)->Iterations(148)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_fast)->Iterations(148)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_profile)->Iterations(148)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
