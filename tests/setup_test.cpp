/*
 * Runs setupscene on a small production written to a temporary folder, then reads the result back
 * from the scene, the pool, the animation and OpenGL itself. The fixture holds the mesh and
 * animation as editable records; a test alters them first, then calls writeproduction, then run,
 * which keeps the return value and the stderr text apart. The images are written beforehand, so a
 * test can remove one. The GL checks lean on the context's initial values, which is why the
 * fixture opens a context for each test and gives it an unusual size.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render/render.h"
#include "tests/glcontext.h"
#include "tools/writer/writer.h"

namespace fs = std::filesystem;

namespace {

struct fixed {
    const char* file;
    // The GL texture name the image must end up under. The numbers are not contiguous, so they
    // can't be derived from the index.
    GLuint name;
    int w, h;  // a size of its own, so each name shows which file it got
};

// Sides are powers of two. The first entry is also used by index, where name 13 is contested by a
// material image.
const fixed fixedimages[12] = {
    {"gfx/sunset.tga", 13, 4, 2},  {"gfx/daisy.tga", 14, 8, 2},   {"gfx/eyes.tga", 16, 16, 2},
    {"gfx/floor.tga", 15, 32, 2},  {"gfx/wing.tga", 17, 2, 4},    {"gfx/plova.tga", 19, 2, 8},
    {"gfx/n.tga", 190, 2, 16},     {"gfx/c.tga", 191, 2, 32},     {"gfx/w.tga", 192, 4, 4},
    {"gfx/f.tga", 193, 8, 8},      {"gfx/evrgreen.tga", 20, 16, 16}, {"gfx/skin.tga", 21, 4, 8},
};

// Returns 0 for a name without an image: binding an unused name creates an empty texture object,
// and its level 0 has width 0. The name stays bound afterwards.
GLint texwidth(GLuint name) {
    glBindTexture(GL_TEXTURE_2D, name);
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &v);
    return v;
}

GLint texheight(GLuint name) {
    glBindTexture(GL_TEXTURE_2D, name);
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &v);
    return v;
}

// n is the number of values the parameter has, 4 for a colour and 1 for an attenuation; it must
// not exceed the 4 that v holds.
std::vector<float> lightparam(GLenum light, GLenum what, int n) {
    GLfloat v[4] = {};
    glGetLightfv(light, what, v);
    return std::vector<float>(v, v + n);
}

// A production in a folder of its own: one object "bod" with two keys, two cams, the twelve images.
class Setup : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs a writable string, and dir is taken
        // from it only after it succeeded.
        std::string tmpl = (fs::temp_directory_path() / "mirewort-setup-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        production.root = tmpl;
        // A window of another size than 640 x 480 shows that set-up sets the viewport.
        ASSERT_TRUE(gl.open(320, 240)) << SDL_GetError();

        wobject bod;
        bod.name = "bod";
        bod.verts = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
        bod.edges = {0, 0, 0};
        bod.faces = {wface()};
        mesh.materials = {wmaterial()};
        // Kept equal to the number of cams in the animation below; a test that changes one changes
        // the other.
        mesh.camcount = 2;
        mesh.objects = {bod};

        wtrack t;
        // The same name as the object's, since these keys are expected to be linked to it.
        t.name = "bod";
        t.keys = {movekey(0, {0, 0, 0}), movekey(20, {1, 0, 0})};
        wcam c = stillcam({0, -10, 0}, {0, 0, 0}, 60);
        // Differs from a fresh scene's 0, so the check on firstframe proves that the range was
        // carried over.
        animation.firstframe = -3;
        animation.lastframe = 40;
        animation.cams = {c, c};
        animation.tracks = {t};

        for (const fixed& f : fixedimages) writeimage(f);
    }
    // Runs even when SetUp stopped at a failed ASSERT; dir is then possibly empty and nothing is
    // removed.
    void TearDown() override {
        fs::remove_all(dir);
    }

    void writeimage(const fixed& f) {
        // Three bytes a pixel for 24 bits: the 4 x 2 image gets 24 bytes, each 90.
        ASSERT_TRUE(writefile(at(f.file), writetga(f.w, f.h, 24, std::vector<uint8_t>(size_t(f.w * f.h * 3), 90))));
    }
    // Writes the records as they stand now, so edits must come first. Calling it again restores
    // files that were removed or cut.
    void writeproduction() {
        ASSERT_TRUE(writefile(at("data/1.plm"), writemesh(mesh)));
        ASSERT_TRUE(writefile(at("data/1a.plm"), writeanim(animation)));
    }
    // A file of the production by its path there.
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // Runs set-up, keeping what reached the standard error stream.
    int32_t run() {
        // gtest allows one stderr capture at a time, so each must be fetched before the next
        // starts.
        testing::internal::CaptureStderr();
        int32_t r = setupscene(production, s, pool, a, &box);
        err = testing::internal::GetCapturedStderr();
        return r;
    }
    // Nothing of the GL state set-up sets has been set.
    void expectnostate() {
        // These are disabled in a new context, so one found enabled was switched on by set-up.
        for (GLenum cap : {GL_LIGHT0, GL_LIGHT1, GL_LIGHT2, GL_LIGHTING, GL_FOG, GL_BLEND})
            EXPECT_FALSE(glIsEnabled(cap)) << cap;
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ(vp[2], 320);
        EXPECT_EQ(vp[3], 240);
        GLint src = 0, dst = 0;
        glGetIntegerv(GL_BLEND_SRC, &src);
        glGetIntegerv(GL_BLEND_DST, &dst);
        EXPECT_EQ(src, GL_ONE);
        EXPECT_EQ(dst, GL_ZERO);
        // GL's initial diffuse is white for light 0 alone; the other lights start black, hence two
        // different expectations.
        EXPECT_EQ(lightparam(GL_LIGHT0, GL_DIFFUSE, 4), (std::vector<float>{1, 1, 1, 1}));
        EXPECT_EQ(lightparam(GL_LIGHT1, GL_DIFFUSE, 4), (std::vector<float>{0, 0, 0, 1}));
        GLfloat density = 0;
        glGetFloatv(GL_FOG_DENSITY, &density);
        EXPECT_EQ(density, 1.0f);
        for (const fixed& f : fixedimages) EXPECT_EQ(texwidth(f.name), 0) << f.file;
    }

    fs::path dir;
    loadctx production;  // the folder as root; the lines reach standard error as the presentation's do
    glcontext gl;
    wmesh mesh;
    wanim animation;
    scene s;
    texpool pool;
    // Destroyed before pool and s, as members go in reverse order. The scene's objects borrow key
    // lists from it, so the scene's release must not free them.
    anim a;
    std::string err;
    const char* box = nullptr;
};

}  // namespace

TEST_F(Setup, FillsTheObjectsAndBindsTheAnimation) {
    writeproduction();
    ASSERT_EQ(run(), setup_done) << err;
    EXPECT_EQ(err, "");
    // 4 MiB, 4 x 1024 x 1024.
    EXPECT_EQ(pool.size, 4194304);
    EXPECT_EQ(s.pool, &pool);
    ASSERT_EQ(s.geomobjcount, 1);
    EXPECT_STREQ(s.geomobjlist[0].name, "bod");
    ASSERT_EQ(a.trackcount, 1);
    // Compares addresses: the object borrows the track's keys and holds no copy.
    EXPECT_EQ(s.geomobjlist[0].animkeylist, a.tracks[0].animkeylist);
    EXPECT_EQ(s.geomobjlist[0].keycount, 2);
    EXPECT_EQ(s.firstframe, -3);
    EXPECT_EQ(s.lastframe, 40);
    ASSERT_EQ(s.camcount, 2);
    for (int i = 0; i < 2; i++) {
        // The cams get 640 x 480 although the window is 320 x 240, so the size doesn't follow the
        // window.
        EXPECT_EQ(s.camlist[i].width, 640.0f);
        EXPECT_EQ(s.camlist[i].height, 480.0f);
        EXPECT_EQ(s.camlist[i].scale, 1.0f);
        EXPECT_EQ(s.camlist[i].poslist, a.camlist[i].poslist);
    }
}

TEST_F(Setup, LeavesLightsFogViewportAndBlendFunction) {
    writeproduction();
    ASSERT_EQ(run(), setup_done) << err;

    // Only light 1 is switched on, yet the rows below expect parameters on all three lights.
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT1));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT2));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    // The blend function is set further down while blending itself stays off.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    struct row {
        GLenum light;
        std::vector<float> diffuse;
    };
    const row rows[] = {{GL_LIGHT0, {1.5f, 2.2f, 1.2f, 2.0f}},
                        {GL_LIGHT1, {1.0f, 2.2f, 1.7f, 2.0f}},
                        {GL_LIGHT2, {1.8f, 1.0f, 1.0f, 2.0f}}};
    for (const row& r : rows) {
        EXPECT_EQ(lightparam(r.light, GL_DIFFUSE, 4), r.diffuse) << r.light;
        EXPECT_EQ(lightparam(r.light, GL_AMBIENT, 4), (std::vector<float>{0.2f, 0.2f, 1.2f, 0.0f})) << r.light;
        EXPECT_EQ(lightparam(r.light, GL_SPECULAR, 4), (std::vector<float>{1, 1, 1, 1})) << r.light;
        EXPECT_EQ(lightparam(r.light, GL_CONSTANT_ATTENUATION, 1)[0], 0.1f) << r.light;
        EXPECT_EQ(lightparam(r.light, GL_LINEAR_ATTENUATION, 1)[0], 0.05f) << r.light;
        EXPECT_EQ(lightparam(r.light, GL_QUADRATIC_ATTENUATION, 1)[0], 0.0f) << r.light;
    }
    // No position is set: the light keeps GL's initial direction along the view.
    EXPECT_EQ(lightparam(GL_LIGHT1, GL_POSITION, 4), (std::vector<float>{0, 0, 1, 0}));

    EXPECT_TRUE(glIsEnabled(GL_FOG));
    GLint mode = 0;
    glGetIntegerv(GL_FOG_MODE, &mode);
    // Under GL_EXP only the density counts: at distance 7000 the factor is e^-0.7, about 0.5.
    // Start and end are stored but matter only to GL_LINEAR.
    EXPECT_EQ(mode, GL_EXP);
    GLfloat f[4] = {};
    glGetFloatv(GL_FOG_COLOR, f);
    EXPECT_EQ((std::vector<float>(f, f + 4)), (std::vector<float>{0, 0, 0, 0}));
    glGetFloatv(GL_FOG_DENSITY, f);
    EXPECT_EQ(f[0], 0.0001f);
    glGetFloatv(GL_FOG_START, f);
    EXPECT_EQ(f[0], 2000.0f);
    glGetFloatv(GL_FOG_END, f);
    EXPECT_EQ(f[0], 7000.0f);

    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ((std::vector<GLint>(vp, vp + 4)), (std::vector<GLint>{0, 0, 640, 480}));
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
}

TEST_F(Setup, LoadsTheTwelveImagesUnderTheirNames) {
    writeproduction();
    ASSERT_EQ(run(), setup_done) << err;
    for (const fixed& f : fixedimages) {
        // As no two entries share both width and height, an image under the wrong name fails here.
        EXPECT_EQ(texwidth(f.name), f.w) << f.file;
        EXPECT_EQ(texheight(f.name), f.h) << f.file;
    }
}

TEST_F(Setup, MissingImageIsNoFailure) {
    writeproduction();
    fs::remove(at("gfx/n.tga"));
    ASSERT_EQ(run(), setup_done);
    EXPECT_EQ(err, "");
    EXPECT_EQ(texwidth(190), 0);
    // The next name still has its image, so one missing file doesn't end the loading.
    EXPECT_EQ(texwidth(191), 2);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
}

TEST_F(Setup, FixedImageWinsOverAMaterialImageUnderTheSameName) {
    // Material images take the pool's slot numbers as texture names: fourteen of them reach 13.
    mesh.materials.clear();
    // Slots count from 0, so the fourteenth material lands on 13, the name of the sunset image.
    for (int i = 0; i < 14; i++) {
        wmaterial m;
        m.image = "mat" + std::to_string(i) + ".tga";
        mesh.materials.push_back(m);
        ASSERT_TRUE(writefile(at("gfx/" + m.image), writetga(64, 64, 24, std::vector<uint8_t>(64 * 64 * 3, 1))));
    }
    writeproduction();
    ASSERT_EQ(run(), setup_done) << err;
    // Width 4 is the fixed image and 64 a material's; name 12 shows that the material images were
    // really loaded.
    EXPECT_EQ(texwidth(13), 4);
    EXPECT_EQ(texwidth(12), 64);

    // Without its fixed image the number keeps the material image.
    scene s2;
    texpool pool2;
    anim a2;
    fs::remove(at("gfx/sunset.tga"));
    // Drops the texture left by the first run, so that a width of 64 can only come from the
    // second.
    glDeleteTextures(1, &fixedimages[0].name);
    // Captured by hand because run() works on the fixture's own scene, pool and animation, which
    // are already filled.
    testing::internal::CaptureStderr();
    ASSERT_EQ(setupscene(production, s2, pool2, a2, &box), setup_done);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(texwidth(13), 64);
}

// A mesh or animation that does not load stops set-up with its one line, before any GL state is set.
TEST_F(Setup, FailedLoadStopsBeforeAnyState) {
    struct row {
        const char* what;
        const char* file;
        long keep;  // bytes of the file kept; -1: removed
        bool mesh;  // the mesh loaded, so the animation was the one to fail
    };
    const long half = long(writeanim(animation).size() / 2);
    const row rows[] = {
        {"no mesh", "data/1.plm", -1, false},
        {"no animation", "data/1a.plm", -1, true},
        {"animation cut in half", "data/1a.plm", half, true},
    };
    // Rows share one GL context, so state set by an earlier row would also show up in a later one.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        writeproduction();
        if (r.keep < 0) {
            fs::remove(at(r.file));
        } else {
            fs::resize_file(at(r.file), uintmax_t(r.keep));
        }
        // These hide the fixture's members, giving each row untouched objects.
        scene s;
        texpool pool;
        anim a;
        testing::internal::CaptureStderr();
        // Cleared so that the message of the previous row can't satisfy the checks.
        box = nullptr;
        EXPECT_EQ(setupscene(production, s, pool, a, &box), setup_failed);
        err = testing::internal::GetCapturedStderr();
        ASSERT_NE(box, nullptr);
        EXPECT_STREQ(box, r.mesh ? "ANIM error: couldn't load!" : "MESH error: couldn't load!");
        // The box is the caller's to show: set-up itself shows none.
        EXPECT_EQ(err.find("couldn't load!"), std::string::npos) << err;
        // The pool was given its budget and linked either way.
        EXPECT_EQ(pool.size, 4194304);
        EXPECT_EQ(s.pool, &pool);
        if (r.mesh) {
            EXPECT_EQ(s.geomobjcount, 1);
            // The mesh's object is there but has no keys, as linking needs a loaded animation.
            EXPECT_EQ(s.geomobjlist[0].animkeylist, nullptr);
        } else {
            // The animation was never started.
            EXPECT_EQ(a.initialized, 0);
            EXPECT_EQ(a.trackcount, 0);
        }
        expectnostate();
    }
}

TEST_F(Setup, SceneWithoutCams) {
    mesh.camcount = 0;
    animation.cams.clear();
    writeproduction();
    ASSERT_EQ(run(), setup_done) << err;
    EXPECT_EQ(s.camcount, 0);
    // Light 1 starts disabled, so this shows that set-up went on to the GL state without cams.
    EXPECT_TRUE(glIsEnabled(GL_LIGHT1));
}
