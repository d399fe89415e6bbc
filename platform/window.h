#pragma once
// The presentation's window: a borderless SDL window with a legacy GL context, our own message queue
// standing in for the system's, and the error box.
#include <SDL.h>

#include <string>

#include <cstdint>

struct appwindow {
    SDL_Window* sdl = nullptr;
    SDL_GLContext context = nullptr;  // made by makecontext; ends with the window
    bool unpaced = false;             // a headless driver: nothing holds the swaps to the renderer's pace
    void* inflight = nullptr;         // the fence after the last presented frame, with unpaced; ends with the context
    SDL_GLContext next = nullptr;     // begincontext's, until endcontext
};

// Message kinds; a message of kind msg_quit carries its exit code in wparam.
enum : uint32_t {
    msg_other = 0,    // anything the window leaves to the default handling
    msg_keydown = 1,  // wparam: the SDL key code
    msg_close = 2,    // a close request: the window's close button, or SDL_QUIT
    msg_quit = 3,
    msg_exposed = 4,  // the window's picture was lost (uncovered, shown again): left to the default handling
    msg_seek = 5,     // wparam: a time in ms to go to (a page's seek bar, ?t=); only a player takes it
    msg_resized = 6,  // the window's drawable changed size (resized, full screen): only a player takes it
    msg_click = 7,    // the left mouse button pressed: wparam x, lparam y in the window; only a player takes it
};

struct message {
    appwindow* window = nullptr;
    uint32_t kind = msg_other;
    uint32_t wparam = 0;
    int32_t lparam = 0;
};

// How a window is made, beside the presentation's borderless one.
enum : uint32_t {
    window_fullscreen = 1,  // covers the desktop at its own size; width and height are not used
    window_framed = 2,      // a title bar, moved and resized by the user (a player's window)
    window_fitted = 4,      // a size larger than the screen's usable area is scaled down to fit it, its shape kept
};
// Creates a visible borderless window centred on the desktop, with the pixel format request set for its
// GL context (double-buffered RGB of 16 bits or more, depth 16 or more). Null when no window exists.
appwindow* makewindow(const char* name, int32_t width, int32_t height, uint32_t style = 0);
// Full screen on or off, for a player's key.
void togglefullscreen(appwindow* w);
// The size in pixels of what the window's GL context draws into.
void drawablesize(appwindow* w, int32_t& width, int32_t& height);
// A legacy (compatibility) GL context on the window, made current, swapping on vsync where the driver allows.
bool makecontext(appwindow* w);
// Left or top edge of a window of the given size centred on a screen: halves truncated toward zero.
int32_t windoworigin(int32_t screen, int32_t size);

// The window system's events, held from the entry's first line to its last; endevents returns the
// entry's status for it to return. A page's entry that waited for the network cannot return one:
// there endevents ends the page's run with it, unless the loop runs on.
void startevents();
int32_t endevents(int32_t status);

// Runs the loop: pass until it returns false, then end, whose status runloop returns. In a browser the
// passes run from its animation frames, each frame up to the pass that presents one; runloop returns at
// once and end's status ends the page's run.
int32_t runloop(bool (*pass)(void*), int32_t (*end)(void*), void* arg);

// SIGINT, SIGTERM and SIGHUP end the run as a quit message with exit code 128 + the signal's number;
// a second one of the same signal ends the process at once. Installed before any SDL subsystem starts,
// which must then leave signals alone (SDL_HINT_NO_SIGNAL_HANDLERS).
void catchsignals();
// The first signal caught, 0 while none is: for the steps before the loop.
int32_t caughtsignal();

// Removes one waiting message into m: a caught signal's quit first, then posted ones, then the window
// system's events. False when none is waiting.
bool peekmessage(message& m);
void postquitmessage(int32_t code);
// Removes the oldest posted message into m, for the backends' peekmessage: false when none is waiting.
bool takeposted(message& m);
int32_t dispatchmessage(const message& m);  // hands the message to wndproc
int32_t wndproc(appwindow* w, uint32_t msg, uint32_t wparam, int32_t lparam);

void showcursor(bool show);
void showwindow(appwindow* w);
// Presents the frame. Where the driver does not pace frames (the headless drivers), the swap first
// waits until at most one frame is still being drawn, so the caller never runs ahead of the renderer.
void swapbuffers(appwindow* w);
// Holds what is on screen for a while, drawing nothing: until a message arrives or a tenth of a second
// has passed; in a browser, until its next animation frame.
void waitframe(appwindow* w);
void destroywindow(appwindow* w);  // its context too; posts no quit message

// Shows a text in a modal message box captioned "Error"; on standard error where no box can be shown.
void errorbox(const char* text);
// While set, errorbox writes on standard error and shows no box: a preview that loads its production
// again must not stop for a click.
extern bool boxesonstderr;

// For loading a production again beside the one on screen: a fresh context on the window, made current
// (false when none can be made, the old one current still); then endcontext keeps the fresh one in the
// old one's place, or drops it, and the old one is current again. Textures and state are each context's.
bool begincontext(appwindow* w);
void endcontext(appwindow* w, bool keep);
void settitle(appwindow* w, const char* title);

// Where a player is, for a window that shows it beside the picture (a page's control bar); a desktop
// window has it in its title instead.
struct playerplace {
    int32_t time = 0;   // ms, the moment shown
    int32_t total = 0;  // ms, the show's length
    int32_t frame = 0;
    bool paused = false;
    bool held = false;  // at the end, its last frame held
    const char* note = nullptr;  // a reload's failure, or null
    int32_t volume = 100;        // percent
    bool muted = false;
    int32_t box[4] = {0, 0, 0, 0};  // the picture's box in the drawable: x, y from the bottom, width, height
};
void showplace(appwindow* w, const playerplace& place);
// A moment the window was asked to start at, as its text (a page's ?t=): false without one. The player
// asks once as it starts, and answers: the ms it goes to, or why the show starts at 0 instead.
bool askedstart(appwindow* w, std::string& text);
enum startanswer : int32_t { start_seek = 0, start_nottime = 1, start_pastend = 2, start_beforestart = 3 };
void answerstart(appwindow* w, int32_t answer, uint32_t ms);
// Draws the place over the picture just drawn, before the swap: a desktop player's on-screen display,
// text in a box at the foot of the picture box, sized to it so that it reads at any window size. The
// GL state is left as it was. A page has its control bar instead: nothing. The display's own box, x and
// y from the top left of the drawable, goes to drawn (all 0 when nothing was drawn).
void drawplace(appwindow* w, const playerplace& place, int32_t drawn[4]);
