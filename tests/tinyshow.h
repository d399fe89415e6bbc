#pragma once
// The tiny production the end-to-end tests run the programs on: one material, a mapped box and its
// track, a camera, a third of a second of music and the fixed image gfx/sunset.tga. It plays to frame
// 3; the tests add or change what their case needs.
#include "fuzz/fixtures.h"
#include "tests/scratchdir.h"

namespace tinyshow {

inline wmesh mesh() {
    wmesh m;
    m.materials.resize(1);
    m.objects = {fixture::triangle("box", 0, true)};
    m.camcount = 1;
    return m;
}

inline wanim anim() {
    wanim a;
    a.lastframe = 3;
    a.cams = {stillcam({0, -60, 0}, {0, 0, 0}, 0.8f)};
    wtrack box;
    box.name = "box";
    box.keys = {movekey(0, {0, 0, 0})};
    a.tracks = {box};
    return a;
}

inline files production(const wmesh& m = mesh(), const wanim& a = anim()) {
    files f;
    f["data/1.plm"] = writemesh(m);
    f["data/1a.plm"] = writeanim(a);
    f["data/track.mp3"] = fixture::music(0.3);
    f["gfx/sunset.tga"] = writetga(8, 4, 24, fixture::pixels(8, 4, 3));
    return f;
}

}  // namespace tinyshow
