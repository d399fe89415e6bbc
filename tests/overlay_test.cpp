/*
 * Draws the overlays into a real 640 x 480 GL context and checks them by pixels read back, by the
 * GL state left behind and by the alpha values kept in an overlays object. The fixture opens the
 * context and sets the state of a frame; the tests then give images to texture names and clear to
 * a known colour. A fakeclock supplies the stream position, which drawoverlays asks for five times
 * a call to decide what is laid and faded. stepoverlays is held against it as the same fading
 * without the drawing.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "app/view.h"
#include "render/render.h"
#include "tests/glcontext.h"

namespace {

// A stream position that stands still, or runs through a list one query at a time.
struct fakeclock : musicclock {
    std::vector<int32_t> positions;
    size_t queries = 0;
    explicit fakeclock(std::vector<int32_t> p) : positions(std::move(p)) {}
    int32_t playtime() override { return 0; }
    int32_t position() override {
        // Past the end of the list its last position repeats, so {341999, 342500} gives 341999
        // once and 342500 from then on. The list must hold at least one position.
        int32_t p = positions[queries < positions.size() ? queries : positions.size() - 1];
        queries++;
        return p;
    }
};

// The state a frame is drawn under: what render set-up and the shell leave in force.
void framestate() {
    GLfloat zero[4] = {0, 0, 0, 0};
    glEnable(GL_LIGHT1);
    glEnable(GL_LIGHTING);
    glFogfv(GL_FOG_COLOR, zero);
    glFogf(GL_FOG_DENSITY, 0.0001f);
    glEnable(GL_FOG);
    // Covers the whole window that SetUp opens, so window pixels and the coordinates given to
    // pixel agree.
    glViewport(0, 0, 640, 480);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    setview();
}

// An 8 x 8 RGB image of one colour per quadrant; rows in upload order, so row 0 is the first stored.
void quadrantimage(GLuint name, const uint8_t lowleft[3], const uint8_t lowright[3], const uint8_t upleft[3],
                   const uint8_t upright[3]) {
    std::vector<uint8_t> px;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            // GL puts the first stored row at the bottom of the texture, so rows 0 to 3 are the
            // lower half.
            const uint8_t* c = y < 4 ? (x < 4 ? lowleft : lowright) : (x < 4 ? upleft : upright);
            px.insert(px.end(), c, c + 3);
        }
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are packed without padding, 8 x 3 = 24 bytes each.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL's default minifying filter wants mipmaps. With level 0 alone the texture would be
    // incomplete and drawn as if texturing were off.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The texel is multiplied by the current colour. An RGB image has no alpha of its own, so the
    // blend takes its alpha from that colour.
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 8, 8, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
}

void solidimage(GLuint name, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t c[3] = {r, g, b};
    quadrantimage(name, c, c, c, c);
}

// Counted from the lower left corner of the window. Alpha is read but dropped.
std::array<int, 3> pixel(int x, int y) {
    uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

void clearto(float r, float g, float b) {
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Within 3 of 255 per channel: blending rounds.
testing::AssertionResult near(std::array<int, 3> got, float r, float g, float b) {
    const float want[3] = {r, g, b};
    for (int c = 0; c < 3; c++)
        if (std::fabs(float(got[c]) - want[c]) > 3)
            return testing::AssertionFailure() << "pixel " << got[0] << "," << got[1] << "," << got[2]
                                               << " not near " << r << "," << g << "," << b;
    return testing::AssertionSuccess();
}

class Overlay : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a context. gtest makes a new
    // fixture for each test, so an image given to a name in one test is not there in the next.
    void SetUp() override {
        ASSERT_TRUE(gl.open(640, 480)) << SDL_GetError();
        framestate();
    }
    glcontext gl;
};

}  // namespace

TEST_F(Overlay, OpaqueOverlayShowsTheImageFirstRowAtTheBottom) {
    const uint8_t red[3] = {255, 0, 0}, green[3] = {0, 255, 0}, blue[3] = {0, 0, 255}, white[3] = {255, 255, 255};
    quadrantimage(19, red, green, blue, white);
    // Grey is none of the four expected colours, so a quadrant left undrawn fails.
    clearto(0.2f, 0.2f, 0.2f);
    drawoverlay(19, 1.0f);
    // The four points are the centres of the quadrants (640 / 4 = 160, 480 / 4 = 120), well away
    // from the seams where linear filtering mixes colours.
    EXPECT_TRUE(near(pixel(160, 120), 255, 0, 0));
    EXPECT_TRUE(near(pixel(480, 120), 0, 255, 0));
    EXPECT_TRUE(near(pixel(160, 360), 0, 0, 255));
    EXPECT_TRUE(near(pixel(480, 360), 255, 255, 255));
}

TEST_F(Overlay, AlphaBlendsOverTheFrame) {
    solidimage(190, 255, 255, 255);
    struct row {
        float alpha;
        int expect;
    };
    // Over black: alpha x white; at 0 or below the frame stays as it was.
    const row rows[] = {{1.0f, 255}, {0.5f, 128}, {0.0f, 0}, {-0.25f, 0}, {1.7f, 255}};
    for (const row& r : rows) {
        clearto(0, 0, 0);
        drawoverlay(190, r.alpha);
        // 0.5 x 255 = 127.5, which the margin in near accepts rounded either way. 1.7 counts as 1
        // and lays full white.
        EXPECT_TRUE(near(pixel(320, 240), r.expect, r.expect, r.expect)) << r.alpha;
    }
}

TEST_F(Overlay, NameWithoutImageLaysWhite) {
    clearto(0, 0, 0);
    // No image was given to 191, so GL treats texturing as off and the quad shows its plain white
    // colour.
    drawoverlay(191, 1.0f);
    // The whole window, to its last pixel on every side.
    for (auto xy : {std::array<int, 2>{320, 240}, {0, 0}, {639, 0}, {0, 479}, {639, 479}})
        EXPECT_TRUE(near(pixel(xy[0], xy[1]), 255, 255, 255)) << xy[0] << "," << xy[1];
    clearto(0, 0, 0);
    drawoverlay(191, 0.5f);
    EXPECT_TRUE(near(pixel(100, 400), 128, 128, 128));
}

TEST_F(Overlay, LeavesItsStateBehind) {
    solidimage(192, 10, 20, 30);
    glMatrixMode(GL_PROJECTION);
    GLfloat before[16], after[16];
    glGetFloatv(GL_PROJECTION_MATRIX, before);
    // The matrix mode, texturing and binding are set to something other than what is expected
    // afterwards, so the checks show that drawoverlay itself changes them.
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);

    drawoverlay(192, 0.25f);

    // Blending is off afterwards even though an overlay at 0.25 needs it while drawing. Code drawn
    // next must enable it again if it wants it.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    GLint v = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
    EXPECT_EQ(v, 192);
    glGetIntegerv(GL_MATRIX_MODE, &v);
    EXPECT_EQ(v, GL_PROJECTION);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &v);
    // Depth 1 means that nothing pushed is left on the projection stack; the matrix itself is
    // compared below.
    EXPECT_EQ(v, 1);
    glGetFloatv(GL_PROJECTION_MATRIX, after);
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(after[i], before[i]) << i;
    GLfloat c[4], n[4], t[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    glGetFloatv(GL_CURRENT_NORMAL, n);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, t);
    // The current colour keeps the overlay's alpha, so a later draw that sets no colour of its own
    // would inherit 0.25.
    EXPECT_FLOAT_EQ(c[3], 0.25f);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_EQ((std::vector<float>{n[0], n[1], n[2]}), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ((std::vector<float>{t[0], t[1]}), (std::vector<float>{0, 1}));
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    // Entries 0, 5, 10 and 15 are the diagonal: the modelview matrix is left as the identity,
    // unlike the projection, which comes back as it was.
    for (int i = 0; i < 16; i++) EXPECT_EQ(after[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

TEST_F(Overlay, ScheduleByStreamPosition) {
    // Each image a pure colour, so the pixel shows which were laid and in what order.
    solidimage(19, 255, 0, 0);
    solidimage(190, 0, 255, 0);
    solidimage(191, 0, 0, 255);
    solidimage(192, 255, 255, 0);
    solidimage(193, 0, 255, 255);
    // A name that no overlay uses. If it is still bound after the call, nothing was drawn.
    const GLuint none = 77;
    struct row {
        int32_t position;
        std::vector<GLuint> drawn;
    };
    const row rows[] = {
        {0, {19}},          {341999, {19}},          {342000, {}},           {342499, {}},
        {342500, {190}},    {376999, {190}},         {377000, {190, 191}},   {412000, {190, 191, 192}},
        {446999, {190, 191, 192}}, {447000, {190, 191, 192, 193}}, {-5, {19}},
    };
    const float start[5] = {1.0f, 0.5f, 0.5f, 0.5f, 0.3f};
    const GLuint names[5] = {19, 190, 191, 192, 193};
    const float colour[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};
    for (const row& r : rows) {
        // Fresh for each row, so the fades of one row do not change the starting alphas of the
        // next.
        overlays o;
        fakeclock clock({r.position});
        clearto(0, 0, 0);
        glBindTexture(GL_TEXTURE_2D, none);
        drawoverlays(o, clock);

        // Five queries even where nothing is drawn: an overlay outside its time still asks.
        EXPECT_EQ(clock.queries, 5u) << r.position;
        float expect[3] = {0, 0, 0};
        for (int i = 0; i < 5; i++) {
            bool drawn = false;
            for (GLuint d : r.drawn) drawn = drawn || d == names[i];
            // Each drawn image is blended over the result so far, in overlay order. At 377000
            // green at 0.5 over black gives (0, 127.5, 0), then blue at 0.5 gives (0, 63.75,
            // 127.5). The start values are used because an overlay fades after it is laid.
            if (drawn)
                for (int c = 0; c < 3; c++) expect[c] = start[i] * colour[i][c] + (1 - start[i]) * expect[c];
            // Only a drawn overlay fades, and overlay 5 never does.
            if (drawn && i < 4)
                EXPECT_FLOAT_EQ(o.alpha[i], start[i] - 0.01f) << r.position << " overlay " << i + 1;
            else
                EXPECT_EQ(o.alpha[i], start[i]) << r.position << " overlay " << i + 1;
        }
        EXPECT_TRUE(near(pixel(320, 240), expect[0], expect[1], expect[2])) << r.position;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        // The last overlay drawn stays bound, which also shows the order where several are laid.
        EXPECT_EQ(GLuint(bound), r.drawn.empty() ? none : r.drawn.back()) << r.position;
    }
}

TEST_F(Overlay, EachStepReadsThePositionAfresh) {
    // The music moves on between the queries of one call: the first sees 341999, the rest 342500.
    overlays o;
    fakeclock clock({341999, 342500});
    drawoverlays(o, clock);
    // Overlay 1 went by 341999 and overlay 2 by 342500, so both faded in one call. A position read
    // once and shared would have faded one of them at most.
    EXPECT_EQ(o.alpha[0], 0.99f);
    EXPECT_EQ(o.alpha[1], 0.49f);
    EXPECT_EQ(o.alpha[2], 0.5f);
}

TEST_F(Overlay, FadesByDrawCount) {
    struct row {
        int draws;
        int overlay;  // 1 or 2
        float alpha;
    };
    // Worked in double and stored as float each time. Overlay 1 stops once it is no longer above 0.15;
    // overlay 2 has no floor. A float-only subtraction ends overlay 2 at other values (1.937151e-07 after 50).
    const row rows[] = {
        {1, 1, 0.99f},          {2, 1, 0.98f},          {3, 1, 0.97f},
        {85, 1, 0.150000662f},  {86, 1, 0.140000656f},  {100, 1, 0.140000656f},
        {50, 2, 1.82315702e-07f}, {51, 2, -0.00999981724f}, {200, 2, -1.49999869f},
    };
    for (const row& r : rows) {
        overlays o;
        // Position 0 has overlay 1 alone on show, 342500 overlay 2 alone, so each fade is counted
        // without the other.
        fakeclock clock({r.overlay == 1 ? 0 : 342500});
        for (int i = 0; i < r.draws; i++) drawoverlays(o, clock);
        // Compared exactly, since the rounding is part of what is checked. After 85 draws overlay
        // 1 is at 0.150000662, still above 0.15, so draw 86 takes one more step to 0.14; there it
        // stays, as the row for 100 shows. Overlay 2 runs on: 0.5 - 200 x 0.01 is about -1.5.
        EXPECT_EQ(o.alpha[r.overlay - 1], r.alpha) << r.draws << " draws of overlay " << r.overlay;
    }
}

TEST_F(Overlay, OverlayBelowZeroStillDrawnAndChangesNothing) {
    solidimage(190, 255, 255, 255);
    overlays o;
    fakeclock clock({342500});
    // 51 draws and not 50: after 50 the alpha is still a hair above zero, at about 1.8e-07.
    for (int i = 0; i < 51; i++) drawoverlays(o, clock);
    ASSERT_LT(o.alpha[1], 0.0f);
    clearto(0.5f, 0.25f, 0);
    // Unbound first, so that finding 190 bound afterwards proves the overlay was gone through and
    // not skipped for its negative alpha.
    glBindTexture(GL_TEXTURE_2D, 0);
    drawoverlays(o, clock);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 190);
    // The cleared colour, 0.5 and 0.25 of 255. The image is white, so any part of it blended in
    // would brighten the pixel.
    EXPECT_TRUE(near(pixel(320, 240), 128, 64, 0));
}

TEST_F(Overlay, SteppingFadesAsDrawingWouldWithoutDrawing) {
    solidimage(19, 255, 255, 255);
    // A run through every stretch of the soundtrack, a frame at a time.
    std::vector<int32_t> heard;
    // 320 positions, from 0 to 478500, on both sides of each change in the schedule.
    for (int32_t p = 0; p < 480000; p += 1500) heard.push_back(p);
    overlays drawn, stepped;
    for (int32_t p : heard) {
        // A clock for each side, as the queries are counted per clock and one side must not use up
        // the other's.
        fakeclock a({p}), b({p});
        drawoverlays(drawn, a);
        clearto(0, 0, 1);
        // Cleared and unbound after drawoverlays has run, so what is found afterwards can come
        // from stepoverlays alone.
        glBindTexture(GL_TEXTURE_2D, 0);
        stepoverlays(stepped, b);
        EXPECT_EQ(b.queries, 5u);
        // Exact equality, not a margin: the two must round alike at every step, or the difference
        // would carry on into later positions. The first mismatch therefore ends the test.
        for (int i = 0; i < 5; i++) ASSERT_EQ(stepped.alpha[i], drawn.alpha[i]) << p << " overlay " << i + 1;
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        ASSERT_EQ(bound, 0) << p;
        ASSERT_EQ(pixel(320, 240)[2], 255) << p;
    }
}
