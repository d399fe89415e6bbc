// mirewort-gltf: an import of a 100 MB .glb against tinygltf's own parse of it, and an export against
// writing the same bytes.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench/bigfiles.h"
#include "bench/paired.h"
#include "io/outfile.h"
#include "io/reader.h"
#include "anim/anim.h"
#include "scene/mesh.h"
#include "tools/gltf/exportglb.h"
#include "tools/gltf/gltfscene.h"
#include "tools/gltf/import.h"

namespace {

// 40 objects at the count limits and as many tracks of 32767 keys: exported, a .glb of about 100 MB.
const int objects = 40;

struct bigscene {
    bench::bigproduction p;
    std::string glb;
    size_t glbbytes = 0;
    bool ok = false;
    bigscene() {
        if (!p.write(objects)) return;
        std::vector<uint8_t> bytes;
        std::vector<std::string> notes;
        std::string why;
        if (!exportbytes(p.dir, bytes, notes, why)) {
            std::fprintf(stderr, "gltf_bench: %s\n", why.c_str());
            return;
        }
        glb = p.dir + "/big.glb";
        glbbytes = bytes.size();
        ok = writefile(glb, bytes);
    }
};

bigscene& generated() {
    static bigscene s;
    return s;
}

std::string megabytes(size_t n) { return std::to_string((n + 500000) / 1000000) + " MB"; }

// Every array from memory of its own, first touched by the work, as in a program run once.
void fresh() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

}  // namespace

// The whole import up to the production's bytes: the file read, parsed and checked, every frame sampled,
// the objects fitted, the mesh and animation files made. The limit: the same read and tinygltf's parse.
static void Gltf_import(benchmark::State& state) {
    fresh();
    bigscene& s = generated();
    if (!s.ok) {
        state.SkipWithError("cannot write the generated scene");
        return;
    }
    bench::paired times;
    int turn = 0;
    size_t made = 0;
    for (auto _ : state) {
        double work = 0, limit = 0;
        bench::alternate(
            turn,
            [&]() {
                work = bench::timed([&]() {
                    gltfscene g;
                    std::string why;
                    importoptions o;
                    importresult r;
                    if (!loadgltf(s.glb, g, why) || !importscene(g, o, r, why)) std::fprintf(stderr, "gltf_bench: %s\n", why.c_str());
                    const std::vector<uint8_t> mesh = writemesh(r.mesh), anim = writeanim(r.anim);
                    made = mesh.size() + anim.size();
                });
            },
            [&]() {
                limit = bench::timed([&]() {
                    reader r;
                    std::string why;
                    tinygltf::Model m;
                    tinygltf::TinyGLTF t;
                    std::string err, warn;
                    if (!wholefile(r, s.glb, s.glb, 0, why) ||
                        !t.LoadBinaryFromMemory(&m, &err, &warn, r.data, unsigned(r.size), ""))
                        std::fprintf(stderr, "gltf_bench: %s%s\n", why.c_str(), err.c_str());
                    benchmark::DoNotOptimize(m.buffers.data());
                });
            });
        times.add(work, limit);
        state.SetIterationTime(work);
    }
    bench::label(state, "mirewort-gltf import of a " + megabytes(s.glbbytes) + " .glb (40 objects at the count limits, 32767 keys each) to " +
                            megabytes(made) + " of production",
                 "reading it and tinygltf's LoadBinaryFromMemory");
    bench::ceiling(state, times.workmedian() / times.limitmedian(), 2.0);
    state.counters["work_ms"] = times.workmedian() * 1e3;
    state.counters["limit_ms"] = times.limitmedian() * 1e3;
}
BENCHMARK(Gltf_import)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole export: the production loaded as the presentation loads it, the model built, the .glb
// serialised and written whole. The limit: writing the same bytes whole, the same way.
static void Gltf_export(benchmark::State& state) {
    fresh();
    bigscene& s = generated();
    if (!s.ok) {
        state.SkipWithError("cannot write the generated scene");
        return;
    }
    const std::string out = s.p.dir + "/out.glb", copy = s.p.dir + "/copy.glb";
    std::vector<uint8_t> same(s.glbbytes, 7);
    bench::paired times;
    std::vector<double> loads;
    int turn = 0;
    auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        outfile o;
        std::string why;
        if (!openout(o, path, why) || !writeout(o, bytes.data(), bytes.size()) || !commitout(o, why))
            std::fprintf(stderr, "gltf_bench: %s\n", why.c_str());
    };
    for (auto _ : state) {
        double work = 0, limit = 0;
        bench::alternate(
            turn,
            [&]() {
                work = bench::timed([&]() {
                    std::vector<uint8_t> glb;
                    std::vector<std::string> notes;
                    std::string why;
                    if (!exportbytes(s.p.dir, glb, notes, why)) std::fprintf(stderr, "gltf_bench: %s\n", why.c_str());
                    write(out, glb);
                });
            },
            [&]() { limit = bench::timed([&]() { write(copy, same); }); });
        // What the production's load alone takes of it, as the presentation loads it.
        loads.push_back(bench::timed([&]() {
            loadctx c;
            c.root = s.p.dir;
            scene sc;
            anim a;
            loadmeshanim(c, sc, a);
        }));
        times.add(work, limit);
        state.SetIterationTime(work);
    }
    state.counters["load_ms"] = bench::median(loads) * 1e3;
    state.counters["ratio_past_load"] = (times.workmedian() - bench::median(loads)) / times.limitmedian();
    bench::label(state, "mirewort-gltf export of " + megabytes(s.p.meshbytes + s.p.animbytes) + " of production to a " +
                            megabytes(s.glbbytes) + " .glb",
                 "writing as many bytes whole (temporary, rename)");
    bench::ceiling(state, times.workmedian() / times.limitmedian(), 2.0);
    state.counters["work_ms"] = times.workmedian() * 1e3;
    state.counters["limit_ms"] = times.limitmedian() * 1e3;
}
BENCHMARK(Gltf_export)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {

// A chain of n nodes, every fourth an object named "bod" (each renamed apart), a camera beside it.
std::string chain(int n) {
    std::string nodes, pos = "AACgwAAAAAAAAKBAAACgQAAAAAAAAKBAAAAAAAAAAAAAAKDA";
    for (int i = 0; i < n; i++) {
        nodes += "{\"name\":\"" + std::string(i % 4 ? "n" : "bod") + "\"" + (i % 4 ? "" : ",\"mesh\":0") +
                 ",\"translation\":[0,0.001,0]" + (i + 1 < n ? ",\"children\":[" + std::to_string(i + 1) + "]" : "") + "},";
    }
    nodes += "{\"name\":\"Camera\",\"camera\":0,\"translation\":[0,5,20]}";
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0," + std::to_string(n) + "]}],\"nodes\":[" + nodes +
           "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],\"accessors\":[{\"bufferView\":0,"
           "\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
           "\"buffers\":[{\"byteLength\":36,\"uri\":\"data:application/octet-stream;base64," + pos +
           "\"}],\"cameras\":[{\"type\":\"perspective\",\"perspective\":{\"yfov\":1.0,\"znear\":0.1}}]}";
}

double importtime(const std::string& text) {
    return bench::timed([&]() {
        gltfscene g;
        std::string why;
        importoptions o;
        o.range = true;
        o.first = 0;
        o.last = 30;
        importresult r;
        if (!readgltf(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "chain.gltf", "", g, why) ||
            !importscene(g, o, r, why))
            std::fprintf(stderr, "gltf_bench: %s\n", why.c_str());
    });
}

}  // namespace

// The import's cost per node: a chain of 100,000 nodes (25,000 objects of one name) against one of
// 10,000, per node. Linear is 1; the ancestor walks and name retries it once had made it 10.
static void Gltf_nodes(benchmark::State& state) {
    const std::string small = chain(10000), large = chain(100000);
    bench::paired times;
    int turn = 0;
    for (auto _ : state) {
        double work = 0, limit = 0;
        bench::alternate(turn, [&]() { work = importtime(large) / 100000; }, [&]() { limit = importtime(small) / 10000; });
        times.add(work, limit);
        state.SetIterationTime(work * 100000);
    }
    bench::label(state, "mirewort-gltf import of a 100,000-node chain, per node", "the same of a 10,000-node chain");
    bench::ceiling(state, times.workmedian() / times.limitmedian(), 2.0);
    state.counters["work_us_per_node"] = times.workmedian() * 1e6;
    state.counters["limit_us_per_node"] = times.limitmedian() * 1e6;
}
BENCHMARK(Gltf_nodes)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
