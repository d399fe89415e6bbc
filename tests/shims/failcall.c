// Loaded with LD_PRELOAD into a real program, makes one call fail so that a failure path no headless
// driver can produce still runs end to end. MIREWORT_FAIL names the call:
//   context    SDL_GL_CreateContext returns no context
//   stdthread  a thread started through the C++ library (std::thread) cannot be created
//   raise:N    SDL_GL_CreateContext sends the process signal N, then works: a signal during start-up
// Anything else, or nothing, passes every call through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

static int failing(const char* what) {
    const char* f = getenv("MIREWORT_FAIL");
    return f && strcmp(f, what) == 0;
}

void* SDL_GL_CreateContext(void* window) {
    if (failing("context")) return NULL;
    const char* f = getenv("MIREWORT_FAIL");
    if (f && strncmp(f, "raise:", 6) == 0) raise(atoi(f + 6));
    void* (*real)(void*) = (void* (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_CreateContext");
    return real ? real(window) : NULL;
}

// The driver's and SDL's own threads start elsewhere and still start: only the C++ library's fail.
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    Dl_info where;
    if (failing("stdthread") && dladdr((void*)start, &where) && where.dli_fname &&
        strstr(where.dli_fname, "libstdc++"))
        return EAGAIN;
    int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
        (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
    return real ? real(thread, attr, start, arg) : EAGAIN;
}
