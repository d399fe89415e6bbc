#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "app/view.h"
#include "render/render.h"
#include "tests/glcontext.h"

namespace {

// One triangle: corners in the order they are sent, with a normal and a texture coordinate each.
struct tri {
    vec3 p[3];
    vec3 n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    float uv[3][2] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
};

struct obj {
    std::string name;
    std::vector<tri> tris;
    bool mapped = false;
    bool withtverts = true;
    std::vector<animkey> keys = {{0, identitymatrix()}};

    static matrix identitymatrix() {
        matrix m;
        return identity(m);
    }
};

matrix moved(vec3 t) {
    matrix m;
    return translate(m, t);
}

// A scene built record by record, as the mesh reader and the binding leave it. The key arrays and cam
// key lists are borrowed by the scene, so they live here beside it.
struct world {
    std::vector<std::unique_ptr<animkey[]>> keys;
    std::vector<camkey> campos, camtarget;
    scene s;

    world() {
        s.materiallist = new material[2];
        s.materialcount = 2;
        s.materiallist[1].mapped = 1;
    }

    void setcam(vec3 eye, vec3 target) {
        campos = {{0, eye}};
        camtarget = {{0, target}};
        if (!s.camlist) {
            s.camlist = new cam[1];
            s.camcount = 1;
        }
        s.camlist[0].poslist = campos.data();
        s.camlist[0].poscount = 1;
        s.camlist[0].targetlist = camtarget.data();
        s.camlist[0].targetcount = 1;
    }

    void setobjs(const std::vector<obj>& objs) {
        s.geomobjlist = new geomobj[objs.size()];
        s.geomobjcount = int32_t(objs.size());
        for (size_t i = 0; i < objs.size(); i++) {
            const obj& o = objs[i];
            geomobj& g = s.geomobjlist[i];
            g.name = new char[o.name.size() + 1];
            std::memcpy(g.name, o.name.c_str(), o.name.size() + 1);
            int32_t n = int32_t(o.tris.size());
            g.vertlist = new vert[3 * n];
            g.vertcount = 3 * n;
            g.facelist = new face[n];
            g.facecount = n;
            if (o.withtverts) {
                g.tvertlist = new tvert[3 * n];
                g.tvertcount = 3 * n;
            }
            for (int32_t f = 0; f < n; f++) {
                face& fc = g.facelist[f];
                fc.material = &s.materiallist[o.mapped ? 1 : 0];
                for (int c = 0; c < 3; c++) {
                    vert& v = g.vertlist[3 * f + c];
                    v.pos = o.tris[f].p[c];
                    v.normal = o.tris[f].n[c];
                    fc.verts[c] = &v;
                    fc.vertidx[c] = 3 * f + c;
                    fc.edges[c] = nullptr;
                    fc.tverts[c] = nullptr;
                    if (o.withtverts) {
                        g.tvertlist[3 * f + c] = {o.tris[f].uv[c][0], o.tris[f].uv[c][1]};
                        fc.tverts[c] = &g.tvertlist[3 * f + c];
                    }
                }
            }
            if (!o.keys.empty()) {
                keys.emplace_back(new animkey[o.keys.size()]);
                for (size_t k = 0; k < o.keys.size(); k++) keys.back()[k] = o.keys[k];
                g.animkeylist = keys.back().get();
                g.keycount = int32_t(o.keys.size());
            }
        }
    }
};

// The state a frame is drawn under: what the shell sets once, lighting left off so a face shows its
// colour (white) or its texture unchanged.
void framestate() {
    glViewport(0, 0, 640, 480);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    setview();
    glColor3f(1, 1, 1);
}

void solidtexture(GLuint name, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 16; i++) px.insert(px.end(), {r, g, b});
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
}

std::array<int, 3> pixel(int x, int y) {
    uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

GLint boundtexture() {
    GLint v = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
    return v;
}

void clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// A triangle of side 2 about a camera-space centre (x, depth, z), clockwise on screen.
tri screentri(float x, float depth, float z) {
    tri t;
    t.p[0] = {x - 1, depth, z - 1};
    t.p[1] = {x, depth, z + 1};
    t.p[2] = {x + 1, depth, z - 1};
    return t;
}

tri reversed(tri t) {
    std::swap(t.p[1], t.p[2]);
    return t;
}

class Draw : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.open(640, 480)) << SDL_GetError();
        framestate();
    }
    glcontext gl;
};

// Where a camera-space point lands on the 640 x 480 window under the shell's projection.
std::array<int, 2> onscreen(float x, float depth, float z) {
    const double f = 1.0 / std::tan(30.0 * 3.14159265358979 / 180.0);
    double nx = f / (4.0 / 3.0) * x / depth, ny = f * z / depth;
    return {int(320 + nx * 320), int(240 + ny * 240)};
}

}  // namespace

TEST_F(Draw, KeyAndCameraPoseTheTriangleWhereTheMappingPutsIt) {
    // The object sits at the world origin; its key moves it to (3, 10, 2), the eye stands at y = -5
    // looking along +y, so the triangle is 15 ahead, 3 to the right and 2 up.
    world w;
    w.setcam({0, -5, 0}, {0, 5, 0});
    obj o;
    o.name = "thing";
    o.tris = {screentri(0, 0, 0)};
    o.keys = {{0, moved({3, 10, 2})}};
    w.setobjs({o});
    clear();
    drawscene(w.s, 0);
    auto at = onscreen(3, 15, 2);
    EXPECT_EQ(pixel(at[0], at[1]), (std::array<int, 3>{255, 255, 255}));
    // Not where a wrong axis would put it: mirrored left, mirrored down, or up and down swapped with depth.
    for (auto wrong : {onscreen(-3, 15, 2), onscreen(3, 15, -2), onscreen(0, 15, 0)})
        EXPECT_EQ(pixel(wrong[0], wrong[1]), (std::array<int, 3>{0, 0, 0}));
    // The per-frame copies hold the camera-space position.
    EXPECT_FLOAT_EQ(w.s.geomobjlist[0].vertlist[1].tpos.x, 3);
    EXPECT_FLOAT_EQ(w.s.geomobjlist[0].vertlist[1].tpos.y, 15);
    EXPECT_FLOAT_EQ(w.s.geomobjlist[0].vertlist[1].tpos.z, 3);
}

TEST_F(Draw, BackFacingTriangleIsCulled) {
    world w;
    w.setcam({0, 0, 0}, {0, 10, 0});
    obj front, back;
    front.name = "front";
    front.tris = {screentri(-3, 15, 0)};
    back.name = "back";
    back.tris = {reversed(screentri(3, 15, 0))};
    w.setobjs({front, back});
    clear();
    drawscene(w.s, 0);
    auto f = onscreen(-3, 15, 0), b = onscreen(3, 15, 0);
    EXPECT_EQ(pixel(f[0], f[1]), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(pixel(b[0], b[1]), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(Draw, KeyTransformComesBeforeTheView) {
    // A quarter turn about z in the key, a camera off to the side: the two orders give other points.
    matrix turn;
    rotz(turn, 1.5707963f);
    matrix key = matmul(turn, moved({0, 20, 0}));
    world w;
    w.setcam({4, 0, 0}, {4, 10, 0});
    obj o;
    o.name = "thing";
    o.tris = {screentri(0, 0, 0)};
    o.tris[0].p[0] = {1, 0, 0};
    o.tris[0].n[0] = {1, 0, 0};
    o.keys = {{0, key}};
    w.setobjs({o});
    drawscene(w.s, 0);
    const vert& v = w.s.geomobjlist[0].vertlist[0];
    // (1, 0, 0) turned to (0, 1, 0), moved to (0, 21, 0), seen from (4, 0, 0) along +y. The view first
    // would give (0, 17, 0): (-3, 0, 0) from the eye, turned to (0, -3, 0), moved by 20.
    EXPECT_NEAR(v.tpos.x, -4, 1e-5);
    EXPECT_NEAR(v.tpos.y, 21, 1e-5);
    EXPECT_NEAR(v.tpos.z, 0, 1e-5);
    EXPECT_NEAR(v.tnormal.y, 1, 1e-5);
}

TEST_F(Draw, KeyInForceFollowsTheFrame) {
    world w;
    w.setcam({0, 0, 0}, {0, 10, 0});
    obj o;
    o.name = "thing";
    o.tris = {screentri(0, 0, 0)};
    o.keys = {{0, moved({1, 0, 0})}, {10, moved({2, 0, 0})}, {20, moved({3, 0, 0})}};
    w.setobjs({o});
    const struct {
        int32_t frame;
        float x;
    } rows[] = {{0, 1}, {9, 1}, {10, 2}, {19, 2}, {20, 3}, {500, 3}};
    for (const auto& r : rows) {
        drawscene(w.s, r.frame);
        EXPECT_FLOAT_EQ(w.s.geomobjlist[0].vertlist[1].tpos.x, r.x) << r.frame;
    }
}

TEST_F(Draw, MissingKeysOrCamsGiveTheIdentity) {
    // No keys: file positions are world positions, seen through the cam.
    world keyless;
    keyless.setcam({0, -5, 0}, {0, 5, 0});
    obj o;
    o.name = "thing";
    o.tris = {screentri(0, 10, 0)};
    o.keys = {};
    keyless.setobjs({o});
    drawscene(keyless.s, 3);
    EXPECT_FLOAT_EQ(keyless.s.geomobjlist[0].vertlist[1].tpos.y, 15);

    // No cams at all: the world seen from the origin along +y, posed by the key.
    world camless;
    o.keys = {{0, moved({0, 5, 0})}};
    camless.setobjs({o});
    clear();
    drawscene(camless.s, 0);
    EXPECT_FLOAT_EQ(camless.s.geomobjlist[0].vertlist[1].tpos.y, 15);
    auto at = onscreen(0, 15, 0);
    EXPECT_EQ(pixel(at[0], at[1]), (std::array<int, 3>{255, 255, 255}));

    // A cam without keys: the same identity view.
    world bare;
    bare.s.camlist = new cam[1];
    bare.s.camcount = 1;
    bare.setobjs({o});
    drawscene(bare.s, 0);
    EXPECT_FLOAT_EQ(bare.s.geomobjlist[0].vertlist[1].tpos.y, 15);
}

TEST_F(Draw, EmptySceneDrawsNothingAndSwitchesNothingOff) {
    for (bool texturing : {false, true}) {
        world w;
        w.setcam({0, 0, 0}, {0, 10, 0});
        if (texturing) glEnable(GL_TEXTURE_2D); else glDisable(GL_TEXTURE_2D);
        glDisable(GL_NORMALIZE);
        glMatrixMode(GL_PROJECTION);
        drawscene(w.s, 0);
        EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
        EXPECT_EQ(bool(glIsEnabled(GL_TEXTURE_2D)), texturing);
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        // The cam was still posed.
        EXPECT_FLOAT_EQ(w.s.camlist[0].view.m[0], 1);
    }
    // Objects without faces: the same.
    world w;
    obj o;
    o.name = "bod";
    w.setobjs({o});
    glEnable(GL_TEXTURE_2D);
    drawscene(w.s, 0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    // And no scene records at all.
    scene nothing;
    drawscene(nothing, 0);
}

// Feedback mode hands back every vertex GL received, after the (identity) projection and the viewport.
TEST_F(Draw, CornersGoOutAsXZMinusYInFaceOrderWithTheirNormalsAndCoordinates) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);  // so the feedback reports texture coordinates as sent
    world w;
    w.setcam({0, 0, 0}, {0, 10, 0});
    obj o;
    o.name = "unlisted";
    o.mapped = true;
    tri t;
    t.p[0] = {0.1f, 0.2f, 0.3f};
    t.p[1] = {-0.5f, 0.0f, 0.25f};
    t.p[2] = {0.5f, -0.5f, -0.75f};
    t.uv[0][0] = 0.1f, t.uv[0][1] = 0.2f;
    t.uv[1][0] = 0.3f, t.uv[1][1] = 0.4f;
    t.uv[2][0] = 0.5f, t.uv[2][1] = 0.6f;
    t.n[2] = {0, 1, 0};
    o.tris = {t};
    w.setobjs({o});

    std::vector<GLfloat> fb(200);
    glFeedbackBuffer(GLsizei(fb.size()), GL_3D_COLOR_TEXTURE, fb.data());
    glRenderMode(GL_FEEDBACK);
    drawscene(w.s, 0);
    GLint n = glRenderMode(GL_RENDER);
    ASSERT_EQ(n, 2 + 3 * (3 + 4 + 4));
    ASSERT_EQ(fb[0], GLfloat(GL_POLYGON_TOKEN));
    ASSERT_EQ(fb[1], 3);
    for (int c = 0; c < 3; c++) {
        const GLfloat* v = &fb[2 + c * 11];
        vec3 p = t.p[c];
        // GL (x, z, -y) through the viewport: window x, y and depth in 0..1.
        EXPECT_NEAR(v[0], (p.x + 1) * 320, 1e-3) << c;
        EXPECT_NEAR(v[1], (p.z + 1) * 240, 1e-3) << c;
        EXPECT_NEAR(v[2], (-p.y + 1) / 2, 1e-4) << c;
        EXPECT_FLOAT_EQ(v[7], t.uv[c][0]) << c;
        EXPECT_FLOAT_EQ(v[8], t.uv[c][1]) << c;
    }
    // The last corner's normal (0, 1, 0) went out as (0, 0, -1).
    GLfloat nrm[4];
    glGetFloatv(GL_CURRENT_NORMAL, nrm);
    EXPECT_EQ((std::array<float, 3>{nrm[0], nrm[1], nrm[2]}), (std::array<float, 3>{0, 0, -1}));

    // A camera-space normal (0, 0, 1) goes out as (0, 1, 0).
    w.s.geomobjlist[0].vertlist[2].normal = {0, 0, 1};
    drawscene(w.s, 0);
    glGetFloatv(GL_CURRENT_NORMAL, nrm);
    EXPECT_EQ((std::array<float, 3>{nrm[0], nrm[1], nrm[2]}), (std::array<float, 3>{0, 1, 0}));
}

TEST_F(Draw, NameChoosesTextureAndBlending) {
    struct row {
        std::string name;
        GLint texture;  // 99: nothing bound
        bool blend;
    };
    // Every row of the table as drawing uses it; what the rows hold, texture by texture: two eye rows on
    // 16 and two wing rows on 17 that blend, eight of the fly's and the teeth on 21, the plant's ten on
    // 20 of which the three base leaves blend, the floor on 15, the sky on 13 and the flower on 14.
    std::vector<row> rows;
    std::map<std::pair<GLint, bool>, int> kinds;
    for (const objtexture& t : objtextures) {
        rows.push_back({t.name, GLint(t.texname), t.blend});
        kinds[{GLint(t.texname), t.blend}]++;
    }
    EXPECT_EQ(kinds, (std::map<std::pair<GLint, bool>, int>{{{13, false}, 1}, {{14, false}, 1}, {{15, false}, 1},
                                                             {{16, true}, 2},  {{17, true}, 2},  {{20, false}, 7},
                                                             {{20, true}, 3},  {{21, false}, 8}}));
    // Exact and case-sensitive: letter case, a leading zero, one character more or less.
    for (const char* other : {"Bod", "geosphere01", "tooth01", "tooth3", "bodx", "flyeyel ", "flyeye", ""})
        rows.push_back({other, 99, false});
    for (const row& r : rows) {
        world w;
        w.setcam({0, 0, 0}, {0, 10, 0});
        obj o;
        o.name = r.name;
        o.mapped = true;
        o.tris = {screentri(0, 15, 0)};
        w.setobjs({o});
        glBindTexture(GL_TEXTURE_2D, 99);
        glDisable(GL_BLEND);
        drawscene(w.s, 0);
        EXPECT_EQ(boundtexture(), r.texture) << '"' << r.name << '"';
        EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), r.blend) << '"' << r.name << '"';
    }
}

TEST_F(Draw, MappedFaceShowsItsTextureAndAnUnlistedNameKeepsTheLastBinding) {
    solidtexture(21, 200, 40, 10);
    solidtexture(55, 10, 180, 60);
    world w;
    w.setcam({0, 0, 0}, {0, 10, 0});
    obj bod, other;
    bod.name = "bod";
    bod.mapped = true;
    bod.tris = {screentri(-3, 15, 0)};
    other.name = "stranger";
    other.mapped = true;
    other.tris = {screentri(3, 15, 0)};
    w.setobjs({bod, other});

    // The stranger follows bod in the same call, so it draws with bod's texture.
    clear();
    glBindTexture(GL_TEXTURE_2D, 55);
    drawscene(w.s, 0);
    auto l = onscreen(-3, 15, 0), r = onscreen(3, 15, 0);
    EXPECT_EQ(pixel(l[0], l[1]), (std::array<int, 3>{200, 40, 10}));
    EXPECT_EQ(pixel(r[0], r[1]), (std::array<int, 3>{200, 40, 10}));
    EXPECT_EQ(boundtexture(), 21);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    // Alone, the stranger draws with whatever was bound before.
    world alone;
    alone.setcam({0, 0, 0}, {0, 10, 0});
    alone.setobjs({other});
    clear();
    glBindTexture(GL_TEXTURE_2D, 55);
    drawscene(alone.s, 0);
    EXPECT_EQ(pixel(r[0], r[1]), (std::array<int, 3>{10, 180, 60}));
    EXPECT_EQ(boundtexture(), 55);
}

TEST_F(Draw, TexturingAfterTheLastFace) {
    // Texturing goes off only when the very last face drawn is mapped.
    struct row {
        const char* what;
        std::vector<std::pair<const char*, bool>> objs;  // name, mapped
        bool before, after;
    };
    const row rows[] = {
        {"mapped last", {{"bod", true}}, false, false},
        {"mapped last, texturing on before", {{"x", false}, {"bod", true}}, true, false},
        {"unmapped after mapped", {{"bod", true}, {"x", false}}, false, true},
        {"unmapped only, off before", {{"x", false}}, false, false},
        {"unmapped only, on before", {{"x", false}}, true, true},
    };
    for (const row& r : rows) {
        world w;
        w.setcam({0, 0, 0}, {0, 10, 0});
        std::vector<obj> objs;
        for (auto& [name, mapped] : r.objs) {
            obj o;
            o.name = name;
            o.mapped = mapped;
            o.tris = {screentri(0, 15, 0)};
            objs.push_back(o);
        }
        w.setobjs(objs);
        if (r.before) glEnable(GL_TEXTURE_2D); else glDisable(GL_TEXTURE_2D);
        drawscene(w.s, 0);
        EXPECT_EQ(bool(glIsEnabled(GL_TEXTURE_2D)), r.after) << r.what;
    }
}

TEST_F(Draw, UnmappedFacesUseTheLastTextureCoordinate) {
    world w;
    w.setcam({0, 0, 0}, {0, 10, 0});
    obj mapped, bare, notverts;
    mapped.name = "bod";
    mapped.mapped = true;
    mapped.tris = {screentri(0, 15, 0)};
    mapped.tris[0].uv[2][0] = 0.125f;
    mapped.tris[0].uv[2][1] = 0.875f;
    bare.name = "x";
    bare.tris = {screentri(0, 15, 0)};
    bare.tris[0].uv[2][0] = 0.75f;  // present but unused: the material is unmapped
    w.setobjs({mapped, bare});
    glTexCoord2f(0.5f, 0.5f);
    drawscene(w.s, 0);
    GLfloat t[4];
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, t);
    EXPECT_EQ(t[0], 0.125f);
    EXPECT_EQ(t[1], 0.875f);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));

    // A mapped material on an object without texture vertices: textured and bound, no coordinates sent.
    world w2;
    w2.setcam({0, 0, 0}, {0, 10, 0});
    notverts.name = "floor";
    notverts.mapped = true;
    notverts.withtverts = false;
    notverts.tris = {screentri(0, 15, 0)};
    w2.setobjs({notverts, bare});
    glDisable(GL_TEXTURE_2D);
    glTexCoord2f(0.25f, 0.5f);
    drawscene(w2.s, 0);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, t);
    EXPECT_EQ(t[0], 0.25f);
    EXPECT_EQ(t[1], 0.5f);
    EXPECT_EQ(boundtexture(), 15);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(Draw, BlendingStaysOnUntilAnOverlay) {
    world w;
    w.setcam({0, 0, 0}, {0, 10, 0});
    obj wing, floor;
    wing.name = "flywingl";
    wing.mapped = true;
    wing.tris = {screentri(0, 15, 0)};
    floor.name = "floor";
    floor.mapped = true;
    floor.tris = {screentri(0, 15, 0)};
    w.setobjs({wing, floor});
    glDisable(GL_BLEND);
    drawscene(w.s, 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));

    // The next frame starts blended; the floor alone does not switch it off.
    world next;
    next.setcam({0, 0, 0}, {0, 10, 0});
    next.setobjs({floor});
    drawscene(next.s, 1);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));

    // An overlay switches blending off and leaves texturing on with its image bound.
    drawoverlay(192, 0.5f);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    drawscene(next.s, 2);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(Draw, FrameAfterAnOverlayStartsTexturedWithTheOverlayImage) {
    solidtexture(193, 30, 90, 250);
    world w;
    w.setcam({0, 0, 0}, {0, 10, 0});
    obj plain;
    plain.name = "x";
    plain.tris = {screentri(0, 15, 0)};
    w.setobjs({plain});
    drawoverlay(193, 0.0f);
    glDisable(GL_LIGHTING);  // the overlay switched it on; here only the texture should colour the face
    clear();
    drawscene(w.s, 0);
    auto at = onscreen(0, 15, 0);
    EXPECT_EQ(pixel(at[0], at[1]), (std::array<int, 3>{30, 90, 250}));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(boundtexture(), 193);
}
