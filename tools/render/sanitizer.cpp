// Leak checking in the sanitizer build: Mesa and SDL keep driver state for the life of the process and
// unload the GL driver without freeing it. Kept loaded, its frames stay named for the suppressions.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int dlclose(void*) { return 0; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libSDL2\n"
           "leak:libGLdispatch\n"
           "leak:libGLX_mesa\n"
           "leak:libEGL_mesa\n"
           "leak:_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n";
}
#endif
