// The exporter's array path against the presentation's per-face path: two contexts side by side, the
// same frames drawn in each with the overlays between them as the shell draws them, and the pixels and
// the GL state compared after every call.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/view.h"
#include "render/fastdraw.h"
#include "render/render.h"
#include "tests/glcontext.h"
#include "tests/heard.h"
#include "tests/program.h"
#include "tools/writer/mp3.h"

namespace fs = std::filesystem;

namespace {

// Everything the next call (overlays or the next frame) can find that a frame path leaves behind.
std::string glstate() {
    GLfloat nrm[4] = {}, st[4] = {}, colour[4] = {};
    glGetFloatv(GL_CURRENT_NORMAL, nrm);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, st);
    glGetFloatv(GL_CURRENT_COLOR, colour);
    GLint bound = -1, mode = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    char line[512];
    std::snprintf(line, sizeof line,
                  "texturing %d blend %d lighting %d depth %d normalize %d bound %d mode %#x normal %a %a %a "
                  "texcoord %a %a %a %a colour %a %a %a %a arrays %d %d %d %d",
                  glIsEnabled(GL_TEXTURE_2D), glIsEnabled(GL_BLEND), glIsEnabled(GL_LIGHTING),
                  glIsEnabled(GL_DEPTH_TEST), glIsEnabled(GL_NORMALIZE), bound, mode, nrm[0], nrm[1], nrm[2],
                  st[0], st[1], st[2], st[3], colour[0], colour[1], colour[2], colour[3],
                  glIsEnabled(GL_VERTEX_ARRAY), glIsEnabled(GL_NORMAL_ARRAY), glIsEnabled(GL_TEXTURE_COORD_ARRAY),
                  glIsEnabled(GL_COLOR_ARRAY));
    return line;
}

// Where two read-backs first differ, and in how many pixels.
std::string difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width) {
    size_t count = 0, first = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        if (std::memcmp(&a[i], &b[i], 4) != 0 && count++ == 0) first = i / 4;
    if (count == 0) return "";
    return std::to_string(count) + " pixels differ, first at (" + std::to_string(first % size_t(width)) + ", " +
           std::to_string(first / size_t(width)) + ")";
}

// The stream position of the soundtrack at a frame: the offset of the MPEG frame heard at its play time.
struct mp3clock : musicclock {
    std::vector<mp3frame> frames;
    int32_t ms = 0;
    int32_t playtime() override { return ms; }
    int32_t position() override {
        if (frames.size() < 2) return 0;
        const size_t k = 1 + size_t(double(ms) * frames[1].samplerate / 1000.0) / size_t(frames[1].samples);
        return int32_t(frames[k < frames.size() ? k : frames.size() - 1].offset);
    }
};

// A clock that reports the position a test sets.
struct setclock : musicclock {
    int32_t p = 0;
    int32_t playtime() override { return 0; }
    int32_t position() override { return p; }
};

// Two contexts, one per path; each side keeps its own overlay fades.
struct twin {
    glcontext gl[2];
    overlays fades[2];
    int width = 0, height = 0;
    std::vector<uint8_t> px[2];

    bool open(int w, int h) {
        width = w, height = h;
        return gl[0].open(w, h) && gl[1].open(w, h);
    }
    void use(int side) { SDL_GL_MakeCurrent(gl[side].window, gl[side].context); }

    std::vector<uint8_t> read() {
        std::vector<uint8_t> p(size_t(width) * size_t(height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }

    // One drawing pass of the shell on both sides: clear, the scene, the overlays. The scene of side 0
    // goes through drawscene, that of side 1 through drawscenefast (they may be the same scene).
    void pass(scene* scenes[2], int32_t frame, musicclock& clock, const std::string& what) {
        std::string scenestate[2], overlaystate[2];
        std::vector<uint8_t> scenepx[2];
        for (int side = 0; side < 2; side++) {
            use(side);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            (side ? drawscenefast : drawscene)(*scenes[side], frame);
            scenestate[side] = glstate();
            scenepx[side] = read();
            drawoverlays(fades[side], clock);
            overlaystate[side] = glstate();
            px[side] = read();
        }
        ASSERT_EQ(scenestate[0], scenestate[1]) << what << ": after the scene";
        ASSERT_EQ(difference(scenepx[0], scenepx[1], width), "") << what << ": the scene";
        ASSERT_EQ(overlaystate[0], overlaystate[1]) << what << ": after the overlays";
        ASSERT_EQ(difference(px[0], px[1], width), "") << what << ": with the overlays";
    }
};

// The sample production, written by mirewort-make into a folder of its own, gone when it ends.
struct production {
    fs::path dir;
    int status = -1;
    production() {
        std::string tmpl = (fs::temp_directory_path() / "mirewort-fast-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        status = run({bin("mirewort-make"), dir.string()}).status;
    }
    ~production() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The show in a folder as the presentation holds it: set up in the current context, its lines kept.
struct loadedshow {
    scene s;
    texpool pool;
    anim a;
    int32_t ok = 0;
    explicit loadedshow(const std::string& dir) {
        heard told(dir);
        const char* box = nullptr;
        ok = setupscene(told.ctx, s, pool, a, &box);
        setview();
    }
};


// A scene built record by record, as the mesh reader and the binding leave it: objects of faces that
// are each mapped ('m') or not ('u'), scattered over the view at random so that they overlap, with
// texture coordinates well outside 0 to 1 and a key list that moves them every few frames.
struct fixture {
    std::vector<std::unique_ptr<animkey[]>> keys;
    camkey eye[2] = {{0, {0, -2, 0}}, {4, {1, -3, 0.5f}}}, target[1] = {{0, {0, 20, 0}}};
    scene s;
    uint32_t seed = 12345;

    float rnd(float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    }

    struct obj {
        const char* name;
        const char* faces;
        bool tverts = true;
    };

    explicit fixture(const std::vector<obj>& objs) {
        s.materiallist = new material[2];
        s.materialcount = 2;
        s.materiallist[1].mapped = 1;
        s.camlist = new cam[1];
        s.camcount = 1;
        s.camlist[0].poslist = eye;
        s.camlist[0].poscount = 2;
        s.camlist[0].targetlist = target;
        s.camlist[0].targetcount = 1;
        s.geomobjlist = new geomobj[objs.size()];
        s.geomobjcount = int32_t(objs.size());
        for (size_t i = 0; i < objs.size(); i++) {
            geomobj& g = s.geomobjlist[i];
            const size_t len = std::strlen(objs[i].name);
            g.name = new char[len + 1];
            std::memcpy(g.name, objs[i].name, len + 1);
            const int32_t n = int32_t(std::strlen(objs[i].faces));
            // Corners share verts: face f uses verts f, f + 1 and f + 2.
            g.vertcount = n + 2;
            g.vertlist = new vert[size_t(g.vertcount)];
            for (int32_t v = 0; v < g.vertcount; v++) {
                g.vertlist[v].pos = {rnd(-9, 9), rnd(8, 30), rnd(-7, 7)};
                g.vertlist[v].normal = {rnd(-1, 1), rnd(-1, 0.2f), rnd(-1, 1)};
            }
            // Every third face has coordinates of its own; the others share one per vert, so a vert
            // is met again both with its coordinate and with another.
            if (objs[i].tverts) {
                g.tvertcount = 3 * n + g.vertcount;
                g.tvertlist = new tvert[size_t(g.tvertcount)];
                for (int32_t k = 0; k < g.tvertcount; k++) g.tvertlist[k] = {rnd(-1, 2), rnd(-1, 2)};
            }
            g.facecount = n;
            g.facelist = new face[size_t(n)];
            for (int32_t f = 0; f < n; f++) {
                face& fc = g.facelist[f];
                fc.material = &s.materiallist[objs[i].faces[f] == 'm' ? 1 : 0];
                for (int c = 0; c < 3; c++) {
                    // Every other face wound the other way: some of them are culled.
                    const int32_t v = f + (f % 2 ? 2 - c : c);
                    fc.verts[c] = &g.vertlist[v];
                    fc.vertidx[c] = v;
                    fc.edges[c] = nullptr;
                    fc.tverts[c] = objs[i].tverts ? &g.tvertlist[f % 3 ? 3 * n + v : 3 * f + c] : nullptr;
                }
            }
            keys.emplace_back(new animkey[3]);
            for (int k = 0; k < 3; k++) {
                keys.back()[k].frame = int16_t(3 * k);
                translate(keys.back()[k].transform, vset(rnd(-2, 2), rnd(-2, 2), rnd(-2, 2)));
            }
            g.animkeylist = keys.back().get();
            g.keycount = 3;
        }
    }
};

// An image of strong texel-to-texel changes and, with alpha, an opacity that changes too, so that a
// wrong texture, coordinate or blend shows.
void patterntexture(GLuint name, bool alpha) {
    std::vector<uint8_t> px;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            px.insert(px.end(), {uint8_t(name * 37 + x * 31), uint8_t(name * 11 + y * 29), uint8_t(x * y * 7 + name),
                                 uint8_t(alpha ? 40 + (x + y) * 14 : 255)});
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

// The shell's fixed state, lit by one light; the current colour becomes the material, so the colour the
// overlays leave shows on the faces of the next frame. Every texture the table or the overlays name.
void fixturestate() {
    setview();
    glViewport(0, 0, 160, 120);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    for (GLuint name : {13u, 14u, 15u, 16u, 17u, 20u, 21u, 19u, 190u, 191u, 192u, 193u})
        patterntexture(name, name != 15 && name != 13);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The production in dir drawn both ways at a size, every stride-th frame.
void drawshow(const std::string& dir, int width, int height, int32_t stride) {
    twin t;
    ASSERT_TRUE(t.open(width, height)) << SDL_GetError();
    std::unique_ptr<loadedshow> shows[2];
    for (int side = 0; side < 2; side++) {
        t.use(side);
        shows[side] = std::make_unique<loadedshow>(dir);
        ASSERT_EQ(shows[side]->ok, 1);
        glViewport(0, 0, width, height);
    }
    mp3clock clock;
    clock.frames = mp3frames(slurpbytes(dir + "/data/track.mp3"));
    ASSERT_GT(clock.frames.size(), 2u);
    scene* scenes[2] = {&shows[0]->s, &shows[1]->s};
    const int32_t first = shows[0]->s.firstframe < 0 ? 0 : shows[0]->s.firstframe;
    bool title = false, gap = false, all = false;
    for (int32_t f = first; f <= shows[0]->s.lastframe; f += stride) {
        clock.ms = int32_t(int64_t(f) * 1000 / 15);
        const int32_t pos = clock.position();
        title |= pos < 342000;
        gap |= pos >= 342000 && pos < 342500;
        all |= pos >= 447000;
        t.pass(scenes, f, clock, std::to_string(width) + "x" + std::to_string(height) + ", frame " + std::to_string(f));
        if (testing::Test::HasFatalFailure()) return;
    }
    if (stride == 1) {
        EXPECT_TRUE(title && gap && all) << "the track crosses every overlay threshold";
    }
}

}  // namespace

// Every frame of the sample production, the overlays drawn from its own soundtrack: every overlay
// threshold, the gap without overlays and every cut of the animation are crossed on the way. At a
// quarter of the window each way the vertex work is whole and the fill a sixteenth; frames spread over
// the run are drawn at the full size too.
TEST(FastDraw, SampleProductionFrameForFrame) {
    production p;
    ASSERT_EQ(p.status, 0);
    drawshow(p.dir.string(), 160, 120, 1);
    if (HasFatalFailure()) return;
    drawshow(p.dir.string(), 640, 480, 37);
}

// Scenes made to show each piece of state that carries from face to face and from frame to frame, drawn
// over frames whose stream positions bring every overlay, none at all, and the first frame's bare state.
TEST(FastDraw, FixturesCarryEveryPieceOfState) {
    const struct {
        const char* what;
        std::vector<fixture::obj> objs;
    } rows[] = {
        {"carried state",
         {
             {"lead", "uu"},             // first: the state the frame before left
             {"bod", "mmummmm"},         // an unmapped face after mapped ones in one object
             {"x", "uuu"},               // an unmapped object after a mapped one
             {"floor", "mm", false},     // mapped without texture vertices: the current coordinate
             {"flywingl", "umum"},       // blending switched on at the first mapped face
             {"stranger", "mu"},         // a name in no row: the binding stays
             {"GeoSphere01", "uu"},      // the last face unmapped: texturing stays on
         }},
        {"last face mapped",
         {
             {"baseplantl2", "mm"},
             {"tooth1", "um", false},
             {"plantflower", "umm"},
         }},
        // Both rows bind texture 20 and only the second blends: blending is switched on where the texture
        // is bound already, the frame after overlays that left blending off.
        {"a blending row whose texture is bound", {{"plantleaf1", "mm"}, {"baseplantl1", "mm"}}},
        {"nothing mapped", {{"bod", "uuu"}, {"y", "uu"}}},
        {"no row at all", {{"nameless", "mmum"}, {"Bod", "mu"}}},
        {"no faces", {{"bod", ""}}},
    };
    // Frame numbers step through the keys (at 0, 3 and 6) and back again.
    const struct {
        int32_t frame, position;
    } passes[] = {{0, 0},      {1, 341999}, {2, 342000}, {3, 342499}, {4, 342500}, {5, 377000},
                  {6, 412000}, {7, 447000}, {8, 342100}, {3, 342200}, {9, 100000}, {2, 342300}};
    for (const auto& r : rows) {
        twin t;
        ASSERT_TRUE(t.open(160, 120)) << SDL_GetError();
        for (int side = 0; side < 2; side++) {
            t.use(side);
            fixturestate();
        }
        fixture fx(r.objs);
        scene* scenes[2] = {&fx.s, &fx.s};
        setclock clock;
        for (size_t i = 0; i < sizeof passes / sizeof passes[0]; i++) {
            clock.p = passes[i].position;
            t.pass(scenes, passes[i].frame, clock, std::string(r.what) + ", pass " + std::to_string(i));
            if (HasFatalFailure()) return;
        }
    }
}
