// The message queue's posted half and the window procedure: the same on every backend.
#include <SDL.h>

#include <deque>

#include "platform/window.h"

namespace {
std::deque<message> posted;
}

bool boxesonstderr = false;

bool takeposted(message& m) {
    if (posted.empty()) return false;
    m = posted.front();
    posted.pop_front();
    return true;
}

void postquitmessage(int32_t code) {
    message m;
    m.kind = msg_quit;
    m.wparam = uint32_t(code);
    posted.push_back(m);
}

int32_t dispatchmessage(const message& m) { return wndproc(m.window, m.kind, m.wparam, m.lparam); }

int32_t wndproc(appwindow*, uint32_t msg, uint32_t wparam, int32_t) {
    switch (msg) {
    case msg_keydown:
        if (wparam == uint32_t(SDLK_ESCAPE)) postquitmessage(0);
        return 0;
    case msg_close:
        postquitmessage(0);  // the window stays until the shell destroys it
        return 0;
    default:
        return 0;  // the default handling has nothing to do for us
    }
}
