// The glTF reader and the import's conversion, on bytes in memory (no file beside them may be named):
// a refusal says why, and whatever the import makes, the presentation's loaders read whole.
#include <cstdint>

#include "anim/anim.h"
#include "fuzz/harness.h"
#include "scene/mesh.h"
#include "scene/showfacts.h"
#include "tools/gltf/import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gltfscene g;
    std::string why;
    if (!readgltf(data, size, "scene.glb", "", g, why)) {
        check(!why.empty());
        return 0;
    }
    importoptions o;
    // A few frames: the sampling is what is fuzzed, not how long it runs.
    o.range = true;
    o.first = 0;
    o.last = 8;
    importresult r;
    if (!importscene(g, o, r, why)) {
        check(!why.empty());
        return 0;
    }
    // The profile is lines of text, each ended.
    check(r.profile.empty() || (r.profile.compare(0, 19, "mirewort-profile 1\n") == 0 && r.profile.back() == '\n'));
    const std::vector<uint8_t> mesh = writemesh(r.mesh), animation = writeanim(r.anim);
    loadctx quiet;
    quiet.report = nullptr;
    scene s;
    reader m;
    memreader(m, mesh.data(), mesh.size(), meshfileshown);
    check(readmesh(quiet, s, m) == mesh_loaded);
    anim a;
    check(initanim(quiet, a, s.geomobjlist, s.geomobjcount) == anim_loaded);
    reader k;
    memreader(k, animation.data(), animation.size(), animfileshown);
    check(readanim(quiet, a, k) == anim_loaded);
    walkscene(s, true);
    return 0;
}
