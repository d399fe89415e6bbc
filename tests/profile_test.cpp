// The drawing profile: its reader, and a profile production drawn in a real offscreen context.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/view.h"
#include "render/fastdraw.h"
#include "render/profile.h"
#include "render/render.h"
#include "scene/profile.h"
#include "tests/glcontext.h"
#include "tests/heard.h"
#include "tests/profileshow.h"
#include "tests/program.h"
#include "tests/scratchdir.h"

namespace {

const int W = 320, H = 240;

// The show in a folder set up in the current context, as the presentation holds it.
struct loadedshow {
    heard told;
    scene s;
    texpool pool;
    anim a;
    int32_t ok = 0;
    explicit loadedshow(const std::string& dir) : told(dir) {
        const char* box = nullptr;
        ok = setupscene(told.ctx, s, pool, a, &box);
        setview();
        glViewport(0, 0, W, H);
    }
};

struct picture {
    std::vector<uint8_t> px;
    const uint8_t* at(int x, int y) const { return &px[(size_t(y) * W + size_t(x)) * 4]; }  // y from the bottom
    bool lit(int x, int y) const { return at(x, y)[0] > 8 || at(x, y)[1] > 8 || at(x, y)[2] > 8; }
};

picture read() {
    picture p;
    p.px.resize(size_t(W) * H * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, p.px.data());
    return p;
}

// A world point on the plane y = 0 (4 m before the first frame's camera) as a pixel of the picture.
int column(float x) { return int(std::lround((x / (4 * std::tan(profileshow::lens / 2) * 4 / 3) + 1) / 2 * W - 0.5)); }
int row(float z) { return int(std::lround((z / (4 * std::tan(profileshow::lens / 2)) + 1) / 2 * H - 0.5)); }

struct setclock : musicclock {
    int32_t p = 0;
    int32_t playtime() override { return 0; }
    int32_t position() override { return p; }
};

std::string state() {
    GLint bound = -1, mode = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    char line[200];
    std::snprintf(line, sizeof line, "texturing %d blend %d cull %d lighting %d depth %d bound %d mode %#x arrays %d %d %d",
                  glIsEnabled(GL_TEXTURE_2D), glIsEnabled(GL_BLEND), glIsEnabled(GL_CULL_FACE), glIsEnabled(GL_LIGHTING),
                  glIsEnabled(GL_DEPTH_TEST), bound, mode, glIsEnabled(GL_VERTEX_ARRAY), glIsEnabled(GL_NORMAL_ARRAY),
                  glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    return line;
}

}  // namespace

// The reader's rules over a table of files: what each entry sets, what is passed over with a warning
// and what refuses the file in one line naming file and line.
TEST(Profile, ReaderTakesEntriesWarnsAndRefuses) {
    const std::string head = "mirewort-profile 1\n";
    const struct {
        std::string text;
        int32_t status;
        const char* said;  // in the warnings (status 0) or the failure (status 1)
    } rows[] = {
        {head, 0, ""},
        {"\xEF\xBB\xBF" + head + "near 0.5 # a comment\n\n  far 40\r\n", 0, ""},
        {head + "shadow on\n", 0, "p.txt:2: unknown entry 'shadow' passed over\n"},
        {head + "material 1 glossy\n", 0, "p.txt:2: unknown material setting 'glossy' passed over\n"},
        {head + "light spot 1 1 1 1 0 0 1\n", 0, "p.txt:2: unknown light kind 'spot' passed over\n"},
        {"", 1, "p.txt:1: the first line must be \"mirewort-profile 1\"\n"},
        {"# profile\n" + head, 1, "p.txt:1: the first line must be"},
        {"mirewort-profile 2\n", 1, "p.txt:1: format version 2 is not one this program reads (1)\n"},
        {head + "\nnear 0\n", 1, "p.txt:3: near must be a number above 0\n"},
        {head + "near -1\n", 1, "p.txt:2: near must be a number above 0\n"},
        {head + "far x\n", 1, "p.txt:2: far must be a number above 0\n"},
        {head + "near nan\n", 1, "p.txt:2: near must be a number above 0\n"},
        {head + "near 1 2\n", 1, "p.txt:2: '2' after the entry's last field\n"},
        {head + "far 1\nnear 3\n", 1, "p.txt:2: far must be greater than near\n"},
        {head + "near 3000 \n", 0, ""},
        {head + "near 6000\n", 1, "p.txt:2: far must be greater than near\n"},
        {head + "material 9 doublesided\n", 1, "p.txt:2: material 9 is past the mesh's 4 materials\n"},
        {head + "material -1 doublesided\n", 1, "p.txt:2: material needs its place in the table"},
        {head + "material 1x doublesided\n", 1, "p.txt:2: material needs its place in the table"},
        {head + "material 1\n", 1, "p.txt:2: material 1 needs what it sets: doublesided or color\n"},
        {head + "material 1 color 1 0 0\n", 0, ""},
        {head + "material 1 color 1 0 2 1\n", 1, "p.txt:2: a colour must be 4 numbers from 0 to 1, not '2'\n"},
        {head + "material 1 color 1 0\n", 1, "p.txt:2: a colour needs 4 numbers\n"},
        {head + "light sun 1 1 1 3 0 0 0\n", 1, "p.txt:2: a sun's direction must not be 0 0 0\n"},
        {head + "light point 1 1 1 -5 0 0 0\n", 1, "p.txt:2: a light's strength must be 1 number from 0 up, not '-5'\n"},
        {head + "light sun 1 1 1 3 0 0\n", 1, "p.txt:2: a sun light needs its direction, three numbers\n"},
        {head + std::string("near 1\0\n", 8), 1, "p.txt:2: a zero byte; the profile is text\n"},
    };
    for (const auto& r : rows) {
        heard h;
        profile p;
        const int32_t status = readprofile(h.ctx, p, r.text, "p.txt", 4);
        EXPECT_EQ(status, r.status) << r.text;
        EXPECT_EQ(p.present, status == 0) << r.text;
        const std::string& said = r.status ? h.err : h.out;
        if (std::string(r.said).back() == '\n')
            EXPECT_EQ(said, r.said) << r.text;
        else
            EXPECT_EQ(said.find(r.said), 0u) << r.text << "\n" << said;
        if (status) {
            EXPECT_EQ(std::count(h.err.begin(), h.err.end(), '\n'), 1) << "one line: " << h.err;
        }
    }
}

TEST(Profile, ReaderKeepsWhatTheEntriesSay) {
    heard h;
    profile p;
    ASSERT_EQ(readprofile(h.ctx, p,
                          "mirewort-profile 1\nnear 0.25\nfar 80\nmaterial 2 doublesided\nmaterial 2.1 color 0.5 0.25 1 0.5\n"
                          "light point 1 0.9 0.8 800 2 -3 4\nlight sun 1 1 1 3 0 0 -1\n",
                          "p.txt", -1),
              0);
    EXPECT_FLOAT_EQ(p.nearplane, 0.25f);
    EXPECT_FLOAT_EQ(p.farplane, 80);
    EXPECT_EQ(p.light.kind, light_point);
    EXPECT_FLOAT_EQ(p.light.strength, 800);
    EXPECT_FLOAT_EQ(p.light.at.z, 4);
    EXPECT_EQ(p.lightsleft, 1);
    // A sub-material is double-sided with the material above it, in its own colour unless given one.
    const profilematerial own = profileof(p, "2.1"), other = profileof(p, "2.0"), none = profileof(p, "1");
    EXPECT_TRUE(own.doublesided && own.colored && own.color[3] == 0.5f);
    EXPECT_TRUE(other.doublesided && !other.colored);
    EXPECT_FALSE(none.doublesided || none.colored);
}

// The file as a production holds it: none is no profile, a bad one fails the set-up with its box.
TEST(Profile, ProductionWithoutOrWithABadOne) {
    files f = profileshow::production();
    f.erase("data/profile.txt");
    {
        showdir d(f);
        heard h(d.path);
        profile p;
        EXPECT_EQ(loadprofile(h.ctx, p, 6), 0);
        EXPECT_FALSE(p.present);
        EXPECT_EQ(h.out + h.err, "");
    }
    const std::string bad = "mirewort-profile 1\nfar 10\nmaterial 7 doublesided\n";
    f["data/Profile.TXT"] = std::vector<uint8_t>(bad.begin(), bad.end());
    showdir d(f);
    heard h(d.path);
    scene s;
    anim a;
    EXPECT_EQ(loadmeshanim(h.ctx, s, a), 3);
    EXPECT_EQ(h.err, "data/Profile.TXT:3: material 7 is past the mesh's 6 materials\n");
}

// The lens in force: the first cam's value beside its position key, a short list keeping its last.
TEST(Profile, FieldOfViewFollowsThePositionKeys) {
    camkey pos[3] = {{0, {0, -1, 0}}, {5, {0, -2, 0}}, {9, {0, -3, 0}}};
    float fovs[2] = {0.5f, 0.9f};
    scene s;
    EXPECT_FLOAT_EQ(profilefov(s, 3), float(M_PI / 3));
    s.camlist = new cam[1];
    s.camcount = 1;
    s.camlist[0].poslist = pos;
    s.camlist[0].poscount = 3;
    EXPECT_FLOAT_EQ(profilefov(s, 3), float(M_PI / 3));
    s.camlist[0].fovlist = fovs;
    s.camlist[0].fovcount = 2;
    EXPECT_FLOAT_EQ(profilefov(s, 0), 0.5f);
    EXPECT_FLOAT_EQ(profilefov(s, 4), 0.5f);
    EXPECT_FLOAT_EQ(profilefov(s, 5), 0.9f);
    EXPECT_FLOAT_EQ(profilefov(s, 20), 0.9f);
    fovs[1] = 4.0f;  // no lens GL can draw
    EXPECT_FLOAT_EQ(profilefov(s, 6), float(M_PI / 3));
    s.camlist[0].fovlist = nullptr;
}

// The first frame as authored: each object in its own material, through the file's lens, the reversed
// double-sided plane drawn and lit from the side seen, the turned-away one culled, the close one kept.
TEST(Profile, DrawsMaterialsLensSidesAndLight) {
    showdir d(profileshow::production());
    glcontext gl;
    ASSERT_TRUE(gl.open(W, H)) << SDL_GetError();
    loadedshow show(d.path);
    ASSERT_EQ(show.ok, 1) << show.told.err;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawscene(show.s, 0);
    const picture p = read();

    // A face turned to the sun: colour x (0.2 ambient + cos), cos = 1 / sqrt(1.25).
    const float lit = 0.2f + 1 / std::sqrt(1.25f);
    const auto expect = [&](float x, float z, int r, int g, int b, const char* what) {
        const uint8_t* c = p.at(column(x), row(z));
        const auto near = [lit](int got, int want) { return std::abs(got - std::min(255, int(want * lit))) <= 3; };
        EXPECT_TRUE(near(c[0], r) && near(c[1], g) && near(c[2], b))
            << what << ": " << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
    };
    expect(-1.0f, 1.0f, 255, 0, 0, "the image's top");
    expect(-1.0f, 0.3f, 255, 255, 255, "the image's lower part");
    expect(1.0f, 0.6f, 40, 200, 40, "no texture coordinates: its colour alone");
    expect(0.8f, -0.9f, 40, 40, 220, "the first sub-material");
    expect(1.2f, -0.3f, 220, 220, 40, "the second sub-material");
    expect(-1.0f, -0.6f, 230, 120, 30, "double-sided, seen and lit from behind");
    EXPECT_FALSE(p.lit(column(0), row(0.6f))) << "single-sided, turned away";
    // 0.1 m square at 1.5 m: as wide on screen as 0.267 m at 4 m.
    expect(0, 0, 180, 180, 180, "1.5 m before the camera");
    EXPECT_FALSE(p.lit(column(0.3f), row(0)));

    // The lens: the edges of "marked" where 35 degrees put them, within a pixel.
    int top = -1, bottom = -1;
    for (int y = row(0); y < H; y++)
        if (p.lit(column(-1.0f), y)) {
            if (bottom < 0) bottom = y;
            top = y;
        }
    EXPECT_NEAR(top, row(1.1f), 1);
    EXPECT_NEAR(bottom, row(0.1f), 1);
}

// After a frame and its overlays (texturing on, a card bound, blending off, a colour of its own), each
// object starts from nothing of theirs: the next frame is the very frame a fresh context draws.
TEST(Profile, NothingCarriesOverFromFramesOrCards) {
    showdir d(profileshow::production());
    glcontext gl[2];
    ASSERT_TRUE(gl[0].open(W, H) && gl[1].open(W, H)) << SDL_GetError();
    std::unique_ptr<loadedshow> shows[2];
    for (int side = 0; side < 2; side++) {
        SDL_GL_MakeCurrent(gl[side].window, gl[side].context);
        shows[side] = std::make_unique<loadedshow>(d.path);
        ASSERT_EQ(shows[side]->ok, 1);
    }
    SDL_GL_MakeCurrent(gl[0].window, gl[0].context);
    overlays fades;
    setclock clock;
    clock.p = 450000;  // every card but the title's
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawscene(shows[0]->s, 12);
    drawoverlays(fades, clock);
    glBindTexture(GL_TEXTURE_2D, 191);
    glEnable(GL_BLEND);
    glColor4f(0.1f, 0.9f, 0.3f, 0.2f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawscene(shows[0]->s, 13);
    const std::string after = state();
    const picture carried = read();

    SDL_GL_MakeCurrent(gl[1].window, gl[1].context);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawscene(shows[1]->s, 13);
    EXPECT_EQ(after, state());
    EXPECT_TRUE(carried.px == read().px);
    EXPECT_EQ(after.substr(0, 30), "texturing 0 blend 0 cull 1 lig");
}

// The exporter's path draws a profile production as the presentation does, at ten moments spread over
// the run with the cards of every threshold drawn over them: the same pixels, the same state left.
TEST(Profile, FastPathEqualsThePlayer) {
    showdir d(profileshow::production());
    glcontext gl[2];
    ASSERT_TRUE(gl[0].open(W, H) && gl[1].open(W, H)) << SDL_GetError();
    std::unique_ptr<loadedshow> shows[2];
    overlays fades[2];
    for (int side = 0; side < 2; side++) {
        SDL_GL_MakeCurrent(gl[side].window, gl[side].context);
        shows[side] = std::make_unique<loadedshow>(d.path);
        ASSERT_EQ(shows[side]->ok, 1);
    }
    const int32_t positions[10] = {0, 100000, 341999, 342000, 342500, 377000, 390000, 412000, 447000, 500000};
    for (int i = 0; i < 10; i++) {
        const int32_t frame = i * 3;
        picture scenes[2], whole[2];
        std::string states[2];
        for (int side = 0; side < 2; side++) {
            SDL_GL_MakeCurrent(gl[side].window, gl[side].context);
            setclock clock;
            clock.p = positions[i];
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            (side ? drawscenefast : drawscene)(shows[side]->s, frame);
            scenes[side] = read();
            drawoverlays(fades[side], clock);
            states[side] = state();
            whole[side] = read();
        }
        EXPECT_TRUE(scenes[0].px == scenes[1].px) << "frame " << frame;
        EXPECT_TRUE(whole[0].px == whole[1].px) << "frame " << frame;
        EXPECT_EQ(states[0], states[1]) << "frame " << frame;
    }
}

// mirewort-info tells what the profile says, warns of what it leaves undrawn, and names a bad line.
TEST(Profile, InfoReportsAndChecksIt) {
    const std::string extra = std::string(profileshow::text) + "light point 1 1 1 50 0 0 3\n";
    showdir d(profileshow::production(extra));
    ran summary = run({bin("mirewort-info"), d.path});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("drawing profile: data/profile.txt: near 0.1, far 100, 1 double-sided, 0 coloured "
                               "materials, a sun light (1 1 1, strength 1) towards (0, 1, -0.5)\n"),
              std::string::npos)
        << summary.out;
    ran check = run({bin("mirewort-info"), "--check", d.path});
    EXPECT_NE(check.err.find("warning: data/profile.txt: 1 light line after the first is not drawn (one light)\n"),
              std::string::npos)
        << check.err;
    // Its objects wear their materials: a name in no row of the texture table is no warning here.
    EXPECT_EQ(check.err.find("has no row in the object texture table"), std::string::npos) << check.err;
    ran json = run({bin("mirewort-info"), "--json", "-", d.path});
    EXPECT_NE(json.out.find("\"profile\": {\"near\": 0.100000001, \"far\": 100, \"materials\": [{\"material\": \"3\", "
                            "\"doublesided\": true, \"color\": null}], \"light\": {\"kind\": \"sun\""),
              std::string::npos)
        << json.out;

    const std::string bad = "mirewort-profile 1\nnear 0\n";
    showdir refused(profileshow::production(bad));
    ran r = run({bin("mirewort-info"), refused.path});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("data/profile.txt:2: near must be a number above 0\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("data/profile.txt: the drawing profile did not load (status 1)"), std::string::npos) << r.err;
}
