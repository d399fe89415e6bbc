#pragma once
// The presentation's window: a borderless SDL window with a legacy GL context, our own message queue
// standing in for the system's, and the error box.
#include <SDL.h>

#include <cstdint>

struct appwindow {
    SDL_Window* sdl = nullptr;
    SDL_GLContext context = nullptr;  // made by makecontext; ends with the window
};

// Message kinds; a message of kind msg_quit carries its exit code in wparam.
enum : uint32_t {
    msg_other = 0,    // anything the window leaves to the default handling
    msg_keydown = 1,  // wparam: the SDL key code
    msg_close = 2,    // a close request: the window's close button, or SDL_QUIT (also SIGINT/SIGTERM)
    msg_quit = 3,
};

struct message {
    appwindow* window = nullptr;
    uint32_t kind = msg_other;
    uint32_t wparam = 0;
    int32_t lparam = 0;
};

// Creates a visible borderless window centred on the desktop, with the pixel format request set for its
// GL context (double-buffered RGB of 16 bits or more, depth 16 or more). Null when no window exists.
appwindow* makewindow(const char* name, int32_t width, int32_t height);
// A legacy (compatibility) GL context on the window, made current, swapping on vsync where the driver allows.
bool makecontext(appwindow* w);
// Left or top edge of a window of the given size centred on a screen: halves truncated toward zero.
int32_t windoworigin(int32_t screen, int32_t size);

// Removes one waiting message into m: posted ones first, then the window system's events. False when
// none is waiting.
bool peekmessage(message& m);
void postquitmessage(int32_t code);
int32_t dispatchmessage(const message& m);  // hands the message to wndproc
int32_t wndproc(appwindow* w, uint32_t msg, uint32_t wparam, int32_t lparam);

void showcursor(bool show);
void showwindow(appwindow* w);
void swapbuffers(appwindow* w);
void destroywindow(appwindow* w);  // its context too; posts no quit message

// Shows a text in a modal message box captioned "Error"; on standard error where no box can be shown.
void errorbox(const char* text);
