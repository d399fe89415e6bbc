// The window in a web page: the page's canvas, at the page's size in the screen's pixels, with a GL
// context from emscripten's SDL video mode (the one its GL emulation draws through), the show's
// picture letterboxed in it as mirewort --window does; the browser's animation frames for the loop, the
// keys and seeks the page hands on and its close button for the messages, the player's place for the
// page's control bar, and an HTML dialog for the error box.
#include <GL/gl.h>
#include <SDL.h>
#include <emscripten.h>

#include <cstdio>
#include <deque>
#include <new>
#include <string>

#include "platform/web/web.h"
#include "platform/window.h"

namespace {

appwindow* current = nullptr;
bool closing = false;   // the page's close button or the page going away
bool presented = false; // this animation frame has shown what it shows
bool looping = false;
bool shown = false;     // a frame has been presented: the one the page shows while sound waits
int32_t askedw = 0, askedh = 0;    // the size the window was made for: the canvas's where the page gives none
int32_t canvasw = 0, canvash = 0;
std::deque<message> frompage;  // keys and seeks, for the next passes
bool placed = false;           // the player has said where it is
playerplace lastplace;

struct loopcalls {
    bool (*pass)(void*);
    int32_t (*end)(void*);
    void* arg;
};
loopcalls calls;

EM_JS(int, pagesizeof, (int axis, int asked), { return Module.pagesize ? Module.pagesize()[axis] : asked; });
int pagewidth() { return pagesizeof(0, askedw); }
int pageheight() { return pagesizeof(1, askedh); }
// A still is drawn once: its canvas keeps the size it was drawn at, and the page scales it.
EM_JS(int, holdsize, (), { return Module.arguments.indexOf("--still") >= 0 ? 1 : 0; });
EM_JS(void, setcanvassize, (int w, int h), {
    Module.canvas.width = w;
    Module.canvas.height = h;
});

// The picture's place in a canvas of w x h: the largest 4:3 box, centred.
void letterbox(int32_t w, int32_t h) {
    int32_t bw = w, bh = h;
    if (int64_t(w) * 3 > int64_t(h) * 4)
        bw = int32_t(int64_t(h) * 4 / 3);
    else
        bh = int32_t(int64_t(w) * 3 / 4);
    glViewport((w - bw) / 2, (h - bh) / 2, bw, bh);
}

// Follows the page's size between frames (a resized window, full screen, another screen's pixel ratio).
void followpage() {
    if (!current || !current->context || holdsize()) return;
    const int32_t w = pagewidth(), h = pageheight();
    if (w == canvasw && h == canvash) return;
    canvasw = w;
    canvash = h;
    setcanvassize(w, h);
    letterbox(w, h);
}

// Each animation frame runs passes up to the one that presents a frame: messages take none of them.
// While the sound waits for a click, only a message (Escape, the close button) runs a pass.
void onframe(void*) {
    if (shown && soundwaiting() && !closing && frompage.empty()) return;
    followpage();
    presented = false;
    while (!presented) {
        if (!calls.pass(calls.arg)) {
            emscripten_cancel_main_loop();
            looping = false;
            endevents(calls.end(calls.arg));
            return;
        }
    }
}

}  // namespace

bool tracing = false;

extern "C" EMSCRIPTEN_KEEPALIVE void closeshow() { closing = true; }
// A key the page passes on (it takes only the keys the show uses), as the key's SDL code.
extern "C" EMSCRIPTEN_KEEPALIVE void pagekey(uint32_t key) {
    message m;
    m.window = current;
    m.kind = msg_keydown;
    m.wparam = key;
    frompage.push_back(m);
}
// A time to go to, in ms (the seek bar): one dragged over many times in a frame goes to the last.
extern "C" EMSCRIPTEN_KEEPALIVE void pageseek(uint32_t ms) {
    if (!frompage.empty() && frompage.back().kind == msg_seek) {
        frompage.back().wparam = ms;
        return;
    }
    message m;
    m.window = current;
    m.kind = msg_seek;
    m.wparam = ms;
    frompage.push_back(m);
}

EM_JS(void, showerror, (const char* text), {
    if (Module.showerror) Module.showerror(UTF8ToString(text));
});
EM_JS(void, traceframe, (int time, int position, const unsigned* names, int count), {
    const drawn = [];
    for (let i = 0; i < count; i++) drawn.push(HEAPU32[(names >> 2) + i]);
    Module.trace.push({time: time, position: position, blended: drawn});
});
EM_JS(int, wanttrace, (), { return Array.isArray(Module.trace) ? 1 : 0; });
EM_JS(void, framepresented, (), {
    if (Module.presented) Module.presented();
});
EM_JS(void, markstarted, (), { Module.started = true; });
// The SDL codes of the keys the page hands on, by the names the page gives them.
EM_JS(void, pagekeys, (int escape, int space, int left, int right, int home, int end, int r), {
    Module.keycodes = {Escape: escape, " ": space, ArrowLeft: left, ArrowRight: right, Home: home, End: end, r: r};
});
// Whether the browser can give the page a WebGL context, asked of a canvas of its own so that the page's
// keeps no context of the wrong kind.
EM_JS(int, haswebgl, (), {
    try {
        const c = document.createElement("canvas");
        const gl = c.getContext("webgl") || c.getContext("experimental-webgl");
        if (!gl) return 0;
        const lose = gl.getExtension("WEBGL_lose_context");
        if (lose) lose.loseContext();
        return 1;
    } catch (e) {
        return 0;
    }
});
EM_JS(void, canvascursor, (int show), { Module.canvas.style.cursor = show ? "" : "none"; });

int32_t windoworigin(int32_t screen, int32_t size) { return screen / 2 - size / 2; }

// The page stays as the run left it: the last picture, or the error dialog. Exiting the runtime would
// throw through the code that waited for the network; nothing of it needs to end with the page.
EM_JS(void, endpage, (int status), {
    if (Module.ended) Module.ended(status);
});

void startevents() {
    pagekeys(SDLK_ESCAPE, SDLK_SPACE, SDLK_LEFT, SDLK_RIGHT, SDLK_HOME, SDLK_END, SDLK_r);
    markstarted();
}

int32_t endevents(int32_t status) {
    if (!looping) endpage(status);
    return status;
}

int32_t runloop(bool (*pass)(void*), int32_t (*end)(void*), void* arg) {
    calls = loopcalls{pass, end, arg};
    looping = true;
    emscripten_set_main_loop_arg(onframe, nullptr, 0, 0);
    return 0;  // the page's run goes on; its status is end's
}

// No signals reach a page.
void catchsignals() {}
int32_t caughtsignal() { return 0; }

// The canvas is the page's, whatever the size asked for.
appwindow* makewindow(const char*, int32_t width, int32_t height, uint32_t) {
    if (current) return nullptr;
    askedw = width;
    askedh = height;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    current = new (std::nothrow) appwindow;
    return current;
}

bool makecontext(appwindow* w) {
    if (!w || w != current) return false;
    if (w->context) return true;
    if (!haswebgl()) return false;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    canvasw = pagewidth();
    canvash = pageheight();
    if (!SDL_SetVideoMode(canvasw, canvash, 32, SDL_OPENGL)) return false;
    w->context = w;  // the page has one context, the canvas's
    tracing = wanttrace() != 0;
    return true;
}

void drawablesize(appwindow* w, int32_t& width, int32_t& height) {
    width = w ? canvasw : 0;
    height = w ? canvash : 0;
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
    if (!frompage.empty()) {
        m = frompage.front();
        frompage.pop_front();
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

// ?t=T, as the page has it; its bytes copied into buf (at most size, with the 0), or -1 without one.
EM_JS(int, starttextsize, (), { return typeof Module.starttext === "string" ? lengthBytesUTF8(Module.starttext) + 1 : -1; });
EM_JS(void, starttext, (char* buf, int size), { stringToUTF8(Module.starttext, buf, size); });
EM_JS(void, badstart, (int why), {
    if (Module.badstart) Module.badstart(why);
});
EM_JS(void, pageplace, (int time, int total, int frame, int paused, int held), {
    if (Module.place) Module.place({time: time, total: total, frame: frame, paused: !!paused, held: !!held});
});

bool askedstart(appwindow*, std::string& text) {
    const int size = starttextsize();
    if (size < 0) return false;
    text.assign(size_t(size), '\0');
    starttext(&text[0], size);
    text.resize(size_t(size - 1));
    return true;
}

// A seek before the first frame, or a line on the page on why the show starts at 0.
void answerstart(appwindow*, int32_t answer, uint32_t ms) {
    if (answer == start_seek)
        pageseek(ms);
    else
        badstart(answer);
}

// The page hears of each change.
void showplace(appwindow*, const playerplace& place) {
    if (placed && place.time == lastplace.time && place.total == lastplace.total && place.frame == lastplace.frame &&
        place.paused == lastplace.paused && place.held == lastplace.held)
        return;
    placed = true;
    lastplace = place;
    pageplace(place.time, place.total, place.frame, place.paused, place.held);
}

void showcursor(bool show) { canvascursor(show); }
void showwindow(appwindow*) {}

// The browser shows what was drawn when the animation frame returns.
void swapbuffers(appwindow* w) {
    if (!w) return;
    flushgl();
    presented = true;
    shown = true;
    framepresented();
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
