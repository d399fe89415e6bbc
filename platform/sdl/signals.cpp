// SIGINT, SIGTERM and SIGHUP become one quit message (the window's peekmessage asks caughtsignal).
#include <SDL.h>
#include <signal.h>

#include <atomic>
#include <initializer_list>

#include "platform/window.h"

namespace {

// Set by the handler on whatever thread the signal lands.
std::atomic<int> caught{0};

void onsignal(int sig) {
    int none = 0;
    caught.compare_exchange_strong(none, sig);
}

}  // namespace

void catchsignals() {
    struct sigaction sa {};
    sa.sa_handler = onsignal;
    sigemptyset(&sa.sa_mask);
    // Restarted calls, so no library sees EINTR; reset, so a second signal ends a shutdown that hangs.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
}

int32_t caughtsignal() { return caught.load(); }
