// Leak checking in the sanitizer build, linked into every program and test that opens GL. Mesa and
// SDL keep driver state for the life of the process and unload the GL driver without freeing it; once
// unloaded, its frames have no module name and no suppression can match them. Keeping every library
// loaded (dlclose does nothing) leaves the frames named, and the suppressions take them out.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int dlclose(void*) { return 0; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libSDL2\n"
           "leak:libGLdispatch\n"
           "leak:libGLX_mesa\n"
           "leak:libEGL_mesa\n"
           "leak:_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libdbus-1\n";  // SDL's X11 driver and its session bus connection
}
#endif
