#pragma once
// What the fuzz targets share: a failed property stops the run like a crash, and the walk over a
// loaded scene that touches every link (AddressSanitizer reports any that points outside its array).
#include <cstdint>
#include <cstdlib>

#include "scene/scene.h"

inline void check(bool ok) {
    if (!ok) std::abort();
}

// A working directory with a gfx/ of a few small images, so material names find files; the path
// arguments are made absolute first. Call from LLVMFuzzerInitialize.
void harnessdir(int* argc, char*** argv);
// Touches every array entry and link of the scene; complete: the load succeeded, so the invariants of a
// loaded scene hold too (counts match, texture coordinates in [0, 1]).
void walkscene(const scene& s, bool complete);
// Reads every byte of a buffer, so a buffer shorter than it claims is reported.
uint32_t touch(const uint8_t* p, size_t n);
