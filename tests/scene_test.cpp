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
    EXPECT_EQ(s.camcount + s.lightcount + s.geomobjcount + s.materialcount, 0);
    EXPECT_EQ(s.firstframe + s.lastframe + s.spare, 0);
    EXPECT_EQ(s.deflight.pos.x, -10.0f);
    EXPECT_EQ(s.deflight.pos.y, 0.0f);
    EXPECT_EQ(s.deflight.pos.z, -100.0f);
    for (float c : s.deflight.color) EXPECT_EQ(c, 255.0f);

    geomobj g;
    EXPECT_EQ(g.name, nullptr);
    EXPECT_EQ(g.tvertlist, nullptr);
    EXPECT_EQ(g.animkeylist, nullptr);
    EXPECT_EQ(g.vertcount + g.tvertcount + g.edgecount + g.facecount + g.keycount, 0);
    cam c;
    EXPECT_EQ(c.fovlist, nullptr);
    EXPECT_EQ(c.poslist, nullptr);
    EXPECT_EQ(c.targetlist, nullptr);
    EXPECT_EQ(c.fovcount + c.poscount + c.targetcount, 0);
    material m;
    EXPECT_EQ(m.sublist, nullptr);
    EXPECT_EQ(m.texture, nullptr);
    EXPECT_EQ(m.subcount, 0);
}

// What a load that stopped half-way leaves: the scene releases exactly that (the sanitizer build
// tells a leak or a double release), and never a borrowed link.
TEST(Scene, ReleasesWhatAPartialLoadLeft) {
    static animkey borrowed[2];
    scene s;
    s.materialcount = 3;
    s.materiallist = new material[3];
    s.materiallist[0].subcount = 2;
    s.materiallist[0].sublist = new material[2];
    s.materiallist[0].sublist[1].subcount = 1;
    s.materiallist[0].sublist[1].sublist = new material[1];
    s.materiallist[1].subcount = -3;  // none below it
    s.materiallist[2].subcount = 4;   // its sub-material list was never allocated
    s.geomobjcount = 2;
    s.geomobjlist = new geomobj[2];
    s.geomobjlist[0].name = new char[4]{'b', 'o', 'd', 0};
    s.geomobjlist[0].vertlist = new vert[3];
    s.geomobjlist[0].vertcount = 3;
    s.geomobjlist[0].animkeylist = borrowed;
    s.geomobjlist[0].keycount = 2;
    s.geomobjlist[1].name = new char[1]{0};
    s.camcount = 1;
    s.camlist = new cam[1];
    s.camlist[0].poslist = nullptr;
}

}  // namespace
