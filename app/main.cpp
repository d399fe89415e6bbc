// mirewort: the presentation. Starts the sound and the window, loads the production, then draws frames
// at the pace of the music until the last frame or a quit message.
#include <GL/gl.h>
#include <GL/glu.h>
#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "anim/anim.h"
#include "app/errortext.h"
#include "app/frameclock.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "render/render.h"
#include "scene/scene.h"
#include "scene/texpool.h"

// The run's three objects; constructed in this order and destroyed in reverse after main returns.
scene scene;
texpool texpool;
anim anim;

#if defined(__SANITIZE_ADDRESS__)
// Leak checking: Mesa and SDL keep driver state for the life of the process and unload the GL driver
// without freeing it. Kept loaded, its frames stay named and the suppressions can take them out.
extern "C" int dlclose(void*) { return 0; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libSDL2\n"
           "leak:libGLdispatch\n"
           "leak:libGLX_mesa\n"
           "leak:libEGL_mesa\n"
           "leak:_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n";
}
#endif

namespace {

// MIREWORT_TRACE set: each start-up step, drawing pass and shutdown step as a line on stderr.
bool tracing = false;

void trace(const char* format, ...) {
    if (!tracing) return;
    va_list args;
    va_start(args, format);
    std::fputs("trace: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// SDL's events hold the SIGINT and SIGTERM handlers that turn those signals into SDL_QUIT, which the
// window reports as a close request. Held from the first line to the last, so a signal at any point of
// the run ends it like a close.
struct sdlevents {
    sdlevents() {
        SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "0", SDL_HINT_OVERRIDE);
        SDL_InitSubSystem(SDL_INIT_EVENTS);
    }
    ~sdlevents() { SDL_Quit(); }
};

// On a failed start-up the process would take the window and the stream with it; here they are let go
// the same way, after the sound is closed.
int32_t fail(appwindow* w) {
    trace("soundclose");
    soundclose();
    if (w) {
        trace("destroywindow");
        destroywindow(w);
    }
    return 1;
}

int32_t soundfail(appwindow* w) {
    errorbox(errortext(sounderror()));
    return fail(w);
}

int32_t run() {
    trace("setsoundoutput");
    setsoundoutput(soundoutput());
    trace("soundinit");
    if (!soundinit(44100, 16, 0)) return soundfail(nullptr);
    trace("openstream");
    soundstream* stream = openstream("data\\track.mp3", 4176);
    if (!stream) return soundfail(nullptr);

    trace("makewindow");
    appwindow* w = makewindow("mirewort", 640, 480);
    if (!w) {
        errorbox("ERROR: creating window");
        return fail(nullptr);
    }
    trace("makecontext");
    if (!makecontext(w)) {
        errorbox("ERROR: creating OpenGL context");
        return fail(w);
    }
    trace("setupscene");
    if (setupscene(scene, texpool, anim) == 0) return fail(w);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 1.3333333333333333, 2.0, 5500.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);

    showcursor(false);
    showwindow(w);

    int32_t frame = scene.firstframe;
    trace("playstream");
    if (playstream(-1, stream) == -1) return soundfail(w);
    setreverb(7, 0.5f, 10.0f, 0.3f);  // has no effect; the run goes on either way

    streamclock clock(stream);
    overlays fades;
    // Ending at the last frame is a normal end too: status 0.
    int32_t status = 0;
    message m;
    for (;;) {
        if (peekmessage(m)) {
            if (m.kind == msg_quit) {
                trace("quit %u", m.wparam);
                status = int32_t(m.wparam);
                break;
            }
            dispatchmessage(m);
            continue;
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const bool drawn = frame >= 0;
        if (drawn) {
            drawscene(scene, frame);
            drawoverlays(fades, clock);
        }
        const int32_t t = streamtime(stream);
        const int32_t shown = frame;
        frame = frameat(t);
        swapbuffers(w);
        if (tracing) trace("pass frame=%d %s time=%d next=%d", shown, drawn ? "drawn" : "cleared", t, frame);
        if (frame >= scene.lastframe) break;
    }

    trace("closestream");
    closestream(stream);
    trace("soundclose");
    soundclose();
    trace("destroywindow");
    destroywindow(w);
    return status;
}

}  // namespace

int main() {
    const char* t = std::getenv("MIREWORT_TRACE");
    tracing = t && *t && *t != '0';
    int32_t status;
    {
        sdlevents events;
        status = run();
    }
    trace("exit %d", status);
    return status;
}
