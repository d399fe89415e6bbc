/*
 * Builds mesh files in memory, writes them to a scratch directory, loads them with loadmesh and
 * checks both the scene that results and the text the loader reports. A test describes its scene
 * as a wmesh, writemesh turns that into bytes, and some tests then cut or patch the bytes to make
 * a damaged file. The meshfile fixture owns the directory, the caught output, the texture pool and
 * the scene, and carries the bytes through to a status and two texts. Byte offsets in patches and
 * expected messages follow from the writer's layout, so a change of format moves them too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "scene/mesh.h"
#include "scene/texpool.h"
#include "tests/heard.h"
#include "tests/scratchdir.h"
#include "tools/writer/writer.h"

namespace {

// What one load gave: the code loadmesh returned and the text caught while it ran. Warnings such
// as a missing texture arrive in out, the reason for a refusal in err, so a test can demand one
// and rule out the other.
struct loaded {
    int32_t status;
    std::string out, err;
};

// A scene with its pool linked, loaded from a file the test wrote; nothing is uploaded.
struct meshfile {
    // dir has to be declared before told, which is built from dir.path, because members are
    // initialised in the order of their declaration. pool stands before s, so the pool that the
    // scene points to outlives the scene.
    scratchdir dir;
    heard told{dir.path};
    texpool pool;
    scene s;
    meshfile() {
        pool.upload = nullptr;
        reserve(pool, 4194304);
        s.pool = &pool;
    }
    // The file is written under a forward slash but asked for as data\1.plm, so every load here
    // also needs the loader to accept backslashes; its messages then name data/1.plm. The caught
    // text is cleared just before the call so that out and err hold this load's words alone. A
    // failed write is recorded with EXPECT, since ASSERT cannot leave a function that returns a
    // value.
    loaded load(const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(writefile(dir.at("data/1.plm"), bytes));
        told.clear();
        int32_t status = loadmesh(told.ctx, s, "data\\1.plm");
        return {status, told.out, told.err};
    }
};

vec3 v(float x, float y, float z) { return vset(x, y, z); }

// Compares exactly, with no tolerance: positions and normals are expected to come through the file
// unchanged, so any difference at all means that something was read from the wrong place.
void expectvec(vec3 a, vec3 b) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

// One object, four vertices, two triangles sharing vertices 1 and 2, texture coordinates.
wobject bod() {
    wobject o;
    o.material = 0;
    o.name = "bod";
    for (int i = 0; i < 8; i++) o.corners[i] = v(float(i), float(-i), 0.5f);
    o.verts = {v(0, 0, 0), v(1, 0, 0), v(0, 1, 0), v(1, 1, 0)};
    // The five edge flags all differ, so a flag found in the scene tells which edge record it came
    // from.
    o.edges = {1, 2, 4, 8, 16};
    wface a;
    a.v[0] = 0, a.v[1] = 1, a.v[2] = 2;
    a.e[0] = 0, a.e[1] = 1, a.e[2] = 2;
    a.t[0] = 0, a.t[1] = 1, a.t[2] = 2;
    a.normal = v(0, 0, 1);
    a.vnormal[0] = v(1, 0, 0), a.vnormal[1] = v(0, 1, 0), a.vnormal[2] = v(0, 0, 1);
    wface b;
    // The second triangle runs 1, 3, 2 and names edge 1 again, the edge between vertices 1 and 2
    // that both faces share. Texture vertex indices repeat the vertex indices, and each is below
    // 4, as the lists above require.
    b.v[0] = 1, b.v[1] = 3, b.v[2] = 2;
    b.e[0] = 3, b.e[1] = 4, b.e[2] = 1;
    b.t[0] = 1, b.t[1] = 3, b.t[2] = 2;
    b.normal = v(0, 0, -1);
    // These normals have length 2 where the first face has length 1, so a test can see which of
    // the two faces wrote the normal of a shared vertex.
    b.vnormal[0] = v(2, 0, 0), b.vnormal[1] = v(0, 2, 0), b.vnormal[2] = v(0, 0, 2);
    o.faces = {a, b};
    // Two of the four coordinates lie outside 0 to 1, so even this ordinary object passes through
    // the clamping.
    o.tverts = {{0.25f, 0.25f}, {1.5f, -0.5f}, {-0.1f, 1.2f}, {0.5f, 0.0f}};
    return o;
}

// The smallest scene with something to draw: bod uses material 0, and one default material makes
// that index valid. Tests change this mesh in one place and so know what caused the result.
wmesh onebod() {
    wmesh m;
    m.materials.resize(1);
    m.objects = {bod()};
    return m;
}

// Covers the whole path for one object: the counts, each list, and the pointers from faces into
// those lists. The lists are asserted to have the right length before they are indexed, so a wrong
// count ends the test instead of reading past an array.
TEST(Mesh, ReadsAnObjectWithLinksInTheRecordsOrder) {
    meshfile f;
    wmesh m = onebod();
    m.camcount = 2;
    m.lightcount = 3;
    loaded r = f.load(writemesh(m));
    ASSERT_EQ(r.status, mesh_loaded) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    scene& s = f.s;
    EXPECT_EQ(s.camcount, 2);
    EXPECT_EQ(s.lightcount, 3);
    ASSERT_EQ(s.geomobjcount, 1);
    geomobj& g = s.geomobjlist[0];
    EXPECT_STREQ(g.name, "bod");
    for (int i = 0; i < 8; i++) expectvec(g.corners[i], v(float(i), float(-i), 0.5f));
    ASSERT_EQ(g.vertcount, 4);
    expectvec(g.vertlist[3].pos, v(1, 1, 0));
    ASSERT_EQ(g.edgecount, 5);
    EXPECT_EQ(g.edgelist[4].flags, 16);
    ASSERT_EQ(g.facecount, 2);

    // File order va, vb, vc = 0, 1, 2 lands reversed; edges keep file order.
    face& a = g.facelist[0];
    EXPECT_EQ(a.vertidx[0], 2);
    EXPECT_EQ(a.vertidx[1], 1);
    EXPECT_EQ(a.vertidx[2], 0);
    EXPECT_EQ(a.verts[0], &g.vertlist[2]);
    EXPECT_EQ(a.verts[2], &g.vertlist[0]);
    EXPECT_EQ(a.edges[0], &g.edgelist[0]);
    EXPECT_EQ(a.edges[2], &g.edgelist[2]);
    EXPECT_EQ(a.tverts[0], &g.tvertlist[2]);
    EXPECT_EQ(a.tverts[2], &g.tvertlist[0]);
    expectvec(a.normal, v(0, 0, 1));
    face& b = g.facelist[1];
    // Face b was written as 1, 3, 2 and so comes out as 2, 3, 1. Its middle index stays in place
    // under the reversal, which is why the texture vertex in slot 1 is still number 3.
    EXPECT_EQ(b.vertidx[0], 2);
    EXPECT_EQ(b.vertidx[1], 3);
    EXPECT_EQ(b.vertidx[2], 1);
    EXPECT_EQ(b.edges[0], &g.edgelist[3]);
    EXPECT_EQ(b.tverts[1], &g.tvertlist[3]);
    expectvec(b.normal, v(0, 0, -1));

    // The first vertex normal goes to vc; a vertex two faces share keeps the later face's normal.
    expectvec(g.vertlist[0].normal, v(0, 0, 1));  // only face a, third normal
    expectvec(g.vertlist[2].normal, v(2, 0, 0));  // a gave (1,0,0), b's first normal wins
    expectvec(g.vertlist[3].normal, v(0, 2, 0));
    expectvec(g.vertlist[1].normal, v(0, 0, 2));

    EXPECT_EQ(a.material, &s.materiallist[0]);
    // The material counts as mapped because the object using it has texture vertices.
    EXPECT_EQ(s.materiallist[0].mapped, 1);
}

// v becomes 1 - v first and is clamped to 0..1 afterwards. So -0.5 turns into 1.5 and ends at 1,
// while 1.2 turns into about -0.2 and ends at 0. Not-a-number ends at 0 in both coordinates, and
// an infinite v of negative sign flips to positive infinity and ends at 1.
TEST(Mesh, TextureVerticesAreFlippedAndClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        float u, v, wantu, wantv;
    } cases[] = {
        {0.25f, 0.25f, 0.25f, 0.75f}, {1.5f, -0.5f, 1, 1}, {-0.1f, 1.2f, 0, 0},
        {nan, nan, 0, 0},             {inf, -inf, 1, 1},   {0, 1, 0, 0},
    };
    meshfile f;
    wmesh m = onebod();
    // The list is replaced by the six cases. The faces still refer to texture vertices 0 to 3, so
    // the list must not drop below four entries or the load would be refused.
    m.objects[0].tverts.clear();
    for (auto& c : cases) m.objects[0].tverts.push_back({c.u, c.v});
    ASSERT_EQ(f.load(writemesh(m)).status, mesh_loaded);
    geomobj& g = f.s.geomobjlist[0];
    ASSERT_EQ(g.tvertcount, int32_t(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(g.tvertlist[i].u, cases[i].wantu) << i;
        EXPECT_EQ(g.tvertlist[i].v, cases[i].wantv) << i;
    }
}

TEST(Mesh, EmptyListsAndTheOptionalBlocks) {
    // No materials and no objects, but cameras and lights counted: all default-constructed.
    {
        meshfile f;
        wmesh m;
        m.camcount = 3;
        m.lightcount = 2;
        ASSERT_EQ(f.load(writemesh(m)).status, mesh_loaded);
        EXPECT_EQ(f.s.materialcount, 0);
        EXPECT_EQ(f.s.geomobjcount, 0);
        ASSERT_EQ(f.s.camcount, 3);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(f.s.camlist[i].fovlist, nullptr);
            EXPECT_EQ(f.s.camlist[i].poslist, nullptr);
            EXPECT_EQ(f.s.camlist[i].targetcount, 0);
        }
        EXPECT_EQ(f.s.lightcount, 2);
        EXPECT_NE(f.s.lightlist, nullptr);
    }
    // An object without texture vertices is followed by its normals at once; one without faces has
    // texture vertices but no index triples and no normals. The object after each must read right.
    {
        meshfile f;
        wmesh m = onebod();
        m.objects[0].tverts.clear();
        wobject nofaces = bod();
        nofaces.name = "nofaces";
        nofaces.faces.clear();
        wobject last = bod();
        last.name = "last";
        m.objects = {m.objects[0], nofaces, last};
        loaded r = f.load(writemesh(m));
        ASSERT_EQ(r.status, mesh_loaded) << r.err;
        geomobj* g = f.s.geomobjlist;
        EXPECT_EQ(g[0].tvertcount, 0);
        EXPECT_EQ(g[0].tvertlist, nullptr);
        // Faces of an object without texture vertices get null pointers in all three slots, so
        // code that draws them has to test for null before following one.
        for (int k = 0; k < 2; k++)
            for (int j = 0; j < 3; j++) EXPECT_EQ(g[0].facelist[k].tverts[j], nullptr);
        expectvec(g[0].vertlist[2].normal, v(2, 0, 0));
        EXPECT_EQ(g[1].facecount, 0);
        EXPECT_EQ(g[1].tvertcount, 4);
        EXPECT_EQ(g[1].tvertlist[0].v, 0.75f);
        EXPECT_STREQ(g[2].name, "last");
        expectvec(g[2].vertlist[2].normal, v(2, 0, 0));
        EXPECT_EQ(g[2].facelist[1].tverts[1], &g[2].tvertlist[3]);
    }
}

TEST(Mesh, ANameReadAcrossManyWindowsIsToldAsWhenItFitsOne) {
    // Names of megabytes, read from a file a window at a time: one ending at the file's end, one whose
    // zero comes after several windows, and one of 255 bytes, the most a name may be.
    wmesh m = onebod();
    m.objects[0].name = "bod";
    // The bytes before and after the name are taken from a normal file, so the name is the only
    // thing that differs between the rows.
    const std::vector<uint8_t> whole = writemesh(m);
    const std::string bod = std::string("bod") + '\0';
    // The search includes the closing zero, so it finds the stored name rather than the three
    // letters alone. With one plain material in front, the name starts at byte 30.
    const size_t at = size_t(std::search(whole.begin(), whole.end(), bod.begin(), bod.end()) - whole.begin());
    // With ends set the file stops after the name's last byte and no zero follows. Otherwise the
    // rest is copied from at + 3, which skips the old three letters and keeps their zero as the
    // end of the new name.
    const auto named = [&](const std::string& name, bool ends) {
        std::vector<uint8_t> b(whole.begin(), whole.begin() + long(at));
        b.insert(b.end(), name.begin(), name.end());
        if (!ends) b.insert(b.end(), whole.begin() + long(at + 3), whole.end());
        return b;
    };
    // The size is 3 << 20, or 3145728 bytes. The unterminated name is also far over the limit, yet
    // it has to be told as a file that ends early, at byte 30 + 3145728 = 3145758. The terminated
    // one is told as too long, at the byte where the name starts.
    const std::string big(3 << 20, 'n');
    struct row {
        std::vector<uint8_t> bytes;
        std::string err;
    } rows[] = {
        {named(big, true), "data/1.plm: file ends inside the name of object 0 (byte " + std::to_string(at + big.size()) + ")\n"},
        {named(big, false), "data/1.plm: the name of object 0 is longer than 255 bytes (byte " + std::to_string(at) + ")\n"},
        {named(std::string(255, 'n'), false), ""},
    };
    for (const row& r : rows) {
        meshfile f;
        loaded l = f.load(r.bytes);
        EXPECT_EQ(l.err, r.err);
        EXPECT_EQ(l.status, r.err.empty() ? mesh_loaded : mesh_unreadable);
        if (r.err.empty()) {
            EXPECT_EQ(std::string(f.s.geomobjlist[0].name), std::string(255, 'n'));
        }
    }
}

// C++ gives -1 % 3 as -1, which would index before the list, so the remainder has to be brought up
// to 2. In the same way -7 with 3 gives 2, since -7 = -3 * 3 + 2, and -128 with 5 gives 2, since
// -128 = -26 * 5 + 2. With no sub-materials there is nothing to divide by, and the face keeps the
// material itself.
TEST(Mesh, SubMaterialChoice) {
    // s picks sub-material s mod subcount; a negative s takes the non-negative remainder.
    struct {
        int8_t s;
        int subs;
        int want;  // -1: the material itself
    } cases[] = {{7, 3, 1}, {7, 0, -1}, {0, 3, 0}, {-1, 3, 2}, {-7, 3, 2}, {-128, 5, 2}, {127, 1, 0}};
    for (auto& c : cases) {
        meshfile f;
        wmesh m;
        m.materials.resize(1);
        m.materials[0].subs.resize(size_t(c.subs));
        m.objects = {bod()};
        m.objects[0].faces[1].sub = c.s;
        ASSERT_EQ(f.load(writemesh(m)).status, mesh_loaded);
        material& p = f.s.materiallist[0];
        material* got = f.s.geomobjlist[0].facelist[1].material;
        if (c.want < 0)
            EXPECT_EQ(got, &p) << int(c.s);
        else
            EXPECT_EQ(got, &p.sublist[c.want]) << int(c.s);
    }
}

// An index of -1 is a warning and not an error: the load succeeds, err stays out of it, and one
// line per face goes to out. A third face is added so that the lines show a count other than bod's
// usual two.
TEST(Mesh, ObjectWithoutMaterialUsesTheFirstAndSaysSoPerFace) {
    meshfile f;
    wmesh m;
    m.materials.resize(2);
    wobject o = bod();
    o.name = "fly";
    o.material = -1;
    o.faces.push_back(o.faces[0]);
    m.objects = {o};
    loaded r = f.load(writemesh(m));
    ASSERT_EQ(r.status, mesh_loaded) << r.err;
    EXPECT_EQ(r.out,
              "obj 'fly' face 0 has no material!\n"
              "obj 'fly' face 1 has no material!\n"
              "obj 'fly' face 2 has no material!\n");
    for (int k = 0; k < 3; k++) EXPECT_EQ(f.s.geomobjlist[0].facelist[k].material, &f.s.materiallist[0]);
}

// Both objects use material 0 and only one has texture vertices. The flag is overwritten rather
// than gathered, so the order of the objects decides: the one without them coming last leaves 0,
// even though the other needs the mapping.
TEST(Mesh, MappedFollowsTheLastObjectThatUsesTheMaterial) {
    for (bool mappedlast : {false, true}) {
        meshfile f;
        wmesh m;
        m.materials.resize(2);
        wobject with = bod(), without = bod();
        without.tverts.clear();
        m.objects = mappedlast ? std::vector<wobject>{without, with} : std::vector<wobject>{with, without};
        ASSERT_EQ(f.load(writemesh(m)).status, mesh_loaded);
        EXPECT_EQ(f.s.materiallist[0].mapped, mappedlast ? 1 : 0);
        EXPECT_EQ(f.s.materiallist[1].mapped, 0);  // used by no face
    }
}

TEST(Mesh, MaterialTreeAndItsImages) {
    meshfile f;
    wmesh m;
    m.materials.resize(2);
    m.materials[0].red = 10, m.materials[0].green = 20, m.materials[0].blue = 30;
    // The folder in the stored path is dropped and the image is looked for under gfx by its file
    // name alone, which is where the test puts leaf.tga below.
    m.materials[0].image = "C:\\maps\\leaf.tga";
    m.materials[0].subs.resize(2);
    m.materials[0].subs[0].image = "sub0.tga";
    m.materials[0].subs[0].subs.resize(1);
    m.materials[0].subs[0].subs[0].image = "deep.tga";
    m.materials[0].subs[1].image = "";
    ASSERT_TRUE(writefile(f.dir.at("gfx/leaf.tga"), writetga(2, 2, 24, std::vector<uint8_t>(12, 7))));
    loaded r = f.load(writemesh(m));
    ASSERT_EQ(r.status, mesh_loaded) << r.err;
    // The pool is asked depth first, in file order; only the missing ones say so.
    EXPECT_EQ(r.out,
              " (!)-- Texture 'gfx\\sub0.tga' not found.\n"
              " (!)-- Texture 'gfx\\deep.tga' not found.\n");
    material& top = f.s.materiallist[0];
    EXPECT_EQ(top.red, 10);
    EXPECT_EQ(top.blue, 30);
    EXPECT_EQ(top.hastexture, 1);
    EXPECT_EQ(top.texture, &f.pool.slots[0]);
    ASSERT_EQ(top.subcount, 2);
    // hastexture says that the material names an image, not that the image was found. sub0.tga is
    // missing, so the flag is 1 while texture is null; the empty name further down gives 0 and
    // null, and no message either.
    EXPECT_EQ(top.sublist[0].hastexture, 1);
    EXPECT_EQ(top.sublist[0].texture, nullptr);
    ASSERT_EQ(top.sublist[0].subcount, 1);
    EXPECT_EQ(top.sublist[0].sublist[0].hastexture, 1);
    EXPECT_EQ(top.sublist[1].hastexture, 0);
    EXPECT_EQ(top.sublist[1].texture, nullptr);
}

// The images are loaded once the table is read, in its order: also when the file is cut inside the table
// (the images before the cut, the cut's own one included), and past the 128 a pool holds.
TEST(Mesh, ImagesAreLoadedInTableOrderWhereverTheTableEnds) {
    {
        meshfile f;
        wmesh m;
        m.materials.resize(2);
        m.materials[0].image = "leaf.tga";
        m.materials[1].image = "gone.tga";
        ASSERT_TRUE(writefile(f.dir.at("gfx/leaf.tga"), writetga(2, 2, 24, std::vector<uint8_t>(12, 7))));
        std::vector<uint8_t> bytes = writemesh(m);
        // Cut right after the second material's image name, before its sub-material count.
        const std::string name = "gone.tga";
        auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
        ASSERT_NE(at, bytes.end());
        // The + 1 keeps the zero that ends the name. Without it the name itself would be cut, and
        // the error would be about the name instead of the count after it.
        bytes.erase(at + std::ptrdiff_t(name.size()) + 1, bytes.end());
        loaded r = f.load(bytes);
        EXPECT_EQ(r.status, mesh_unreadable);
        EXPECT_EQ(r.out, " (!)-- Texture 'gfx\\gone.tga' not found.\n");
        EXPECT_NE(r.err.find("sub-material count of material 1"), std::string::npos) << r.err;
        EXPECT_EQ(f.s.materiallist[0].texture, &f.pool.slots[0]);
    }
    {
        meshfile f;
        wmesh m;
        // Two more than the pool's 128 slots. All 130 files exist, so the two lines in out come
        // from materials 128 and 129 finding the pool full, and the load still succeeds.
        m.materials.resize(130);
        for (int i = 0; i < 130; i++) {
            m.materials[size_t(i)].image = std::to_string(i) + ".tga";
            ASSERT_TRUE(writefile(f.dir.at("gfx/" + std::to_string(i) + ".tga"), writetga(1, 1, 24, {1, 2, 3})));
        }
        loaded r = f.load(writemesh(m));
        ASSERT_EQ(r.status, mesh_loaded) << r.err;
        EXPECT_EQ(r.out, "  shit... max texture number reached!\n  shit... max texture number reached!\n");
        for (int i = 0; i < 128; i++) EXPECT_EQ(f.s.materiallist[i].texture, &f.pool.slots[i]) << i;
        EXPECT_EQ(f.s.materiallist[128].texture, nullptr);
    }
}

TEST(Mesh, NegativeSubMaterialCountMeansNone) {
    // Written by hand because a wmesh holds its sub-materials in a vector, whose size cannot be
    // negative.
    bytewriter w;
    w.raw("_PellumMesh", 12);
    w.s16(0);
    w.s16(1);
    w.u8(1), w.u8(2), w.u8(3), w.str(""), w.s16(-4);
    w.s16(0), w.s16(0), w.s16(0);
    meshfile f;
    ASSERT_EQ(f.load(w.bytes).status, mesh_loaded);
    // The count is kept as it was read while the list stays null. Code that walks sub-materials
    // must therefore compare with i < subcount and not take a nonzero count as proof of a list.
    EXPECT_EQ(f.s.materiallist[0].subcount, -4);
    EXPECT_EQ(f.s.materiallist[0].sublist, nullptr);
}

TEST(Mesh, OpenAndMagicFailures) {
    {
        meshfile f;
        int32_t status = loadmesh(f.told.ctx, f.s, "data\\none.plm");
        EXPECT_EQ(status, mesh_unreadable);
        EXPECT_EQ(f.told.err, "Unable to open file: No such file or directory\n");
    }
    std::vector<uint8_t> good = writemesh(wmesh());
    std::vector<uint8_t> nozero = good, other = good;
    // Byte 11 is the zero that closes the 12-byte magic, so the comparison has to include it. The
    // five-byte text is shorter than the magic and must give the same message, not one about a
    // file that ends early.
    nozero[11] = 'x';
    other[0] = '-';
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    for (const auto& bytes : {nozero, other, text}) {
        meshfile f;
        loaded r = f.load(bytes);
        EXPECT_EQ(r.status, mesh_unreadable);
        EXPECT_EQ(r.err, "This is not a valid mesh file\n");  // its own line end, no system text
    }
}

TEST(Mesh, TruncationMessagesNameWhatWasRead) {
    // One 6-byte material record at 16; the object starts at 28, its 200-byte name at 30, its
    // vertices at 329.
    wmesh m = onebod();
    const std::string name(200, 'n');
    m.objects[0].name = name;
    std::vector<uint8_t> whole = writemesh(m);
    // A cut name is told at the byte where the file ends, 180, but a cut list at the byte where
    // the list begins: keeping 340 bytes stops inside the 48 bytes of vertices, and the message
    // says 329.
    struct {
        size_t keep;  // bytes of the file kept
        std::string want;
    } cases[] = {
        {13, "the header (byte 12)"},
        {180, "the name of object 0 (byte 180)"},
        {340, "the vertex list of object '" + name + "' (byte 329)"},
    };
    for (auto& c : cases) {
        meshfile f;
        loaded r = f.load(std::vector<uint8_t>(whole.begin(), whole.begin() + long(c.keep)));
        EXPECT_EQ(r.status, mesh_unreadable);
        EXPECT_EQ(r.err, "data/1.plm: file ends inside " + c.want + "\n");
    }
}

// Each row spoils one index of a good mesh. With four vertices the valid indices are 0 to 3, so 4
// is the first one refused. For materials -1 is the one negative value with a meaning, and -2 is
// an error like any index past the end.
TEST(Mesh, IndicesOutsideTheirListsAreRefused) {
    struct fault {
        const char* what;
        void (*apply)(wmesh&);
        const char* want;
    } cases[] = {
        {"vertex", [](wmesh& m) { m.objects[0].faces[1].v[2] = 4; },
         "object 'bod' face 1 has vertex index 4, but the object has 4 vertices"},
        {"negative vertex", [](wmesh& m) { m.objects[0].faces[0].v[0] = -1; },
         "object 'bod' face 0 has vertex index -1, but the object has 4 vertices"},
        {"edge", [](wmesh& m) { m.objects[0].faces[1].e[1] = 5; },
         "object 'bod' face 1 has edge index 5, but the object has 5 edges"},
        {"texture vertex", [](wmesh& m) { m.objects[0].faces[1].t[0] = 9; },
         "object 'bod' face 1 has texture vertex index 9, but the object has 4 texture vertices"},
        {"material", [](wmesh& m) { m.objects[0].material = 1; },
         "object 'bod' face 0 has material index 1, but the file has 1 materials"},
        {"material below -1", [](wmesh& m) { m.objects[0].material = -2; },
         "object 'bod' face 0 has material index -2, but the file has 1 materials"},
        {"no material to fall back on",
         [](wmesh& m) {
             m.materials.clear();
             m.objects[0].material = -1;
         },
         "object 'bod' face 0 has no material, and the file has none to fall back on"},
    };
    for (auto& c : cases) {
        meshfile f;
        wmesh m = onebod();
        c.apply(m);
        loaded r = f.load(writemesh(m));
        EXPECT_EQ(r.status, mesh_unreadable) << c.what;
        // rfind with position 0 matches at the start of the text or not at all, so this checks the
        // beginning of the message and leaves the byte number open.
        EXPECT_EQ(r.err.rfind(std::string("data/1.plm: ") + c.want + " (byte ", 0), 0u) << r.err;
    }
    // Without faces the material index is never used, so the object loads.
    meshfile f;
    wmesh m;
    wobject o = bod();
    o.material = 5;
    o.faces.clear();
    m.objects = {o};
    EXPECT_EQ(f.load(writemesh(m)).status, mesh_loaded);
}

// Offsets in a file with no materials and one empty object named "a".
enum : size_t { atmaterials = 14, atobjects = 16, atcams = 18, atlights = 20, atverts = 122, atedges = 124,
                atfaces = 126, attverts = 128 };

TEST(Mesh, NegativeCountsAreRefusedLikeFailedAllocations) {
    struct {
        size_t at;
        const char* label;
    } cases[] = {{atmaterials, "Not enough memory"}, {atobjects, "geomobj"}, {atcams, "cam"},
                 {atlights, "light"},                {atverts, "vertlist"}, {atedges, "edgelist"},
                 {atfaces, "facelist"},              {attverts, "tvertlist"}};
    wmesh m;
    wobject o;
    o.name = "a";
    m.objects = {o};
    const std::vector<uint8_t> good = writemesh(m);
    // Ties the offsets above to the writer: if the layout changes, this fails first, before a
    // patch could land on a different field.
    ASSERT_EQ(good.size(), attverts + 2);
    for (auto& c : cases) {
        std::vector<uint8_t> bytes = good;
        // Counts are 16-bit and little-endian, so the bytes fe ff read as -2.
        bytes[c.at] = 0xfe, bytes[c.at + 1] = 0xff;  // -2
        meshfile f;
        loaded r = f.load(bytes);
        EXPECT_EQ(r.status, mesh_nomemory) << c.label;
        EXPECT_EQ(r.err.rfind(std::string(c.label) + ": ", 0), 0u) << r.err;
        // The first line end has to be the last character, so the message is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

TEST(Mesh, CountsLargerThanTheFileAreRefusedBeforeAllocating) {
    // Camera and light counts are left out, since their entries are built from the count alone and
    // there is no data to hold against the file's length.
    for (size_t at : {size_t(atmaterials), size_t(atobjects), size_t(atverts), size_t(atedges), size_t(atfaces),
                      size_t(attverts)}) {
        wmesh m;
        wobject o;
        o.name = "a";
        m.objects = {o};
        std::vector<uint8_t> bytes = writemesh(m);
        bytes[at] = 0xff, bytes[at + 1] = 0x7f;  // 32767
        meshfile f;
        loaded r = f.load(bytes);
        EXPECT_EQ(r.status, mesh_unreadable) << at;
        EXPECT_NE(r.err.find(": file ends inside"), std::string::npos) << r.err;
    }
}

// The longest names that load are 255 bytes for an object and 1023 for an image, not counting the
// closing zero. One byte more is refused, and each limit is exceeded on its own so that neither
// can hide the other.
TEST(Mesh, NamesAtAndOverTheirLimits) {
    struct {
        size_t object, image;
        int32_t want;
    } cases[] = {{255, 1023, mesh_loaded}, {256, 0, mesh_unreadable}, {1, 1024, mesh_unreadable}};
    for (auto& c : cases) {
        meshfile f;
        wmesh m = onebod();
        m.objects[0].name = std::string(c.object, 'n');
        m.materials[0].image = std::string(c.image, 'i');
        loaded r = f.load(writemesh(m));
        EXPECT_EQ(r.status, c.want) << c.object << " " << c.image;
        if (c.want != mesh_loaded) EXPECT_NE(r.err.find("is longer than"), std::string::npos) << r.err;
        else
            EXPECT_EQ(std::strlen(f.s.geomobjlist[0].name), c.object);
    }
}

// Real files nest a level or two; past 256 levels the file is refused rather than followed down.
TEST(Mesh, SubMaterialsNestUpTo256Levels) {
    for (int levels : {256, 257}) {
        wmesh m;
        m.materials.resize(1);
        // at walks down the tree as it is built. Each vector is resized once, before the pointer
        // moves into it, so the pointer stays valid.
        wmaterial* at = &m.materials[0];
        for (int i = 0; i < levels; i++) {
            at->subs.resize(1);
            at = &at->subs[0];
        }
        meshfile f;
        loaded r = f.load(writemesh(m));
        if (levels == 256) {
            // 256 levels below the top material make 257 materials in the chain. The loop follows
            // all of them to show that the deepest ones were read and not silently dropped.
            ASSERT_EQ(r.status, mesh_loaded) << r.err;
            const material* deepest = &f.s.materiallist[0];
            for (int i = 0; i < levels; i++) {
                ASSERT_EQ(deepest->subcount, 1) << i;
                deepest = &deepest->sublist[0];
            }
            EXPECT_EQ(deepest->subcount, 0);
        } else {
            EXPECT_EQ(r.status, mesh_unreadable);
            EXPECT_NE(r.err.find("nests sub-materials deeper than 256 levels"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
