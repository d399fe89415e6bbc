#pragma once
// The mesh file reader. Paths are system paths ("data\\1.plm") inside the context's root; the host path
// layer maps them. Lines go to the context's sink.
#include <cstdint>

#include "io/loadctx.h"
#include "io/reader.h"
#include "scene/scene.h"

// What loadmesh, readmesh and readmaterial return; the numbers are the format's own.
enum meshresult : int32_t {
    mesh_loaded = 0,
    mesh_unreadable = 1,  // not opened, not a mesh file, or malformed
    mesh_nomemory = 2,    // an allocation or a material failed
};

int32_t loadmesh(const loadctx& c, scene& s, const char* path);
// The same from an opened reader (loadmesh after mapping the file; fuzzing, tests).
int32_t readmesh(const loadctx& c, scene& s, reader& r);
// Reads one material record and its sub-materials: mesh_loaded, or mesh_nomemory.
int32_t readmaterial(const loadctx& c, scene& s, material& m, reader& r);
