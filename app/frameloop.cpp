/*
 * Holds the steps a show's loop is built from: drawframe renders a picture and picks the next
 * frame by the music's time, present puts it on screen, and closeshow releases what is left. They
 * log through trace, silent until settracing turns it on.
 */
#include "app/frameloop.h"

#include <GL/gl.h>

#include <cstdarg>
#include <cstdio>

#include "app/errortext.h"
#include "app/frameclock.h"

namespace {
bool traceon = false;
}

void settracing(bool on) { traceon = on; }

void trace(const char* format, ...) {
    // The caller still evaluates the arguments when tracing is off.
    if (!traceon) return;
    va_list args;
    va_start(args, format);
    std::fputs("trace: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(args);
}

bool playmusic(soundstream* stream) {
    trace("playstream");
    if (playstream(-1, stream) == -1) {
        errorbox(errortext(sounderror()));
        return false;
    }
    setreverb(7, 0.5f, 10.0f, 0.3f);  // has no effect; the run goes on either way
    return true;
}

framepass drawframe(scene& sc, int32_t frame, overlays& fades, streamclock& clock) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    framepass f;
    f.shown = frame;
    // A negative frame leaves the fades untouched as well as the scene.
    f.drawn = frame >= 0;
    if (f.drawn) {
        drawscene(sc, frame);
        drawoverlays(fades, clock);
    }
    // Read after drawing, so a slow pass skips frames instead of falling behind the music.
    f.time = streamtime(clock.stream);
    f.next = frameat(f.time);
    return f;
}

void present(appwindow* w, const framepass& f) {
    swapbuffers(w);
    trace("pass frame=%d %s time=%d next=%d", f.shown, f.drawn ? "drawn" : "cleared", f.time, f.next);
}

bool quitmessage(const message& m, int32_t& status) {
    if (m.kind != msg_quit) return false;
    trace("quit %u", m.wparam);
    status = int32_t(m.wparam);
    return true;
}

int32_t closeshow(int32_t status, soundstream* stream, appwindow* w) {
    if (stream) {
        trace("closestream");
        closestream(stream);
    }
    trace("soundclose");
    // Runs even when both pointers are null, and after the stream is closed.
    soundclose();
    if (w) {
        trace("destroywindow");
        destroywindow(w);
    }
    return status;
}
