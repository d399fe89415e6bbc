// The animation reader against a mesh's track table (the sample production's objects, the writer's test
// names, a duplicate and an 11-character name), then the binding and key selection that use what it read.
#include <cstdint>
#include <cstring>

#include "anim/anim.h"
#include "fuzz/harness.h"
#include "scene/showfacts.h"

namespace {

const char* const names[] = {
    "GeoSphere01", "floor",     "plantstem",   "plantleaf1", "plantleaf2",  "plantleaf3",  "venusbase",
    "venusbotl",   "venustopl", "tooth1",      "tooth2",     "tooth03",     "tooth04",     "tooth05",
    "plantflower", "bod",       "flybutt",     "flynose",    "baseplantl1", "baseplantl2", "baseplantl3",
    "flyeyel",     "flyeyer",   "flywingl",    "flywingr",   "box",         "leaf",        "fly",
    "box",         "abcdefghijk", ""};
const int32_t count = sizeof names / sizeof names[0];

template <typename key>
void checklist(const key* keys, int32_t n) {
    check((keys != nullptr) == (n > 0));
    for (int32_t k = 0; k < n; k++) touch(reinterpret_cast<const uint8_t*>(&keys[k]), sizeof(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static geomobj objects[count];
    if (!objects[0].name)
        for (int32_t i = 0; i < count; i++) {
            objects[i].name = new char[std::strlen(names[i]) + 1];
            std::strcpy(objects[i].name, names[i]);
        }

    anim a;
    check(initanim({}, a, objects, count) == anim_loaded);
    reader r;
    memreader(r, data, size, animfileshown);
    int32_t status = readanim({}, a, r);
    check(status == anim_loaded || status == anim_unreadable || status == anim_refused);

    // Whatever the outcome, every list the object holds has the entries its count claims.
    for (int32_t i = 0; i < a.trackcount; i++) checklist(a.tracks[i].animkeylist, a.tracks[i].keycount);
    for (int32_t i = 0; a.camlist && i < a.camcount; i++) {
        const cam& c = a.camlist[i];
        checklist(c.fovlist, c.fovcount);
        checklist(c.poslist, c.poscount);
        checklist(c.targetlist, c.targetcount);
    }
    if (status != anim_loaded) return 0;

    // The consumers: bind to a scene with a cam more than the file has, pose everything at a few frames.
    scene s;
    s.geomobjlist = new geomobj[count];
    s.geomobjcount = count;
    s.camcount = a.camcount + 1;
    s.camlist = new cam[size_t(s.camcount)];
    bindanim(s, a);
    const int32_t frames[] = {a.firstframe, a.lastframe, -1, 0, 32767, -32768};
    for (int32_t f : frames) {
        for (int32_t i = 0; i < s.geomobjcount; i++) {
            const geomobj& g = s.geomobjlist[i];
            int32_t k = selectkey(g.animkeylist, g.keycount, f);
            check(k < (g.keycount > 0 ? g.keycount : 1));
            if (g.keycount > 0) check(k >= 0);
            if (k >= 0) touch(reinterpret_cast<const uint8_t*>(&g.animkeylist[k].transform), sizeof(matrix));
        }
        for (int32_t i = 0; i < s.camcount; i++) evalcam(s.camlist[i], f);
    }
    return 0;
}
