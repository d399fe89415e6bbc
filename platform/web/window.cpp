// The window in a web page: the page's 640 x 480 canvas with a GL context from emscripten's SDL video
// mode (the one its GL emulation draws through), the browser's animation frames for the loop, the
// page's keys and close button for the messages, and an HTML dialog for the error box.
#include <SDL.h>
#include <emscripten.h>

#include <cstdio>
#include <new>

#include "platform/web/web.h"
#include "platform/window.h"

namespace {

appwindow* current = nullptr;
bool closing = false;   // the page's close button or the page going away
bool presented = false; // this animation frame has shown what it shows
bool looping = false;
bool shown = false;     // a frame has been presented: the one the page shows while sound waits

struct loop {
    bool (*pass)(void*);
    int32_t (*end)(void*);
    void* arg;
};
loop theloop;

// Each animation frame runs passes up to the one that presents a frame: messages take none of them.
void onframe(void*) {
    if (shown && soundwaiting()) return;
    presented = false;
    while (!presented) {
        if (!theloop.pass(theloop.arg)) {
            emscripten_cancel_main_loop();
            looping = false;
            endevents(theloop.end(theloop.arg));
            return;
        }
    }
}

}  // namespace

bool tracing = false;

extern "C" EMSCRIPTEN_KEEPALIVE void closeshow() { closing = true; }

EM_JS(void, showerror, (const char* text), {
    if (Module.showerror) Module.showerror(UTF8ToString(text));
});
EM_JS(void, traceframe, (int time, int position, const unsigned* names, int count), {
    const drawn = [];
    for (let i = 0; i < count; i++) drawn.push(HEAPU32[(names >> 2) + i]);
    Module.trace.push({time: time, position: position, blended: drawn});
});
EM_JS(int, wanttrace, (), { return Array.isArray(Module.trace) ? 1 : 0; });
EM_JS(void, countframe, (), {
    Module.frames = (Module.frames || 0) + 1;
    if (Module.frames === 1) Module.firstframe = performance.now();
});
EM_JS(void, canvascursor, (int show), { Module.canvas.style.cursor = show ? "" : "none"; });

int32_t windoworigin(int32_t screen, int32_t size) { return screen / 2 - size / 2; }

// The page stays as the run left it: the last picture, or the error dialog. Exiting the runtime would
// throw through the code that waited for the network; nothing of it needs to end with the page.
EM_JS(void, endpage, (int status), {
    if (Module.ended) Module.ended(status);
});

void startevents() {}

int32_t endevents(int32_t status) {
    if (!looping) endpage(status);
    return status;
}

int32_t runloop(bool (*pass)(void*), int32_t (*end)(void*), void* arg) {
    theloop = loop{pass, end, arg};
    looping = true;
    emscripten_set_main_loop_arg(onframe, nullptr, 0, 0);
    return 0;  // the page's run goes on; its status is end's
}

// No signals reach a page.
void catchsignals() {}
int32_t caughtsignal() { return 0; }

// The canvas is the page's: 640 x 480 whatever the size asked for, scaled by the page to fit.
appwindow* makewindow(const char*, int32_t, int32_t, bool) {
    if (current) return nullptr;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    current = new (std::nothrow) appwindow;
    return current;
}

bool makecontext(appwindow* w) {
    if (!w || w != current) return false;
    if (w->context) return true;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    if (!SDL_SetVideoMode(640, 480, 32, SDL_OPENGL)) return false;
    w->context = w;  // the page has one context, the canvas's
    tracing = wanttrace() != 0;
    return true;
}

void drawablesize(appwindow* w, int32_t& width, int32_t& height) {
    width = w ? 640 : 0;
    height = w ? 480 : 0;
}

bool peekmessage(message& m) {
    if (takeposted(m)) return true;
    if (closing) {
        closing = false;
        m = message();
        m.window = current;
        m.kind = msg_close;
        return true;
    }
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    m = message();
    m.window = current;
    if (e.type == SDL_KEYDOWN) {
        m.kind = msg_keydown;
        m.wparam = uint32_t(e.key.keysym.sym);
    } else if (e.type == SDL_QUIT) {
        m.kind = msg_close;
    }
    return true;
}

void showcursor(bool show) { canvascursor(show); }
void showwindow(appwindow*) {}

// The browser shows what was drawn when the animation frame returns.
void swapbuffers(appwindow* w) {
    if (!w) return;
    flushgl();
    presented = true;
    shown = true;
    countframe();
    if (tracing) {
        unsigned names[16];
        int count = 0, time = 0, position = 0;
        blendeddraws(names, count, 16);
        lastclock(time, position);
        traceframe(time, position, names, count);
    }
}

void waitframe(appwindow*) { presented = true; }

void destroywindow(appwindow* w) {
    if (!w || w != current) return;
    delete w;
    current = nullptr;
}

void errorbox(const char* text) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s", text ? text : "");
    showerror(buf);
}
