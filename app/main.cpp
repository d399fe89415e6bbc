// mirewort: the presentation. Starts the sound and the window, loads the production, then draws frames
// at the pace of the music until the last frame or a quit message.
#include <GL/gl.h>
#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "anim/anim.h"
#include "app/errortext.h"
#include "app/frameclock.h"
#include "app/view.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "render/render.h"
#include "scene/scene.h"
#include "scene/texpool.h"

// The run's three objects; constructed in this order and destroyed in reverse after main returns.
scene scene;
texpool texpool;
anim anim;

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

    setview();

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
