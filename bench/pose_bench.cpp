// Posing: the processor's share of drawscene (one matmul per object, xformpoint and xformdir per vertex)
// against copying the same vertex bytes, in vertices a second.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bigfiles.h"
#include "bench/paired.h"
#include "bench/production.h"

namespace {

// What drawscene works out before it transforms: the camera and, per object, the key in force.
struct framepose {
    matrix V;
    std::vector<int32_t> keys;
};

__attribute__((noinline)) void selectkeys(scene& s, int32_t frame, framepose& out) {
    if (s.camlist && s.camcount > 0) {
        evalcam(s.camlist[0], frame);
        out.V = s.camlist[0].view;
    } else {
        identity(out.V);
    }
    out.keys.resize(size_t(s.geomobjcount));
    for (int32_t g = 0; g < s.geomobjcount; g++)
        out.keys[size_t(g)] = selectkey(s.geomobjlist[g].animkeylist, s.geomobjlist[g].keycount, frame);
}

// The transform of drawscene, call for call: one matmul per object, xformpoint and xformdir per vertex.
__attribute__((noinline)) void pose(scene& s, const framepose& p) {
    for (int32_t g = 0; s.geomobjlist && g < s.geomobjcount; g++) {
        geomobj& obj = s.geomobjlist[g];
        const int32_t k = p.keys[size_t(g)];
        matrix O = (obj.animkeylist && k >= 0) ? matmul(obj.animkeylist[k].transform, p.V) : p.V;
        for (int32_t i = 0; obj.vertlist && i < obj.vertcount; i++) {
            vert& v = obj.vertlist[i];
            v.tpos = xformpoint(v.pos, O);
            v.tnormal = xformdir(v.normal, O);
        }
    }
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

// frames: the frame numbers to pose, in turn; repeat: passes per timing, so each lasts a millisecond
// or more. Besides the ratio, the key selection and camera of the same frames against the transform:
// drawscene does both, the row's figure is the transform.
void run(benchmark::State& state, scene& s, const std::vector<int32_t>& frames, int repeat, const std::string& what) {
    const size_t verts = vertcount(s);
    std::vector<uint8_t> to(verts * sizeof(vert), 1);
    std::vector<framepose> poses(frames.size());
    for (size_t f = 0; f < frames.size(); f++) selectkeys(s, frames[f], poses[f]);
    bench::paired times;
    std::vector<double> selecting;
    size_t next = 0;
    int i = 0;
    for (auto _ : state) {
        double work = 0, limit = 0;
        auto posing = [&]() {
            work = bench::timed([&]() {
                for (int r = 0; r < repeat; r++) pose(s, poses[(next + size_t(r)) % poses.size()]);
            });
        };
        auto copying = [&]() {
            limit = bench::timed([&]() {
                for (int r = 0; r < repeat; r++) copy(s, to.data());
            });
        };
        bench::alternate(i, posing, copying);
        framepose scratch;
        selecting.push_back(bench::timed([&]() {
            for (int r = 0; r < repeat; r++) selectkeys(s, frames[(next + size_t(r)) % frames.size()], scratch);
        }));
        next += size_t(repeat);
        times.add(work, limit);
        state.SetIterationTime(work);
    }
    benchmark::DoNotOptimize(s.geomobjlist);
    // Rates of the same vertex count: the ratio of the times, inverted.
    bench::label(state, "pose " + std::to_string(verts) + " vertices of " + what,
                 "memcpy of their " + std::to_string(verts * sizeof(vert) / 1000) + " kB");
    bench::floor(state, times.limitmedian() / times.workmedian(), 0.5);
    state.counters["keys_per_transform"] = bench::median(selecting) / times.workmedian();
    state.SetItemsProcessed(int64_t(state.iterations()) * repeat * int64_t(verts));
}

void Posing_production(benchmark::State& state) {
    static bench::loaded p(bench::showdir());
    if (!p.ok) {
        state.SkipWithError("no sample production (build the show target)");
        return;
    }
    // Every 8th frame of the run, so key selection and the camera move as they do when it plays.
    std::vector<int32_t> frames;
    for (int32_t f = p.s.firstframe < 0 ? 0 : p.s.firstframe; f < p.s.lastframe; f += 8) frames.push_back(f);
    if (frames.empty()) frames.push_back(0);
    run(state, p.s, frames, 200, "the sample production");
}
BENCHMARK(Posing_production)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

void Posing_large(benchmark::State& state) {
    static bench::bigproduction files;
    static bool written = files.write();
    static bench::loaded p(files.dir);
    if (!written || !p.ok) {
        state.SkipWithError("cannot write or load the generated production");
        return;
    }
    // Early frames: key selection scans from key 0 every frame, and 32767 keys would swamp the vertices.
    std::vector<int32_t> frames;
    for (int32_t f = 0; f < 64; f++) frames.push_back(f);
    run(state, p.s, frames, 4, "the generated 101 MB mesh");
}
BENCHMARK(Posing_large)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
