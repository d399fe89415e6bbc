// Loading: loadmesh and loadanim on large generated files against reading the same bytes into memory.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "anim/anim.h"
#include "bench/bigfiles.h"
#include "bench/paired.h"
#include "fuzz/fixtures.h"
#include "scene/mesh.h"
#include "scene/texpool.h"

namespace {

// Fresh: every array of 128 KiB or more in memory of its own, first touched by the load, as in a program
// that loads once (left to itself, the allocator would keep what a released scene held and hand it back
// warm to the next iteration). Warm: everything from the heap, kept between iterations, for the rows that
// measure the loader in the caches.
void memory(bool fresh) {
    mallopt(M_MMAP_THRESHOLD, fresh ? 128 * 1024 : 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, fresh ? 128 * 1024 : 1024 * 1024 * 1024);
}

bench::bigproduction& production() {
    static bench::bigproduction p;
    static bool written = p.write();
    if (!written) std::fprintf(stderr, "load_bench: cannot write the generated files\n");
    return p;
}

// The limit: the file's bytes into fresh memory, straight from the page cache.
size_t readall(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    struct stat st;
    size_t got = 0;
    if (::fstat(fd, &st) == 0) {
        const size_t size = size_t(st.st_size);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        while (got < size) {
            ssize_t n = ::read(fd, bytes.get() + got, size - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        benchmark::DoNotOptimize(bytes.get());
    }
    ::close(fd);
    return got;
}

size_t scenebytes(const scene& s) {
    size_t n = 0;
    for (int32_t i = 0; i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        n += size_t(g.vertcount) * sizeof(vert) + size_t(g.facecount) * sizeof(face) +
             size_t(g.tvertcount) * sizeof(tvert) + size_t(g.edgecount) * sizeof(edge);
    }
    return n;
}

size_t animbytes(const anim& a) {
    size_t n = 0;
    for (int32_t i = 0; i < a.trackcount; i++) n += size_t(a.tracks[i].keycount) * sizeof(animkey);
    for (int32_t i = 0; i < a.camcount; i++)
        n += size_t(a.camlist[i].fovcount) * sizeof(float) +
             size_t(a.camlist[i].poscount + a.camlist[i].targetcount) * sizeof(camkey);
    return n;
}

// Besides the ratio: the bytes of the loaded records against the file's, all of it fresh memory that
// the loader touches for the first time on top of the read's.
void report(benchmark::State& state, const bench::paired& times, size_t filebytes, size_t recordbytes) {
    bench::ceiling(state, times.workmedian() / times.limitmedian(), 1.5);
    state.counters["records_per_file_byte"] = double(recordbytes) / double(filebytes);
}

std::string megabytes(size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1e6);
    return text;
}

// A scene loaded from a mesh file, timed; the scene and pool go after the clock stops: loading, not
// releasing, is measured.
double loadmeshonce(const std::string& path, bool& ok, size_t& records) {
    auto s = std::make_unique<scene>();
    auto pool = std::make_unique<texpool>();
    s->pool = pool.get();
    double t = bench::timed([&]() { ok = loadmesh({}, *s, path.c_str()) == mesh_loaded && ok; });
    records = scenebytes(*s);
    return t;
}

// The objects whose names the animation's tracks go by.
std::unique_ptr<geomobj[]> trackobjects(int count) {
    std::unique_ptr<geomobj[]> objs(new geomobj[size_t(count)]);
    for (int i = 0; i < count; i++) {
        std::string name = bench::objectname(i);
        objs[i].name = new char[name.size() + 1];
        std::memcpy(objs[i].name, name.c_str(), name.size() + 1);
    }
    return objs;
}

double loadanimonce(const std::string& path, geomobj* objs, int count, bool& ok, size_t& records) {
    auto a = std::make_unique<anim>();
    initanim({}, *a, objs, count);
    double t = bench::timed([&]() { ok = loadanim({}, *a, path.c_str()) == anim_loaded && ok; });
    records = animbytes(*a);
    return t;
}

// Each iteration times a load and the read of the same file, alternating which goes first.
template <typename L>
bench::paired againstread(benchmark::State& state, const std::string& file, L load) {
    bench::paired times;
    int i = 0;
    for (auto _ : state) {
        double work = 0, limit = 0;
        bench::alternate(i, [&]() { work = load(); }, [&]() { limit = bench::timed([&]() { readall(file); }); });
        times.add(work, limit);
        state.SetIterationTime(work);
    }
    return times;
}

void Loading_loadmesh(benchmark::State& state) {
    memory(true);
    bench::bigproduction& p = production();
    readall(p.mesh);  // into the page cache
    size_t records = 0;
    bool ok = true;
    const bench::paired times = againstread(state, p.mesh, [&]() { return loadmeshonce(p.mesh, ok, records); });
    if (!ok) state.SkipWithError("loadmesh failed");
    bench::label(state, "loadmesh, " + megabytes(p.meshbytes) + " (35 objects at the count limits)",
                 "read the bytes into memory");
    report(state, times, p.meshbytes, records);
}
BENCHMARK(Loading_loadmesh)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

void Loading_loadanim(benchmark::State& state) {
    memory(true);
    bench::bigproduction& p = production();
    readall(p.anim);
    std::unique_ptr<geomobj[]> objs = trackobjects(bench::bigobjects);
    size_t records = 0;
    bool ok = true;
    const bench::paired times = againstread(state, p.anim, [&]() { return loadanimonce(p.anim, objs.get(), bench::bigobjects, ok, records); });
    if (!ok) state.SkipWithError("loadanim failed");
    bench::label(state, "loadanim, " + megabytes(p.animbytes) + " (35 tracks and a camera at the count limits)",
                 "read the bytes into memory");
    report(state, times, p.animbytes, records);
}
BENCHMARK(Loading_loadanim)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// A mesh of 64 MiB whose first object's name has no zero byte: refused once the file has been read to
// its end, which costs as a read of it does however far the name runs.
struct namelessmesh {
    bench::bigproduction p;  // its folder; the mesh written over
    bool ok = false;
    namelessmesh() {
        if (!p.write(1, 1)) return;
        wmesh m;
        m.materials.resize(1);
        m.objects = {fixture::triangle("nameless", 0, false)};
        std::vector<uint8_t> bytes = writemesh(m);
        const std::string name = "nameless";
        bytes.resize(size_t(std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) - bytes.begin()));
        bytes.resize(size_t(64) << 20, 'a');
        p.meshbytes = bytes.size();
        ok = writefile(p.mesh, bytes);
    }
};

void Loading_namelessmesh(benchmark::State& state) {
    memory(true);
    static namelessmesh f;
    if (!f.ok) return state.SkipWithError("cannot write the nameless mesh");
    readall(f.p.mesh);
    size_t records = 0;
    bool refused = true;
    const bench::paired times = againstread(state, f.p.mesh, [&]() {
        bool loaded = true;
        const double t = loadmeshonce(f.p.mesh, loaded, records);
        refused = refused && !loaded;
        return t;
    });
    if (!refused) state.SkipWithError("the nameless mesh loaded");
    bench::label(state, "loadmesh refusing a mesh of 64 MiB, its first name without a zero byte", "read the bytes into memory");
    bench::ceiling(state, times.workmedian() / times.limitmedian(), 2.0);
}
BENCHMARK(Loading_namelessmesh)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// Smaller files, in the page cache and the processor's caches, records in warm memory: the rate of the
// loader itself, in GB of file bytes a second. The read of the same bytes is timed beside it for scale.
struct smallfile {
    const char* name;
    int objects, count;  // objects (tracks) with count entries in every list
};
const smallfile meshsizes[] = {{"1 MB", 1, 11360}, {"10 MB", 4, 28400}};
const smallfile animsizes[] = {{"1 MB", 1, 12200}, {"10 MB", 7, 26500}};

bench::bigproduction& smallproduction(const smallfile& f) {
    static bench::bigproduction files[4];
    static bool written[4] = {};
    const bool mesh = &f >= meshsizes && &f < meshsizes + 2;
    const int k = mesh ? int(&f - meshsizes) : 2 + int(&f - animsizes);
    if (!written[k] && !(written[k] = files[k].write(f.objects, f.count)))
        std::fprintf(stderr, "load_bench: cannot write the generated files\n");
    return files[k];
}

void rate(benchmark::State& state, const bench::paired& times, size_t filebytes, size_t recordbytes) {
    bench::floor(state, double(filebytes) / times.workmedian() / 1e9, 1.0);
    state.counters["read_GB_per_s"] = double(filebytes) / times.limitmedian() / 1e9;
    state.counters["records_per_file_byte"] = double(recordbytes) / double(filebytes);
}

void Loading_parsemesh(benchmark::State& state) {
    memory(false);
    const smallfile& f = meshsizes[state.range(0)];
    bench::bigproduction& p = smallproduction(f);
    readall(p.mesh);
    size_t records = 0;
    bool ok = true;
    const bench::paired times = againstread(state, p.mesh, [&]() { return loadmeshonce(p.mesh, ok, records); });
    if (!ok) state.SkipWithError("loadmesh failed");
    bench::label(state, "loadmesh, " + megabytes(p.meshbytes) + " in cache, GB of file a second",
                 "a rate of 1 GB a second (read_GB_per_s: the read of the same bytes)");
    rate(state, times, p.meshbytes, records);
}
BENCHMARK(Loading_parsemesh)->Arg(0)->Iterations(201)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Loading_parsemesh)->Arg(1)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

void Loading_parseanim(benchmark::State& state) {
    memory(false);
    const smallfile& f = animsizes[state.range(0)];
    bench::bigproduction& p = smallproduction(f);
    readall(p.anim);
    std::unique_ptr<geomobj[]> objs = trackobjects(f.objects);
    size_t records = 0;
    bool ok = true;
    const bench::paired times = againstread(state, p.anim, [&]() { return loadanimonce(p.anim, objs.get(), f.objects, ok, records); });
    if (!ok) state.SkipWithError("loadanim failed");
    bench::label(state, "loadanim, " + megabytes(p.animbytes) + " in cache, GB of file a second",
                 "a rate of 1 GB a second (read_GB_per_s: the read of the same bytes)");
    rate(state, times, p.animbytes, records);
}
BENCHMARK(Loading_parseanim)->Arg(0)->Iterations(201)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Loading_parseanim)->Arg(1)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
