// Loading: loadmesh and loadanim on large generated files against reading the same bytes into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "anim/anim.h"
#include "bench/bigfiles.h"
#include "bench/paired.h"
#include "scene/mesh.h"
#include "scene/texpool.h"

namespace {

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

void Loading_loadmesh(benchmark::State& state) {
    bench::bigproduction& p = production();
    readall(p.mesh);  // into the page cache
    bench::paired times;
    size_t records = 0;
    bool ok = true;
    int i = 0;
    for (auto _ : state) {
        double work = 0, limit = 0;
        auto load = [&]() {
            // The scene and pool go after the clock stops: loading, not releasing, is measured.
            auto s = std::make_unique<scene>();
            auto pool = std::make_unique<texpool>();
            s->pool = pool.get();
            work = bench::timed([&]() { ok = loadmesh(*s, p.mesh.c_str()) == 0 && ok; });
            records = scenebytes(*s);
        };
        auto read = [&]() { limit = bench::timed([&]() { readall(p.mesh); }); };
        bench::alternate(i, load, read);
        times.add(work, limit);
        state.SetIterationTime(work);
    }
    if (!ok) state.SkipWithError("loadmesh failed");
    bench::label(state, "loadmesh, " + megabytes(p.meshbytes) + " (35 objects at the count limits)",
                 "read the bytes into memory");
    report(state, times, p.meshbytes, records);
}
BENCHMARK(Loading_loadmesh)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

void Loading_loadanim(benchmark::State& state) {
    bench::bigproduction& p = production();
    readall(p.anim);
    // The tracks come from the objects' names alone.
    std::unique_ptr<geomobj[]> objs(new geomobj[bench::bigobjects]);
    for (int i = 0; i < bench::bigobjects; i++) {
        std::string name = bench::objectname(i);
        objs[i].name = new char[name.size() + 1];
        std::memcpy(objs[i].name, name.c_str(), name.size() + 1);
    }
    bench::paired times;
    size_t records = 0;
    bool ok = true;
    int i = 0;
    for (auto _ : state) {
        double work = 0, limit = 0;
        auto load = [&]() {
            auto a = std::make_unique<anim>();
            initanim(*a, objs.get(), bench::bigobjects);
            work = bench::timed([&]() { ok = loadanim(*a, p.anim.c_str()) == 0 && ok; });
            records = animbytes(*a);
        };
        auto read = [&]() { limit = bench::timed([&]() { readall(p.anim); }); };
        bench::alternate(i, load, read);
        times.add(work, limit);
        state.SetIterationTime(work);
    }
    if (!ok) state.SkipWithError("loadanim failed");
    bench::label(state, "loadanim, " + megabytes(p.animbytes) + " (35 tracks and a camera at the count limits)",
                 "read the bytes into memory");
    report(state, times, p.animbytes, records);
}
BENCHMARK(Loading_loadanim)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
