// A run ended from outside: the page plays another production (one dropped onto it) in a fresh instance
// of the program, and nothing of this one may go on. Its main loop stops, its sound closes, its GL
// context is let go at once (a browser holds only a few), and a fetch or a decode it still waits for
// wakes nothing when it comes (the runtime's abort flag, which every wake-up checks). The page takes off
// the listeners the runtime put on the window and the document.
#include <emscripten.h>

EM_JS(void, stoprun, (), {
    ABORT = true;
    if (Browser.mainLoop.func) Browser.mainLoop.pause();
    if (Module.sound) {
        Module.sound.ctx.close().catch(() => {});
        Module.sound = null;
    }
    if (Module.ctx && Module.ctx.getExtension) {
        const lose = Module.ctx.getExtension("WEBGL_lose_context");
        if (lose) lose.loseContext();
    }
});

extern "C" EMSCRIPTEN_KEEPALIVE void endrun() { stoprun(); }
