#include <gtest/gtest.h>

#include <new>

#include "scene/scene.h"

namespace {

TEST(Scene, ConstructionDefaults) {
    scene s;
    EXPECT_EQ(s.camlist, nullptr);
    EXPECT_EQ(s.lightlist, nullptr);
    EXPECT_EQ(s.geomobjlist, nullptr);
    EXPECT_EQ(s.materiallist, nullptr);
    EXPECT_EQ(s.pool, nullptr);
    EXPECT_EQ(s.camcount, 0);
    EXPECT_EQ(s.lightcount, 0);
    EXPECT_EQ(s.geomobjcount, 0);
    EXPECT_EQ(s.materialcount, 0);
    EXPECT_EQ(s.firstframe, 0);
    EXPECT_EQ(s.lastframe, 0);
    EXPECT_EQ(s.spare, 0);
    EXPECT_EQ(s.deflight.pos.x, -10.0f);
    EXPECT_EQ(s.deflight.pos.y, 0.0f);
    EXPECT_EQ(s.deflight.pos.z, -100.0f);
    for (float c : s.deflight.color) EXPECT_EQ(c, 255.0f);

    geomobj g;
    EXPECT_EQ(g.name, nullptr);
    EXPECT_EQ(g.vertlist, nullptr);
    EXPECT_EQ(g.tvertlist, nullptr);
    EXPECT_EQ(g.edgelist, nullptr);
    EXPECT_EQ(g.facelist, nullptr);
    EXPECT_EQ(g.animkeylist, nullptr);
    EXPECT_EQ(g.vertcount, 0);
    EXPECT_EQ(g.tvertcount, 0);
    EXPECT_EQ(g.edgecount, 0);
    EXPECT_EQ(g.facecount, 0);
    EXPECT_EQ(g.keycount, 0);
    cam c;
    EXPECT_EQ(c.fovlist, nullptr);
    EXPECT_EQ(c.poslist, nullptr);
    EXPECT_EQ(c.targetlist, nullptr);
    EXPECT_EQ(c.fovcount, 0);
    EXPECT_EQ(c.poscount, 0);
    EXPECT_EQ(c.targetcount, 0);
    material m;
    EXPECT_EQ(m.sublist, nullptr);
    EXPECT_EQ(m.texture, nullptr);
    EXPECT_EQ(m.subcount, 0);
}

animkey borrowed[2];

// What a load that stopped half-way leaves: sub-material lists at two levels, a negative count with no
// list, a positive count whose list was never allocated, an object with its keys borrowed from the anim.
void partialload(scene& s) {
    s.materialcount = 3;
    s.materiallist = new material[3];
    s.materiallist[0].subcount = 2;
    s.materiallist[0].sublist = new material[2];
    s.materiallist[0].sublist[1].subcount = 1;
    s.materiallist[0].sublist[1].sublist = new material[1];
    s.materiallist[1].subcount = -3;
    s.materiallist[2].subcount = 4;
    s.geomobjcount = 2;
    s.geomobjlist = new geomobj[2];
    s.geomobjlist[0].name = new char[4]{'b', 'o', 'd', 0};
    s.geomobjlist[0].vertlist = new vert[3];
    s.geomobjlist[0].vertcount = 3;
    s.geomobjlist[0].edgelist = new edge[1];
    s.geomobjlist[0].edgecount = 1;
    s.geomobjlist[0].animkeylist = borrowed;
    s.geomobjlist[0].keycount = 2;
    s.geomobjlist[1].name = new char[1]{0};
    s.camcount = 1;
    s.camlist = new cam[1];
}

// Each record's release drops what it owns and nulls it, so the scene's release after it is harmless, and
// leaves a borrowed link alone. The scene's release of the whole load comes last: the sanitizer build
// tells a leak or a double release there.
TEST(Scene, ReleasesWhatAPartialLoadLeft) {
    {
        scene s;
        partialload(s);
        geomobj& g = s.geomobjlist[0];
        geomobj::releasegeomobj(g);
        EXPECT_EQ(g.name, nullptr);
        EXPECT_EQ(g.vertlist, nullptr);
        EXPECT_EQ(g.tvertlist, nullptr);
        EXPECT_EQ(g.edgelist, nullptr);
        EXPECT_EQ(g.facelist, nullptr);
        EXPECT_EQ(g.animkeylist, borrowed);
        EXPECT_EQ(g.keycount, 2);
        for (int32_t i = 0; i < s.materialcount; i++) {
            releasematerial(s.materiallist[i]);
            EXPECT_EQ(s.materiallist[i].sublist, nullptr) << i;
        }
    }
    scene s;
    partialload(s);
}

}  // namespace
