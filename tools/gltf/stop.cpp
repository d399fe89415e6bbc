/*
 * Blocks one shared signal set in the calling thread, then has a detached thread collect those
 * signals synchronously with sigwait.
 */
#include "tools/gltf/stop.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "io/outfile.h"

namespace {

sigset_t stops() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s, sig);
    return s;
}

void waitforstop() {
    const sigset_t s = stops();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    abandonall();
    _exit(128 + sig);
}

}  // namespace

void startstopper() {
    const sigset_t s = stops();
    // New threads inherit this mask, so it has to be set before the waiter starts.
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    std::thread(waitforstop).detach();
}
