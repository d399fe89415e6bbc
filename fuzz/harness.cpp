#include "fuzz/harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/texpool.h"
#include "tools/writer/writer.h"

// The harness works in a directory of its own, so the paths libFuzzer is given (corpora, inputs,
// artifacts, a dictionary) are made absolute first.
static void absolutepaths(int* argc, char*** argv) {
    static std::vector<std::string> kept;
    static std::vector<char*> args;
    for (int i = 0; i < *argc; i++) {
        std::string a = (*argv)[i];
        if (i > 0 && !a.empty() && a[0] != '-') {
            a = std::filesystem::absolute(a).string();
        } else {
            for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
                size_t n = std::strlen(flag);
                if (a.compare(0, n, flag) == 0 && a.size() > n && a[n] != '/')
                    a = flag + std::filesystem::absolute(a.substr(n)).string() + (a.back() == '/' ? "/" : "");
            }
        }
        kept.push_back(a);
    }
    for (std::string& a : kept) args.push_back(&a[0]);
    args.push_back(nullptr);
    *argv = args.data();
}

// The working directory the run was started in.
static const std::filesystem::path& startdir() {
    static const std::filesystem::path dir = std::filesystem::current_path();
    return dir;
}

void harnessdir(int* argc, char*** argv) {
    absolutepaths(argc, argv);
    startdir();
    char tmpl[] = "/tmp/mirewort-fuzz-XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    // Two small images and one the pool has no upload format for; the rest of the names are missing.
    writefile("gfx/leaf.tga", writetga(4, 4, 24, std::vector<uint8_t>(4 * 4 * 3, 0x80)));
    writefile("gfx/skin.tga", writetga(8, 8, 32, std::vector<uint8_t>(8 * 8 * 4, 0x40)));
    writefile("gfx/grey.tga", writetga(4, 4, 8, std::vector<uint8_t>(4 * 4, 0x20), 3));
    // More distinct images than the pool has slots.
    for (int i = 0; i < 130; i++)
        writefile("gfx/t" + std::to_string(i) + ".tga", writetga(2, 2, 24, std::vector<uint8_t>(12, uint8_t(i))));
    // Gone when the run ends; the open images stay readable until then. What libFuzzer wrote here
    // itself (the fuzz-N.log of each -jobs worker) goes back to the folder the run started in first.
    std::atexit([] {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd) || std::strncmp(cwd, "/tmp/mirewort-fuzz-", 19) != 0) return;
        std::error_code e;
        std::vector<std::filesystem::path> logs;
        for (const auto& entry : std::filesystem::directory_iterator(cwd, e)) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, 5, "fuzz-") == 0 && entry.path().extension() == ".log") logs.push_back(entry.path());
        }
        for (const std::filesystem::path& log : logs) {
            const std::filesystem::path to = startdir() / log.filename();
            std::filesystem::rename(log, to, e);
            if (e) std::filesystem::copy_file(log, to, std::filesystem::copy_options::overwrite_existing, e);
        }
        std::filesystem::remove_all(cwd, e);
    });
}

uint32_t touch(const uint8_t* p, size_t n) {
    volatile uint32_t sum = 0;
    for (size_t i = 0; i < n; i++) sum = sum + p[i];
    return sum;
}

static void walkmaterial(const material& m, int depth, bool complete) {
    check(depth < 1000);
    touch(&m.red, 3);
    if (m.texture) {
        touch(reinterpret_cast<const uint8_t*>(m.texture->name), 1);
        touch(m.texture->pixels, size_t(m.texture->width) * size_t(m.texture->height) * 3);
    }
    // A load that stopped at a material's sub-materials leaves their count without a list.
    if (complete) check((m.sublist != nullptr) == (m.subcount > 0));
    for (int32_t j = 0; m.sublist && j < m.subcount; j++) walkmaterial(m.sublist[j], depth + 1, complete);
}

static float sink(float x) {
    volatile float v = x;
    return v;
}

void walkscene(const scene& s, bool complete) {
    for (int32_t i = 0; s.materiallist && i < s.materialcount; i++) walkmaterial(s.materiallist[i], 0, complete);
    for (int32_t i = 0; s.camlist && i < s.camcount; i++) check(s.camlist[i].poslist == nullptr);
    for (int32_t i = 0; s.lightlist && i < s.lightcount; i++) sink(s.lightlist[i].pos.x);
    if (complete) {
        check(s.materialcount >= 0 && (s.materialcount == 0 || s.materiallist));
        check(s.geomobjcount >= 0 && (s.geomobjcount == 0 || s.geomobjlist));
        check(s.camcount >= 0 && (s.camcount == 0 || s.camlist));
        check(s.lightcount >= 0 && (s.lightcount == 0 || s.lightlist));
    }
    for (int32_t i = 0; s.geomobjlist && i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        if (!g.name) {
            check(!complete);
            continue;
        }
        touch(reinterpret_cast<const uint8_t*>(g.name), std::string(g.name).size() + 1);
        for (int32_t v = 0; g.vertlist && v < g.vertcount; v++) sink(g.vertlist[v].pos.x + g.vertlist[v].normal.z);
        for (int32_t e = 0; g.edgelist && e < g.edgecount; e++) touch(&g.edgelist[e].flags, 1);
        for (int32_t t = 0; g.tvertlist && t < g.tvertcount; t++) {
            float u = g.tvertlist[t].u, v = g.tvertlist[t].v;
            if (complete) check(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f);
        }
        if (complete) {
            check(g.vertcount >= 0 && g.edgecount >= 0 && g.facecount >= 0 && g.tvertcount >= 0);
            check((g.tvertlist != nullptr) == (g.tvertcount > 0));
        }
        // Faces are linked as they are read, and those a load that stopped half-way did not reach are left
        // without links.
        for (int32_t k = 0; g.facelist && k < g.facecount; k++) {
            const face& f = g.facelist[k];
            for (int j = 0; j < 3; j++) {
                if (complete) check(f.verts[j] && f.edges[j]);
                if (f.verts[j]) {
                    check(f.verts[j] == &g.vertlist[f.vertidx[j]]);
                    sink(f.verts[j]->pos.y + f.verts[j]->normal.x);
                }
                if (f.edges[j]) touch(&f.edges[j]->flags, 1);
                if (complete) check((f.tverts[j] != nullptr) == (g.tvertcount != 0));
                if (f.tverts[j]) {
                    check(f.tverts[j] >= g.tvertlist && f.tverts[j] < g.tvertlist + g.tvertcount);
                    sink(f.tverts[j]->u);
                }
            }
            if (complete) check(f.material != nullptr);
            if (f.material) check(f.material->mapped == 0 || f.material->mapped == 1);
        }
    }
}
