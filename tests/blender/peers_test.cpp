// mirewort-gltf against its peers: Blender 3.4 (the scene it makes, and what it makes of an export) and
// the Khronos glTF validator. Label "peers" in CTest; Blender runs headless, a few seconds a test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "tests/blender/harness.h"
#include "tests/gltffixture.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/showcompare.h"

namespace {

const std::string source = MIREWORT_SOURCE_DIR;

}  // namespace

// A scene made in Blender at 24 frames a second: the import's keys and camera are Blender's evaluated
// world matrices at every 15 fps time.
TEST(Peers, ABlenderSceneIsImportedAsBlenderPosesIt) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    scratchdir work;
    ran b = blender(work.path, "scene.py", {"scene.glb", "matrices.json", work.path});
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_TRUE(writefile(work.at("t.mp3"), tone(3)));
    runopts in;
    in.dir = work.path;
    ran r = run({bin("mirewort-gltf"), "import", "scene.glb", "out", "--track", "t.mp3"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json m = readjson(work.at("matrices.json"));
    loadedshow s(work.at("out"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.s.firstframe, 0);
    EXPECT_EQ(s.s.lastframe, 31);  // 48 frames at 24 a second end at 2 s, frame 30, the last drawn
    ASSERT_EQ(size_t(s.s.geomobjcount), m["objects"].size());
    for (int32_t i = 0; i < s.s.geomobjcount; i++) {
        geomobj& g = s.s.geomobjlist[i];
        ASSERT_TRUE(m["objects"].contains(g.name)) << g.name;
        const auto& frames = m["objects"][g.name];
        for (int32_t f = 0; f < 31; f++)
            ASSERT_TRUE(samematrix(posed(g, f), fromblender(frames[size_t(f)]), 1e-4)) << g.name << " at frame " << f;
    }
    cam& c = s.s.camlist[0];
    for (int32_t f = 0; f < 31; f++) {
        const matrix bm = fromblender(m["camera"][size_t(f)]);
        const int32_t p = selectkey(c.poslist, c.poscount, f), t = selectkey(c.targetlist, c.targetcount, f);
        const vec3 eye = c.poslist[p].point, d = vsub(c.targetlist[t].point, eye);
        const float len = vlength(d);
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(near((&eye.x)[k], bm.m[12 + k], 1e-4)) << "eye at frame " << f;
            // Blender's camera looks along its -z.
            EXPECT_TRUE(near((&d.x)[k] / len, -bm.m[8 + k], 1e-4)) << "line of sight at frame " << f;
        }
    }
    // It plays to its end (tests/main.cpp makes the run headless).
    runopts play;
    play.guard = 60;
    ran shown = run({bin("mirewort"), work.at("out")}, play);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    // As imported, with its 3 s soundtrack or the sample's, and over the whole show's length: a production
    // mirewort-info passes, warning only of the cards that never come: drawn by its profile, Blender's own
    // names are no warning.
    ran sample = run({bin("mirewort-gltf"), "import", "scene.glb", "sample"}, in);
    ASSERT_EQ(sample.status, 0) << sample.err;
    ran whole = run({bin("mirewort-gltf"), "import", "scene.glb", "show", "--range", "0:1185"}, in);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const struct {
        const char* dir;
        size_t cards;  // warnings for the cards
    } imports[] = {{"out", 5}, {"sample", 5}, {"show", 0}};
    for (const auto& i : imports) {
        SCOPED_TRACE(i.dir);
        ran check = run({bin("mirewort-info"), "--check", work.at(i.dir)});
        EXPECT_EQ(check.status, 0) << check.err;
        const size_t warned = i.cards;
        EXPECT_EQ(check.out, work.at(i.dir) + ": no problems found" +
                                 (warned == 0 ? "\n" : ", " + std::to_string(warned) + (warned == 1 ? " warning\n" : " warnings\n")));
        size_t cards = 0, suzanne = 0;
        for (const std::string& l : lines(check.err)) {
            EXPECT_EQ(l.rfind("warning: ", 0), 0u) << l;
            cards += l.find(" at stream position ") != std::string::npos;
            suzanne += l.find("object 'Suzanne' has no row in the object texture table") != std::string::npos;
        }
        EXPECT_EQ(cards, i.cards) << check.err;
        EXPECT_EQ(suzanne, 0u) << check.err;
    }
}

// A column bending on a two-bone rig 3 m from the origin, skinned with Blender's automatic weights: at
// rest every vertex stands where Blender shows it, whatever the node's own transform; bent, each goes
// with its heaviest joint, as near Blender's deformed mesh as a rigid part can be (the figure printed).
TEST(Peers, ASkinnedColumnIsCarriedAsRigidPartsNearBlendersDeformedMesh) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    scratchdir work;
    ran b = blender(work.path, "skinned.py", {"column.glb", "vertices.json"});
    ASSERT_EQ(b.status, 0) << b.err;
    runopts in;
    in.dir = work.path;
    ran r = run({bin("mirewort-gltf"), "import", "column.glb", "out"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("one object per joint ('lower', 'upper')"), std::string::npos) << r.out;
    const nlohmann::json d = readjson(work.at("vertices.json"));
    loadedshow s(work.at("out"));
    ASSERT_TRUE(s.ok);
    auto at = [&](geomobj& g, int32_t v, int32_t f) {
        const matrix m = posed(g, f);
        const vec3 p = g.vertlist[v].pos;
        return vset(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                    p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]);
    };
    auto blenderat = [&](size_t v, size_t f) {
        const auto& p = d["frames"][f][v];
        return vset(p[0].get<float>(), p[1].get<float>(), p[2].get<float>());
    };
    const size_t frames = d["frames"].size(), count = d["frames"][0].size();
    double rest = 0, worst = 0;
    int32_t worstframe = 0;
    for (int32_t o = 0; o < s.s.geomobjcount; o++) {
        geomobj& g = s.s.geomobjlist[o];
        for (int32_t v = 0; v < g.vertcount; v++) {
            // Its vertex of Blender's: the nearest at rest.
            size_t best = 0;
            float bestd = 1e30f;
            for (size_t k = 0; k < count; k++) {
                const float dist = vlength(vsub(at(g, v, 0), blenderat(k, 0)));
                if (dist < bestd) bestd = dist, best = k;
            }
            rest = std::max(rest, double(bestd));
            for (size_t f = 1; f < frames; f++) {
                const double dist = vlength(vsub(at(g, v, int32_t(f)), blenderat(best, f)));
                if (dist > worst) worst = dist, worstframe = int32_t(f);
            }
        }
    }
    std::printf("skinned column (4 m, bent 60 degrees): worst vertex distance %.4f m at frame %d, %.6f m at rest\n", worst, worstframe, rest);
    RecordProperty("worst_vertex_distance_m", std::to_string(worst));
    EXPECT_LT(rest, 1e-4);
    EXPECT_LT(worst, 0.45);
}

// The sample exported and opened in Blender: every object is there under its own name, posed as the
// show poses it.
TEST(Peers, BlenderOpensAnExportAsTheShow) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    scratchdir work;
    ran e = run({bin("mirewort-gltf"), "export", bin("show"), work.at("sample.glb")});
    ASSERT_EQ(e.status, 0) << e.err;
    loadedshow s(bin("show"));
    ASSERT_TRUE(s.ok);
    std::vector<std::string> args = {"sample.glb", "dump.json"};
    std::vector<int32_t> frames;
    for (int32_t f = s.s.firstframe; f < s.s.lastframe; f += 37) frames.push_back(f);
    frames.push_back(s.s.lastframe - 1);
    for (int32_t f : frames) args.push_back(std::to_string(f));
    ran b = blender(work.path, "sample.py", args);
    ASSERT_EQ(b.status, 0) << b.err;
    const nlohmann::json d = readjson(work.at("dump.json"));
    std::vector<std::string> names = d["names"];
    for (int32_t i = 0; i < s.s.geomobjcount; i++) {
        geomobj& g = s.s.geomobjlist[i];
        ASSERT_TRUE(d["matrices"].contains(g.name)) << g.name << " is not among Blender's objects";
        for (size_t k = 0; k < frames.size(); k++)
            ASSERT_TRUE(samematrix(fromblender(d["matrices"][g.name][k]), posed(g, frames[k]), 1e-4))
                << g.name << " at frame " << frames[k];
    }
    EXPECT_EQ(names.size(), size_t(s.s.geomobjcount) + 1);  // and the camera
}

// The Khronos validator finds no error in the export of the sample or of the fixture (its npm package
// installed by the CTest fixture gltf_validator_install).
TEST(Peers, TheValidatorFindsNoErrorInAnExport) {
    const std::string node = onpath("node"), modules = std::string(MIREWORT_BIN_DIR) + "/gltf-validator/node_modules";
    if (node.empty()) GTEST_SKIP() << "node is not installed (scripts/deps installs it)";
    scratchdir work;
    showdir fixture(fixtureshow());
    ASSERT_EQ(run({bin("mirewort-gltf"), "export", bin("show"), work.at("sample.glb")}).status, 0);
    ASSERT_EQ(run({bin("mirewort-gltf"), "export", fixture.path, work.at("fixture.glb")}).status, 0);
    runopts o;
    o.dir = work.path;
    ran v = run({node, source + "/tests/gltf/validate.mjs", modules, "sample.glb", "fixture.glb"}, o);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("sample.glb: 0 errors"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("fixture.glb: 0 errors"), std::string::npos) << v.out;
}
