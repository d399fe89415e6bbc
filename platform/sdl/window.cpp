// The desktop's window: an SDL window with a legacy GL context, SDL's events as messages, SDL's
// message box.
#include "platform/window.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/sdl/icon.h"

namespace {

std::vector<appwindow*> windows;  // alive, newest last: the newest owns the error boxes

// The caught signal (signals.cpp) is turned into one quit message.
bool signalreported = false;

// The frame bound where the driver has no pacing of its own: a fence after each frame, and a wait at the
// next swap for the one before it. Without fences in the context, a finish.
PFNGLFENCESYNCPROC fencesync = nullptr;
PFNGLCLIENTWAITSYNCPROC clientwaitsync = nullptr;
PFNGLDELETESYNCPROC deletesync = nullptr;

appwindow* findwindow(Uint32 id) {
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    for (appwindow* w : windows)
        if (w->sdl == sdl) return w;
    return nullptr;
}

// The drivers that have no screen: a box would either fail or, with a display around, wait for a
// user who is not there.
bool headless() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (!driver) driver = SDL_getenv("SDL_VIDEODRIVER");
    return driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0);
}

}  // namespace

int32_t windoworigin(int32_t screen, int32_t size) { return screen / 2 - size / 2; }

// SDL leaves the signals to catchsignals.
void startevents() { SDL_InitSubSystem(SDL_INIT_EVENTS); }
int32_t endevents(int32_t status) {
    SDL_Quit();
    return status;
}

int32_t runloop(bool (*pass)(void*), int32_t (*end)(void*), void* arg) {
    while (pass(arg)) {
    }
    return end(arg);
}

appwindow* makewindow(const char* name, int32_t width, int32_t height, uint32_t style) {
    const bool fullscreen = style & window_fullscreen;
    // One close request, one message: the last window closing must not add an SDL_QUIT of its own.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;

    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);  // 2.1 and no profile: a legacy context
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);

    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) desktop.w = desktop.h = 0;
    Uint32 flags = SDL_WINDOW_OPENGL | ((style & window_framed) ? SDL_WINDOW_RESIZABLE : SDL_WINDOW_BORDERLESS);
    SDL_Rect usable{0, 0, desktop.w, desktop.h};
    // A headless driver's desktop is no screen anyone sees: the size asked is drawn as it is.
    if ((style & window_fitted) && !headless() && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        (width > usable.w || height > usable.h)) {
        const double scale = std::min(double(usable.w) / width, double(usable.h) / height);
        width = std::max(1, int32_t(width * scale));
        height = std::max(1, int32_t(height * scale));
    }
    if (fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (desktop.w > 0 && desktop.h > 0) width = desktop.w, height = desktop.h;
    }
    const int x = windoworigin(desktop.w, width), y = windoworigin(desktop.h, height);
    SDL_Window* sdl = SDL_CreateWindow(name ? name : "", x, y, width, height, flags);
    appwindow* w = sdl ? new (std::nothrow) appwindow : nullptr;
    if (!w) {
        if (sdl) SDL_DestroyWindow(sdl);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    w->sdl = sdl;
    windows.push_back(w);
    // A player's window is one the user moves among others: it shows the program's own icon. The
    // presentation's keeps the system's standard one.
    if (style & window_framed) setwindowicon(sdl);
    return w;
}

bool makecontext(appwindow* w) {
    if (!w || !w->sdl) return false;
    if (!w->context) w->context = SDL_GL_CreateContext(w->sdl);
    if (!w->context || SDL_GL_MakeCurrent(w->sdl, w->context) != 0) return false;
    SDL_GL_SetSwapInterval(1);  // without vsync the loop still runs
    w->unpaced = headless();
    if (w->unpaced && SDL_GL_ExtensionSupported("GL_ARB_sync")) {
        fencesync = reinterpret_cast<PFNGLFENCESYNCPROC>(SDL_GL_GetProcAddress("glFenceSync"));
        clientwaitsync = reinterpret_cast<PFNGLCLIENTWAITSYNCPROC>(SDL_GL_GetProcAddress("glClientWaitSync"));
        deletesync = reinterpret_cast<PFNGLDELETESYNCPROC>(SDL_GL_GetProcAddress("glDeleteSync"));
        if (!fencesync || !clientwaitsync || !deletesync) fencesync = nullptr;
    }
    return true;
}

void drawablesize(appwindow* w, int32_t& width, int32_t& height) {
    int dw = 0, dh = 0;
    if (w && w->sdl) SDL_GL_GetDrawableSize(w->sdl, &dw, &dh);
    width = dw;
    height = dh;
}

bool peekmessage(message& m) {
    if (!signalreported && caughtsignal() != 0) {
        signalreported = true;
        m = message();
        m.kind = msg_quit;
        m.wparam = uint32_t(128 + caughtsignal());
        return true;
    }
    if (takeposted(m)) return true;
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    m = message();
    switch (e.type) {
    case SDL_KEYDOWN:
        m.window = findwindow(e.key.windowID);
        m.kind = msg_keydown;
        m.wparam = uint32_t(e.key.keysym.sym);
        break;
    case SDL_WINDOWEVENT:
        m.window = findwindow(e.window.windowID);
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) m.kind = msg_close;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) m.kind = msg_exposed;
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) m.kind = msg_resized;
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        m.window = findwindow(e.button.windowID);
        m.kind = msg_click;
        m.wparam = uint32_t(std::max(0, e.button.x));
        m.lparam = e.button.y;
        break;
    case SDL_QUIT:
        m.kind = msg_close;
        break;
    default:
        break;
    }
    return true;
}

void togglefullscreen(appwindow* w) {
    if (!w || !w->sdl) return;
    const bool full = SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(w->sdl, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void showcursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

void showwindow(appwindow* w) {
    if (w && w->sdl) SDL_ShowWindow(w->sdl);
}

void swapbuffers(appwindow* w) {
    if (!w || !w->sdl) return;
    // The offscreen driver swaps a pbuffer, which neither flushes nor waits: unbounded, the caller
    // queues frame after frame ahead of the renderer. A window's swap is paced by the display.
    if (w->unpaced) {
        if (!fencesync) {
            glFinish();
        } else {
            // Fencing the previous frame rather than finishing this one lets the next frame's work on
            // the processor overlap this frame's rasterising.
            GLsync drawn = fencesync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            glFlush();
            if (w->inflight) {
                GLsync last = static_cast<GLsync>(w->inflight);
                clientwaitsync(last, 0, 5000000000ull);  // a renderer that hangs is let go after 5 s
                deletesync(last);
            }
            w->inflight = drawn;
        }
    }
    SDL_GL_SwapWindow(w->sdl);
}

void waitframe(appwindow*) { SDL_WaitEventTimeout(nullptr, 100); }

void settitle(appwindow* w, const char* title) {
    if (w && w->sdl) SDL_SetWindowTitle(w->sdl, title ? title : "");
}

// The title says it.
void showplace(appwindow*, const playerplace&) {}
bool askedstart(appwindow*, std::string&) { return false; }
void answerstart(appwindow*, int32_t, uint32_t) {}

namespace {

// The last frame's fence belongs to the context it was made in.
void dropfence(appwindow* w) {
    if (!w->inflight) return;
    GLsync last = static_cast<GLsync>(w->inflight);
    clientwaitsync(last, 0, 5000000000ull);
    deletesync(last);
    w->inflight = nullptr;
}

}  // namespace

bool begincontext(appwindow* w) {
    if (!w || !w->sdl || !w->context || w->next) return false;
    dropfence(w);
    w->next = SDL_GL_CreateContext(w->sdl);
    if (!w->next || SDL_GL_MakeCurrent(w->sdl, w->next) != 0) {
        if (w->next) SDL_GL_DeleteContext(w->next);
        w->next = nullptr;
        SDL_GL_MakeCurrent(w->sdl, w->context);
        return false;
    }
    SDL_GL_SetSwapInterval(1);
    return true;
}

void endcontext(appwindow* w, bool keep) {
    if (!w || !w->next) return;
    if (keep) {
        dropfence(w);
        std::swap(w->context, w->next);
    }
    SDL_GL_MakeCurrent(w->sdl, w->context);
    SDL_GL_DeleteContext(w->next);
    w->next = nullptr;
}

void destroywindow(appwindow* w) {
    auto it = std::find(windows.begin(), windows.end(), w);
    if (it == windows.end()) return;
    windows.erase(it);
    if (w->context) {
        if (SDL_GL_GetCurrentContext() == w->context) SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(w->context);
    }
    SDL_DestroyWindow(w->sdl);
    delete w;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void errorbox(const char* text) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s\n", text ? text : "");
    SDL_Window* owner = windows.empty() ? nullptr : windows.back()->sdl;
    if (boxesonstderr || headless() || SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", buf, owner) != 0) {
        std::fputs(buf, stderr);
        std::fflush(stderr);
    }
}
