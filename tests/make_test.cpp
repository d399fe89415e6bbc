// The sample production as mirewort-make writes it, read back with the presentation's own loaders.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "anim/anim.h"
#include "app/view.h"
#include "render/render.h"
#include "scene/image.h"
#include "scene/mesh.h"
#include "scene/texpool.h"
#include "tests/glcontext.h"
#include "tests/program.h"
#include "tests/heard.h"
#include "tests/scratchdir.h"
#include "tools/writer/mp3.h"

namespace fs = std::filesystem;

namespace {

// The object texture table's names, or those of its rows that switch blending on.
std::set<std::string> tablenames(bool blending) {
    std::set<std::string> names;
    for (const objtexture& row : objtextures)
        if (!blending || row.blend) names.insert(row.name);
    return names;
}

// A production written into a folder of its own, gone when it ends.
struct production {
    fs::path dir;
    int status = -1;
    production() {
        std::string tmpl = (fs::temp_directory_path() / "mirewort-make-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        status = run({bin("mirewort-make"), dir.string()}).status;
    }
    ~production() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

// A loaded production: the scene with its pool (nothing uploaded) and the bound animation.
struct loaded {
    scene s;
    texpool pool;
    anim a;
    int32_t meshstatus = -1, animstatus = -1;
    std::string out, err;
    explicit loaded(const production& p) {
        pool.upload = nullptr;
        reserve(pool, 4194304);
        s.pool = &pool;
        heard told(p.dir.string());
        meshstatus = loadmesh(told.ctx, s, "data\\1.plm");
        if (meshstatus == mesh_loaded && initanim(told.ctx, a, s.geomobjlist, s.geomobjcount) == anim_loaded)
            animstatus = loadanim(told.ctx, a, "data\\1a.plm");
        out = told.out;
        err = told.err;
        if (animstatus == anim_loaded) bindanim(s, a);
    }
};

bool insublist(const material* m, const scene& s) {
    for (int32_t i = 0; i < s.materialcount; i++) {
        const material& top = s.materiallist[i];
        if (top.subcount > 0 && m >= top.sublist && m < top.sublist + top.subcount) return true;
    }
    return false;
}

TEST(Production, HoldsTheSceneItsMaterialsAndAKeyFromFrameZeroForEverything) {
    production p;
    ASSERT_EQ(p.status, 0);
    loaded l(p);
    ASSERT_EQ(l.meshstatus, mesh_loaded) << l.err;
    ASSERT_EQ(l.animstatus, anim_loaded) << l.err;
    const scene& s = l.s;

    // One object per row of the texture table, each with faces and texture coordinates.
    std::multiset<std::string> names;
    bool blending = false;
    for (int32_t i = 0; i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        names.insert(g.name);
        EXPECT_GT(g.facecount, 0) << g.name;
        EXPECT_GT(g.tvertcount, 0) << g.name;
        // Once a blending row has been drawn every later face blends: the opaque objects come first.
        if (tablenames(true).count(g.name)) blending = true;
        else EXPECT_FALSE(blending) << g.name << " is drawn after a blended object";
    }
    const std::set<std::string> all = tablenames(false);
    EXPECT_EQ(names, std::multiset<std::string>(all.begin(), all.end()));

    // Normals as the light needs them: on the front of the faces (all but slivers at pointed tips), and
    // on the sky straight at its centre, which is where it is seen from.
    for (int32_t i = 0; i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        double area = 0, behind = 0;
        for (int32_t f = 0; f < g.facecount; f++) {
            const face& fc = g.facelist[f];
            // The corners as drawn run opposite to the file's, so this cross product points out.
            const vec3 u = vsub(fc.verts[2]->pos, fc.verts[0]->pos), v = vsub(fc.verts[1]->pos, fc.verts[0]->pos);
            const vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
            const double a = vlength(n);
            area += a;
            for (const vert* c : fc.verts)
                if (c->normal.x * n.x + c->normal.y * n.y + c->normal.z * n.z <= 0) {
                    behind += a;
                    break;
                }
        }
        EXPECT_LT(behind, area * 1e-3) << g.name;
        if (std::strcmp(g.name, "GeoSphere01") != 0) continue;
        for (int32_t k = 0; k < g.vertcount; k++) {
            const vert& v = g.vertlist[k];
            const float d = -(v.normal.x * v.pos.x + v.normal.y * v.pos.y + v.normal.z * v.pos.z) /
                            (vlength(v.normal) * vlength(v.pos));
            EXPECT_GT(d, 0.999f) << "sky vertex " << k;
        }
    }

    // Materials as an exporter writes them: sub-materials chosen by the faces, and every image they name
    // there, so the pool has nothing to report.
    int subfaces = 0;
    std::set<std::string> missing;
    for (int32_t i = 0; i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        for (int32_t f = 0; f < g.facecount; f++) {
            const material* m = g.facelist[f].material;
            subfaces += insublist(m, s);
            if (m->hastexture && !m->texture) missing.insert(g.name);
        }
    }
    EXPECT_GT(subfaces, 0);
    EXPECT_TRUE(missing.empty()) << *missing.begin();
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(l.err, "");
    EXPECT_GT(l.pool.usedcount, 0);

    // Keys from frame 0 on for every object and the camera, none past the last frame.
    EXPECT_EQ(s.firstframe, 0);
    ASSERT_GT(s.lastframe, 0);
    for (int32_t i = 0; i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        ASSERT_GT(g.keycount, 0) << g.name;
        EXPECT_EQ(g.animkeylist[0].frame, 0) << g.name;
        for (int32_t k = 1; k < g.keycount; k++) {
            EXPECT_GT(g.animkeylist[k].frame, g.animkeylist[k - 1].frame) << g.name;
            EXPECT_LE(g.animkeylist[k].frame, s.lastframe) << g.name;
        }
    }
    // Keys are steps: what must move smoothly has one for every frame.
    ASSERT_GE(s.camcount, 1);
    const cam& c = s.camlist[0];
    ASSERT_EQ(c.poscount, s.lastframe + 1);
    ASSERT_EQ(c.targetcount, s.lastframe + 1);
    for (int32_t f = 0; f <= s.lastframe; f++) {
        EXPECT_EQ(c.poslist[f].frame, f);
        EXPECT_EQ(c.targetlist[f].frame, f);
    }
    for (int32_t i = 0; i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        if (std::strcmp(g.name, "bod") != 0 && std::strcmp(g.name, "flywingl") != 0) continue;
        EXPECT_EQ(g.keycount, s.lastframe + 1) << g.name;
    }
}

TEST(Production, SoundtrackCarriesTheOverlayThresholdsAndOutlastsTheShow) {
    production p;
    ASSERT_EQ(p.status, 0);
    loaded l(p);
    ASSERT_EQ(l.animstatus, anim_loaded) << l.err;
    const std::vector<mp3frame> frames = mp3frames(slurpbytes(p.at("data/track.mp3")));
    ASSERT_FALSE(frames.empty());

    // Constant bitrate at 44100 Hz: frame sizes differ by their padding byte only.
    size_t small = frames[0].size, large = frames[0].size;
    for (const mp3frame& f : frames) {
        EXPECT_EQ(f.samplerate, 44100);
        small = std::min(small, f.size);
        large = std::max(large, f.size);
    }
    EXPECT_LE(large - small, 1u);

    // The time at which the stream reaches a position: the start of the first frame at or past it.
    const double framesecs = 1152.0 / 44100;
    auto at = [&](size_t pos) {
        for (size_t i = 0; i < frames.size(); i++)
            if (frames[i].offset >= pos) return double(i) * framesecs;
        return -1.0;
    };
    const double length = double(frames.size()) * framesecs;
    const double end = l.s.lastframe / 15.0;
    const double title = at(342000), credits[4] = {at(342500), at(377000), at(412000), at(447000)};
    EXPECT_GE(length, 60.0);
    EXPECT_LE(length, 90.0);
    for (double t : credits) EXPECT_GT(t, title);
    // The last credit stays a few seconds before the show ends, and the music is still playing then.
    ASSERT_GT(credits[3], 0.0);
    EXPECT_GE(end - credits[3], 2.0);
    EXPECT_LE(end - credits[3], 8.0);
    EXPECT_LT(end, length);
}

TEST(Production, PassesTheInfoCheckWithoutAWarning) {
    production p;
    ASSERT_EQ(p.status, 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"data/1.plm", "data/1a.plm"},
                                                 std::vector<std::string>{"."}}) {
        std::vector<std::string> argv{bin("mirewort-info"), "--check"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ran r = run(argv, {p.dir.string()});
        SCOPED_TRACE(args.back());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");  // not even a warning
        EXPECT_NE(r.out.find(": no problems found\n"), std::string::npos) << r.out;
        EXPECT_EQ((r.out + r.err).find("not found"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err.find("loadtga"), std::string::npos) << r.err;
    }
}

TEST(Production, IsTheSameEveryRun) {
    production a, b;
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(a.dir))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), a.dir).string());
    for (const char* f : {"data/1.plm", "data/1a.plm", "data/track.mp3", "gfx/plova.tga", "gfx/sunset.tga"})
        EXPECT_TRUE(files.count(f)) << f;
    for (const std::string& f : files) {
        ASSERT_TRUE(fs::exists(b.dir / f)) << f;
        EXPECT_TRUE(slurpbytes(a.dir / f) == slurpbytes(b.dir / f)) << f << " differs";
    }
}

TEST(Production, FixedImagesLoadWithAlphaWhereTheyBlend) {
    production p;
    ASSERT_EQ(p.status, 0);
    glcontext gl;
    ASSERT_TRUE(gl.open()) << SDL_GetError();
    struct row {
        const char* file;
        int depth;
    };
    const row rows[] = {{"sunset", 24}, {"daisy", 24},    {"eyes", 32}, {"floor", 24},
                        {"wing", 32},   {"plova", 32},    {"n", 32},    {"c", 32},
                        {"w", 32},      {"f", 32},        {"evrgreen", 32}, {"skin", 24}};
    for (const row& r : rows) {
        const std::string path = std::string("gfx\\") + r.file + ".tga";
        EXPECT_EQ(loadimage(heard(p.dir.string()).ctx, path.c_str(), 300), image_loaded) << path;
        const std::vector<uint8_t> bytes = slurpbytes(p.at(std::string("gfx/") + r.file + ".tga"));
        ASSERT_GT(bytes.size(), 18u) << path;
        EXPECT_EQ(bytes[16], r.depth) << path;
    }
}

// Every object drawn alone through the presentation's own set-up and drawing, once with back faces
// culled as the shell culls them and once with front faces culled. Wound outward, an object's near side
// is what the shell shows: nearer than its far side wherever both cover a pixel. The sky, seen from inside,
// shows only with the shell's culling; the floor only from above.
TEST(Production, EveryObjectShowsItsOutsideUnderTheShellsCulling) {
    production p;
    ASSERT_EQ(p.status, 0);
    glcontext gl;
    ASSERT_TRUE(gl.open()) << SDL_GetError();
    scene s;
    texpool pool;
    anim a;
    const heard told(p.dir.string());
    const char* box = nullptr;
    const int32_t ok = setupscene(told.ctx, s, pool, a, &box);
    ASSERT_EQ(ok, setup_done);
    ASSERT_GE(s.camcount, 1);
    setview();

    std::vector<int32_t> facecounts;
    for (int32_t i = 0; i < s.geomobjcount; i++) facecounts.push_back(s.geomobjlist[i].facecount);
    camkey eye{0, {}}, target{0, {}};
    cam& c = s.camlist[0];
    c.poslist = &eye;
    c.poscount = 1;
    c.targetlist = &target;
    c.targetcount = 1;

    std::vector<float> depth[2];
    auto draw = [&](GLenum cull, std::vector<float>& d) {
        glCullFace(cull);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawscene(s, 0);
        d.assign(640 * 480, 1.0f);
        glReadPixels(0, 0, 640, 480, GL_DEPTH_COMPONENT, GL_FLOAT, d.data());
    };
    for (int32_t i = 0; i < s.geomobjcount; i++) {
        geomobj& g = s.geomobjlist[i];
        for (int32_t j = 0; j < s.geomobjcount; j++) s.geomobjlist[j].facecount = j == i ? facecounts[size_t(j)] : 0;
        // Where the object stands at frame 0.
        vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (int32_t v = 0; v < g.vertcount; v++) {
            const vec3 w = xformpoint(g.vertlist[v].pos, g.animkeylist[0].transform);
            lo = {std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z)};
            hi = {std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z)};
        }
        const vec3 mid{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        const std::string name = g.name;
        size_t shown = 0, hidden = 0, both = 0, nearer = 0;
        // Four sides, so that a thin leaf seen edge-on from one is seen flat from another.
        const vec3 sides[4] = {{-0.5f, -0.7f, 0.5f}, {0.6f, 0.4f, 0.7f}, {0.7f, -0.5f, -0.5f}, {-0.4f, 0.6f, -0.6f}};
        for (const vec3& side : sides) {
            if (name == "GeoSphere01") {
                eye.point = {0, 0, 50};
                target.point = {100 * side.x, 100 * side.y, 50 + 40 * side.z};
            } else if (name == "floor") {
                eye.point = {0, 0, 300};
                target.point = {60 * side.x, 60 * side.y, 0};
            } else {
                const float r = vlength(vsub(hi, lo)) / 2, d = 2.4f * r + 4;
                eye.point = {mid.x + side.x * d, mid.y + side.y * d, mid.z + side.z * d};
                target.point = mid;
            }
            draw(GL_BACK, depth[0]);
            draw(GL_FRONT, depth[1]);
            for (size_t k = 0; k < depth[0].size(); k++) {
                shown += depth[0][k] < 1;
                hidden += depth[1][k] < 1;
                if (depth[0][k] < 1 && depth[1][k] < 1) {
                    both++;
                    nearer += depth[0][k] < depth[1][k];
                }
            }
        }
        if (name == "GeoSphere01" || name == "floor") {
            EXPECT_GT(shown, 4u * 640u * 480u / 2) << name;
            EXPECT_EQ(hidden, 0u) << name;
        } else {
            // Closed, so every pixel of its outside also has an inside behind it.
            EXPECT_GT(shown, 2000u) << name;
            EXPECT_GE(both, shown * 9 / 10) << name;
            EXPECT_GE(nearer, both * 8 / 10) << name << ": " << nearer << " of " << both << " pixels nearer";
        }
    }
    for (int32_t j = 0; j < s.geomobjcount; j++) s.geomobjlist[j].facecount = facecounts[size_t(j)];
    c.poslist = nullptr;
    c.poscount = c.targetcount = 0;
    c.targetlist = nullptr;
}

TEST(Make, OptionsAreNeverTakenForTheFolder) {
    scratchdir dir;
    struct row {
        std::vector<std::string> args;
        int status;
        bool usageout;  // the usage on standard output rather than standard error
    };
    const row rows[] = {
        {{"--help"}, 0, true}, {{"-h"}, 0, true}, {{"-x"}, 64, false}, {{}, 64, false}, {{""}, 64, false},
        {{"a", "b"}, 64, false}, {{"a", "-x"}, 64, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        std::vector<std::string> argv{bin("mirewort-make")};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const ran o = run(argv, {dir.path});
        EXPECT_EQ(o.status, r.status);
        if (r.usageout) {
            EXPECT_EQ(o.out.rfind("usage: mirewort-make [--overwrite] OUTDIR\n", 0), 0u) << o.out;
        } else {
            EXPECT_EQ(lines(o.err).size(), 1u) << o.err;
            EXPECT_NE(o.err.find("; see mirewort-make --help\n"), std::string::npos) << o.err;
        }
        EXPECT_TRUE(fs::is_empty(dir.path)) << "nothing is written";
    }
}

// Every file of a folder, by its path inside it, with its bytes.
std::map<std::string, std::vector<uint8_t>> tree(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> t;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        t[fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : "")] =
            e.is_regular_file() ? slurpbytes(e.path().string()) : std::vector<uint8_t>{};
    return t;
}

// The output folder may be made, with its data/ and gfx/; its parent is never made.
TEST(Make, MakesTheFolderButNeverItsParent) {
    scratchdir dir;
    const ran made = run({bin("mirewort-make"), "new/"}, {dir.path});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::is_regular_file(dir.at("new/data/1.plm")));
    EXPECT_TRUE(fs::is_regular_file(dir.at("new/gfx/daisy_petals.tga")));
    fs::remove_all(dir.at("new"));

    writefile(dir.at("file"), {1});
    struct row {
        const char* out;
        const char* says;
    };
    const row rows[] = {
        {"nothere/show", "mirewort-make: nothere/show: no such folder 'nothere'\n"},
        {"a/b/show", "mirewort-make: a/b/show: no such folder 'a/b'\n"},
        {"file", "mirewort-make: file: not a folder\n"},
        {"file/show", "mirewort-make: file/show: no such folder 'file'\n"},
    };
    for (const row& r : rows) {
        const ran o = run({bin("mirewort-make"), r.out}, {dir.path});
        EXPECT_EQ(o.status, 1) << r.out;
        EXPECT_EQ(o.err, r.says);
    }
    EXPECT_EQ(tree(dir.path), (std::map<std::string, std::vector<uint8_t>>{{"file", {1}}}));
}

// A disk that fills part-way (the file size limit, its signal ignored, as a full disk fails a write):
// the run fails with a line naming the file, leaves no temporary behind and changes no file of the
// production already there, not even those that would have fitted.
TEST(Make, AFullDiskLeavesTheOldProductionAsItWas) {
    scratchdir dir;
    // An old production, each file marked, so that one written again shows even where its bytes would
    // come out the same.
    for (const char* f : {"data/1.plm", "data/1a.plm", "data/track.mp3", "gfx/sunset.tga", "gfx/daisy.tga",
                          "gfx/eyes.tga", "gfx/floor.tga", "gfx/wing.tga", "gfx/plova.tga", "gfx/n.tga", "gfx/c.tga",
                          "gfx/w.tga", "gfx/f.tga", "gfx/evrgreen.tga", "gfx/skin.tga", "gfx/daisy_petals.tga"})
        writefile(dir.at(std::string("show/") + f), {'o', 'l', 'd'});
    const auto before = tree(dir.at("show"));

    // In blocks of 512 bytes: under every file; between the smallest image (64 KiB) and the rest.
    for (const char* blocks : {"4", "200"}) {
        SCOPED_TRACE(blocks);
        const std::string script = std::string("trap '' XFSZ; ulimit -f ") + blocks + "; exec \"$0\" --overwrite show";
        const ran o = run({"/bin/sh", "-c", script, bin("mirewort-make")}, {dir.path});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err.rfind("mirewort-make: show/", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(": File too large"), std::string::npos) << o.err;
        EXPECT_EQ(lines(o.err).size(), 1u) << o.err;
        EXPECT_TRUE(tree(dir.at("show")) == before) << "a file changed or a temporary was left";
    }
    // Without --overwrite the old production is refused before anything is written.
    const ran kept = run({bin("mirewort-make"), "show"}, {dir.path});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "mirewort-make: show exists; give --overwrite to replace it\n");
    EXPECT_TRUE(tree(dir.at("show")) == before);
    // Into a new folder: nothing at all is left.
    const ran o = run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 200; exec \"$0\" fresh", bin("mirewort-make")}, {dir.path});
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(fs::exists(dir.at("fresh")));
}

}  // namespace
