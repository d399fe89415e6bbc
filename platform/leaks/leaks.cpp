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

// The runtime's __tls_get_addr hook takes a dynamic TLS block that starts 16 bytes into a page to
// carry a header of its start and size before it; under this allocator those 16 bytes are malloc's
// chunk header (libLLVM's block lands there as allocations happen to fall), and the leak check's
// tracer faults scanning the range read from it at exit. Without the hook the blocks are heap chunks
// the thread's dtv points to, scanned as any other.
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
