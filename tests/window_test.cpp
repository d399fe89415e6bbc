/*
 * Drives the windowing layer, mostly through SDL windows and events, and checks what comes back:
 * placement, flags, GL context, swaps, messages and headless error text. Input is simulated by
 * pushing SDL events that carry the window's id; pump() then drains the queue and quits() counts
 * the quits in what it returned. The fixture opens a window for each of its tests and empties the
 * queue first, so that a test counts only what it caused. It makes no GL context, so a test that
 * draws calls makecontext before its first GL call.
 */
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"

namespace {

// Dispatches every waiting message the way the shell's loop does; the kinds seen, quit messages included.
std::vector<message> pump() {
    std::vector<message> seen;
    message m;
    while (peekmessage(m)) {
        seen.push_back(m);
        // A quit is recorded but not dispatched, and the loop runs on past it. Since dispatching
        // happens inside the loop, a message posted by a handler is picked up by a later turn.
        if (m.kind != msg_quit) dispatchmessage(m);
    }
    return seen;
}

// Also checks each quit's wparam, so a test that only wants the number still fails on a wrong exit
// code. The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
int quits(const std::vector<message>& seen) {
    int n = 0;
    for (const message& m : seen)
        if (m.kind == msg_quit) {
            EXPECT_EQ(m.wparam, 0u) << "the quit message carries exit code 0";
            n++;
        }
    return n;
}

void pushkey(SDL_Keycode key, appwindow* w) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    // The id ties the event to its window; the Escape test relies on it when it expects the
    // message to name w.
    e.key.windowID = SDL_GetWindowID(w->sdl);
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    // SDL_PushEvent gives 1 when the event is queued, 0 when a filter drops it and a negative
    // number on error. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void pushclose(appwindow* w) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(w->sdl);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

struct windowfixture : testing::Test {
    appwindow* w = nullptr;
    void SetUp() override {
        w = makewindow("mirewort", 640, 480);
        ASSERT_NE(w, nullptr) << SDL_GetError();
        pump();  // what the window system sends on creation
    }
    void TearDown() override {
        destroywindow(w);
    }
};

using Window = windowfixture;

TEST(WindowPlacement, CentredByHalvingEachSize) {
    struct row {
        int32_t screen, size, origin;
    };
    // Each size is halved by itself, dropping the fraction: 801 and 641 give 400 - 320 = 80. A
    // window larger than the screen gets a negative origin, not one clamped to 0: 320 and 640 give
    // 160 - 320 = -160.
    const row rows[] = {{1024, 640, 192}, {768, 480, 144}, {800, 640, 80}, {600, 480, 60},
                        {640, 640, 0},    {320, 640, -160}, {801, 641, 80}, {0, 640, -320}};
    for (const row& r : rows) EXPECT_EQ(windoworigin(r.screen, r.size), r.origin) << r.screen << " " << r.size;
}

TEST_F(Window, BorderlessCentredWithCurrentLegacyContext) {
    int width = 0, height = 0, x = 0, y = 0;
    SDL_GetWindowSize(w->sdl, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    Uint32 flags = SDL_GetWindowFlags(w->sdl);
    EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
    EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    SDL_GetWindowPosition(w->sdl, &x, &y);
    EXPECT_EQ(x, desktop.w / 2 - 320);
    EXPECT_EQ(y, desktop.h / 2 - 240);

    ASSERT_TRUE(makecontext(w)) << SDL_GetError();
    EXPECT_EQ(SDL_GL_GetCurrentContext(), w->context);
    // (Double buffering is requested, but the offscreen driver's pbuffer has one buffer only.)
    int depth = 0, red = 0, green = 0, blue = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    // Lower bounds, because a driver may grant more than was asked: 5+5+5 colour bits just pass,
    // and so do 8+8+8.
    EXPECT_GE(depth, 16);
    EXPECT_GE(red + green + blue, 15);

    // Immediate mode and the fixed-function matrix stack exist only in a legacy context.
    glViewport(0, 0, 640, 480);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel with y going up, as glReadPixels counts, so the square from 100 to 200
    // covers (150, 150) and leaves (300, 300) at the clear colour.
    glOrtho(0, 640, 0, 480, -1, 1);
    glColor3f(1, 1, 1);
    glBegin(GL_POLYGON);
    glVertex3f(100, 100, 0);
    glVertex3f(200, 100, 0);
    glVertex3f(200, 200, 0);
    glVertex3f(100, 200, 0);
    glEnd();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    unsigned char inside[4] = {}, outside[4] = {};
    // Read before the swap, after which the back buffer's contents are undefined.
    glReadPixels(150, 150, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
    glReadPixels(300, 300, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(outside[0], 0);
    swapbuffers(w);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Headless, nothing paces the swaps: each swap fences its frame and first waits for the fence of the
// frame before, which it then deletes, so at most one frame is ever in flight.
TEST_F(Window, HeadlessSwapKeepsOneFrameInFlight) {
    ASSERT_TRUE(makecontext(w)) << SDL_GetError();
    ASSERT_TRUE(w->unpaced);
    // Looked up only once a context is current. A non-null pointer alone does not prove support,
    // so the extension is asked for as well.
    auto issync = reinterpret_cast<PFNGLISSYNCPROC>(SDL_GL_GetProcAddress("glIsSync"));
    auto getsync = reinterpret_cast<PFNGLGETSYNCIVPROC>(SDL_GL_GetProcAddress("glGetSynciv"));
    if (!SDL_GL_ExtensionSupported("GL_ARB_sync") || !issync || !getsync) GTEST_SKIP() << "no fences: a finish bounds it";
    glClear(GL_COLOR_BUFFER_BIT);
    swapbuffers(w);
    GLsync first = static_cast<GLsync>(w->inflight);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(issync(first));
    glClear(GL_COLOR_BUFFER_BIT);
    swapbuffers(w);
    GLsync second = static_cast<GLsync>(w->inflight);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(issync(first)) << "the frame before was waited for and its fence let go";
    EXPECT_TRUE(issync(second));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Full screen takes the desktop's size, whatever size is asked, and draws into all of it.
TEST(WindowFullscreen, CoversTheDesktop) {
    appwindow* w = makewindow("mirewort", 640, 480, true);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    EXPECT_TRUE(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    int width = 0, height = 0;
    SDL_GetWindowSize(w->sdl, &width, &height);
    EXPECT_EQ(width, desktop.w);
    EXPECT_EQ(height, desktop.h);
    ASSERT_TRUE(makecontext(w)) << SDL_GetError();
    int32_t dw = 0, dh = 0;
    // The drawable is measured in pixels and can differ from the window size on a scaled display,
    // so it is checked separately.
    drawablesize(w, dw, dh);
    EXPECT_EQ(dw, desktop.w);
    EXPECT_EQ(dh, desktop.h);
    destroywindow(w);
}

TEST_F(Window, EscapeAndCloseRequestsPostOneQuitEach) {
    pushkey(SDLK_ESCAPE, w);
    std::vector<message> seen = pump();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, msg_keydown);
    EXPECT_EQ(seen[0].window, w);
    EXPECT_EQ(seen[1].kind, msg_quit);
    EXPECT_EQ(quits(seen), 1);

    // The window's close button: a quit message, and the window lives on.
    pushclose(w);
    EXPECT_EQ(quits(pump()), 1);
    EXPECT_NE(SDL_GetWindowFromID(SDL_GetWindowID(w->sdl)), nullptr);

    // SDL_QUIT, as SIGINT and SIGTERM send it.
    SDL_Event e{};
    // Unlike the two events before, this one names no window.
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_EQ(quits(pump()), 1);
}

TEST_F(Window, OtherKeysDoNothing) {
    for (SDL_Keycode key : {SDLK_a, SDLK_F1, SDLK_F4, SDLK_SPACE, SDLK_RETURN, SDLK_q, SDLK_BACKSPACE}) {
        pushkey(key, w);
        std::vector<message> seen = pump();
        // Just the key itself; Escape would have added a quit behind it.
        EXPECT_EQ(seen.size(), 1u) << key;
        EXPECT_EQ(quits(seen), 0) << key;
        EXPECT_EQ(wndproc(w, msg_keydown, uint32_t(key), 0), 0);
    }
    // Catches anything the last direct wndproc call left in the queue, which no later turn of the
    // loop would see.
    EXPECT_TRUE(pump().empty());
}

TEST_F(Window, DestroyingTheWindowPostsNoQuit) {
    appwindow* second = makewindow("second", 64, 48);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(makecontext(second));
    destroywindow(second);
    // Only quits are counted, since closing a window may send other messages.
    EXPECT_EQ(quits(pump()), 0);
}

TEST(ErrorBox, HeadlessTextGoesToStandardError) {
    testing::internal::CaptureStderr();
    errorbox("MESH error: couldn't load!");
    errorbox(std::string(300, 'x').c_str());  // cut to the 200-byte buffer, its zero included
    std::string err = testing::internal::GetCapturedStderr();
    // The short text ends in a newline but the long one does not: the cut takes the newline along
    // with the last 101 of the 300 letters.
    EXPECT_EQ(err, "MESH error: couldn't load!\n" + std::string(199, 'x'));

    appwindow* w = makewindow("mirewort", 640, 480);  // with an owner, still no screen
    ASSERT_NE(w, nullptr);
    testing::internal::CaptureStderr();
    errorbox("ERROR: creating window");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: creating window\n");
    destroywindow(w);
}

}  // namespace
