// Standard input read by a thread that hands whole lines over under a lock and wakes the event loop.
#include "platform/lines.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <thread>

struct linesource {
    std::mutex lock;
    std::vector<std::string> lines;
    bool ended = false;
};

namespace {

// A line longer than this is cut into pieces, each then a line of its own (and a bad command).
const size_t longestline = 4096;

void wake() {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
}

void readloop(linesource* s) {
    std::string partial;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> g(s->lock);
        if (n <= 0) {
            if (!partial.empty()) s->lines.push_back(partial);
            s->ended = true;
            break;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == '\n' || partial.size() >= longestline) {
                s->lines.push_back(partial);
                partial.clear();
                if (buf[i] == '\n') continue;
            }
            partial += buf[i];
        }
        wake();
    }
    wake();
}

}  // namespace

linesource* readinput() {
    // Never freed: the thread may still wait in read when the program ends.
    linesource* s = new (std::nothrow) linesource;
    if (!s) return nullptr;
    try {
        std::thread(readloop, s).detach();
    } catch (const std::system_error&) {
        delete s;
        return nullptr;
    }
    return s;
}

void takelines(linesource* s, std::vector<std::string>& out, bool& ended) {
    ended = false;
    if (!s) return;
    std::lock_guard<std::mutex> g(s->lock);
    for (std::string& l : s->lines) out.push_back(std::move(l));
    s->lines.clear();
    ended = s->ended;
}
