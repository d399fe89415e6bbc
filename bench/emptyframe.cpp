// mirewort-emptyframe: the least a presentation does before its first frame (the window and its GL
// context, as the shell makes them), then cleared frames for as many seconds as its argument gives.
// Each presented frame is a line on standard error in the shell's trace form, so run_bench reads both
// programs the same way; signals end it as they end the shell.
#include <GL/gl.h>
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/window.h"
#include "scene/showfacts.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0;
    catchsignals();
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    appwindow* w = makewindow("mirewort", picturewidth, pictureheight);
    if (!w || !makecontext(w)) {
        std::fputs("mirewort-emptyframe: no window or GL context\n", stderr);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    long frames = 0;
    int status = -1;
    do {
        message m;
        while (status < 0 && peekmessage(m))
            if (m.kind == msg_quit) status = int(m.wparam);
        if (status >= 0) break;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        swapbuffers(w);
        std::fprintf(stderr, "trace: pass frame=%ld drawn\n", frames++);
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds);
    destroywindow(w);
    SDL_Quit();
    return status < 0 ? 0 : status;
}
