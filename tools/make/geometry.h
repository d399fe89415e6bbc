#pragma once
// The scene's meshes and materials, as a 3D package's exporter would have written them.
#include <array>

#include "tools/writer/writer.h"

// The objects in file order, which is also the drawing order: the sky first, the blended ones last.
extern const std::array<const char*, 25> objectnames;

// Builds every object and material of the scene.
wmesh makemesh();
