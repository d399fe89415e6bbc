// Posing: what drawscene works out on the processor each frame, key selection and the camera included
// (evalcam, then per object selectkey, one matmul, xformpoint and xformdir per vertex), against copying
// the same vertex bytes, in vertices a second. Each row poses frames one after another as a run plays
// them, early in the tracks or at their end, with the scene in the caches or far beyond them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bigfiles.h"
#include "bench/paired.h"
#include "bench/production.h"
#include "render/render.h"

namespace {

// A whole frame's posing, as drawscene does it.
__attribute__((noinline)) void pose(scene& s, int32_t frame) {
    const matrix V = poseview(s, frame);
    for (int32_t g = 0; s.geomobjlist && g < s.geomobjcount; g++) poseobject(s.geomobjlist[g], frame, V);
}

// Key selection and the camera alone, with the cursors (as drawscene) or scanning from key 0.
__attribute__((noinline)) int32_t select(scene& s, int32_t frame, bool scan) {
    int32_t sum = 0;
    if (s.camlist && s.camcount > 0) {
        cam& c = s.camlist[0];
        if (scan) {
            sum += selectkey(c.poslist, c.poscount, frame) + selectkey(c.targetlist, c.targetcount, frame);
        } else {
            evalcam(c, frame);
        }
    }
    for (int32_t g = 0; g < s.geomobjcount; g++) {
        geomobj& obj = s.geomobjlist[g];
        sum += scan ? selectkey(obj.animkeylist, obj.keycount, frame)
                    : selectkey(obj.animkeylist, obj.keycount, frame, obj.keyat);
    }
    return sum;
}

size_t vertcount(const scene& s) {
    size_t n = 0;
    for (int32_t g = 0; g < s.geomobjcount; g++) n += size_t(s.geomobjlist[g].vertcount);
    return n;
}

// The limit: every object's vertex records copied into a buffer of their own size, touched beforehand.
void copy(const scene& s, uint8_t* to) {
    for (int32_t g = 0; g < s.geomobjcount; g++) {
        const geomobj& obj = s.geomobjlist[g];
        const size_t n = size_t(obj.vertcount) * sizeof(vert);
        std::memcpy(to, obj.vertlist, n);
        to += n;
    }
    benchmark::ClobberMemory();
}

// count frames from first on, one after another, and from first again: a run as it plays, looping.
std::vector<int32_t> playing(int32_t first, int32_t count) {
    std::vector<int32_t> frames;
    for (int32_t f = 0; f < count; f++) frames.push_back(first + f);
    return frames;
}

// repeat: frames posed per timing, so that each lasts a millisecond or more.
void run(benchmark::State& state, scene& s, const std::vector<int32_t>& frames, int repeat, const std::string& what) {
    const size_t verts = vertcount(s);
    std::vector<uint8_t> to(verts * sizeof(vert), 1);
    bench::paired times;
    std::vector<double> cursor, scan;
    size_t next = 0;
    int turn = 0;
    int32_t sink = 0;
    for (auto _ : state) {
        double work = 0, limit = 0;
        auto posing = [&]() {
            work = bench::timed([&]() {
                for (int r = 0; r < repeat; r++) pose(s, frames[(next + size_t(r)) % frames.size()]);
            });
        };
        auto copying = [&]() {
            limit = bench::timed([&]() {
                for (int r = 0; r < repeat; r++) copy(s, to.data());
            });
        };
        bench::alternate(turn, posing, copying);
        // The scan from key 0 costs up to a hundred poses at the end of long tracks: a few samples do.
        for (bool plain : {false, true})
            if (!plain || scan.size() < 3)
                (plain ? scan : cursor).push_back(bench::timed([&]() {
                    for (int r = 0; r < repeat; r++) sink += select(s, frames[(next + size_t(r)) % frames.size()], plain);
                }));
        next += size_t(repeat);
        times.add(work, limit);
        state.SetIterationTime(work);
    }
    benchmark::DoNotOptimize(sink);
    int32_t keys = 0;
    for (int32_t g = 0; g < s.geomobjcount; g++) keys = std::max(keys, s.geomobjlist[g].keycount);
    char span[64];
    std::snprintf(span, sizeof span, ", frames %d to %d", frames.front(), frames.back());
    // Rates of the same vertex count: the ratio of the times, inverted.
    bench::label(state, "pose " + std::to_string(verts) + " vertices of " + what + ", tracks of " + std::to_string(keys) +
                            " keys" + span + ", selection and camera included",
                 "memcpy of their " + std::to_string(verts * sizeof(vert) / 1000) + " kB");
    bench::floor(state, times.limitmedian() / times.workmedian(), 0.5);
    state.counters["select_per_pose"] = bench::median(cursor) / times.workmedian();
    state.counters["scan_per_pose"] = bench::median(scan) / times.workmedian();
    state.SetItemsProcessed(int64_t(state.iterations()) * repeat * int64_t(verts));
}

bench::loaded& production() {
    static bench::loaded p(bench::showdir());
    return p;
}

// The sample production's scene again, each object and the camera bound to 32767 keys, one a frame,
// that hold its first pose with a small move: the scene stays in the caches, the tracks are long.
struct longtracks {
    bench::loaded p{bench::showdir()};
    std::vector<std::unique_ptr<animkey[]>> keys;
    std::vector<camkey> pos, target;
    bool ok = false;
    longtracks() {
        if (!p.ok || p.s.camcount < 1) return;
        for (int32_t g = 0; g < p.s.geomobjcount; g++) {
            geomobj& obj = p.s.geomobjlist[g];
            matrix first;
            if (obj.animkeylist && obj.keycount > 0) first = obj.animkeylist[0].transform; else identity(first);
            keys.emplace_back(new animkey[bench::fullcount]);
            for (int k = 0; k < bench::fullcount; k++) {
                keys.back()[k].frame = int16_t(k);
                keys.back()[k].transform = first;
                keys.back()[k].transform.m[12] += 0.0001f * float(k % 1000);
            }
            obj.animkeylist = keys.back().get();
            obj.keycount = bench::fullcount;
            obj.keyat = keycursor();
        }
        cam& c = p.s.camlist[0];
        const vec3 eye = c.poscount > 0 ? c.poslist[0].point : vset(0, -100, 20);
        const vec3 at = c.targetcount > 0 ? c.targetlist[0].point : vset(0, 0, 0);
        for (int k = 0; k < bench::fullcount; k++) {
            pos.push_back({int16_t(k), vset(eye.x + 0.001f * float(k % 1000), eye.y, eye.z)});
            target.push_back({int16_t(k), at});
        }
        c.poslist = pos.data();
        c.poscount = bench::fullcount;
        c.targetlist = target.data();
        c.targetcount = bench::fullcount;
        c.posat = c.targetat = keycursor();
        ok = true;
    }
};

struct large {
    bench::bigproduction files;
    bool written = files.write();
    bench::loaded p{files.dir};
};

// Early frames from the start; late ones end at the show's last frame.
void Posing_production(benchmark::State& state, bool late) {
    bench::loaded& p = production();
    if (!p.ok) {
        state.SkipWithError("no sample production (build the show target)");
        return;
    }
    const int32_t first = p.s.firstframe < 0 ? 0 : p.s.firstframe;
    run(state, p.s, playing(late ? p.s.lastframe - 63 : first, 64), 200, "the sample production");
}

void Posing_longtracks(benchmark::State& state, bool late) {
    static longtracks t;
    if (!t.ok) {
        state.SkipWithError("no sample production (build the show target)");
        return;
    }
    run(state, t.p.s, playing(late ? bench::fullcount - 64 : 0, 64), 200, "the sample production");
}

void Posing_large(benchmark::State& state, bool late) {
    static large l;
    if (!l.written || !l.p.ok) {
        state.SkipWithError("cannot write or load the generated production");
        return;
    }
    run(state, l.p.s, playing(late ? l.p.s.lastframe - 63 : 0, 64), 4, "the generated 101 MB mesh");
}

BENCHMARK_CAPTURE(Posing_production, first, false)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Posing_production, last, true)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Posing_longtracks, first, false)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Posing_longtracks, last, true)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Posing_large, first, false)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Posing_large, last, true)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
