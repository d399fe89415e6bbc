#pragma once
// The mesh file reader. Paths are system paths ("data\\1.plm"); the host path layer maps them.
#include <cstdint>

#include "io/reader.h"
#include "scene/scene.h"

// 0 loaded; 1 not opened, not a mesh file, or malformed; 2 an allocation or a material failed.
int32_t loadmesh(scene& s, const char* path);
// The same from an opened reader (loadmesh after mapping the file; fuzzing, tests).
int32_t readmesh(scene& s, reader& r);
// Reads one material record and its sub-materials: 0, or 2 when an allocation failed.
int32_t readmaterial(scene& s, material& m, reader& r);
