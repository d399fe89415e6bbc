#pragma once
// The exporter's frame drawing: the pixels and the GL state drawscene gives, from vertex arrays.
#include <cstdint>

#include "scene/scene.h"

// Draws the scene at a frame number as drawscene does: the same vertices, normals and texture
// coordinates per face, the same state at every face, and the same state left behind (texturing,
// blending, binding, current normal and texture coordinate), with faces of equal state in one draw.
// Leaves the client arrays off. Not for the presentation, whose calls are fixed one by one.
void drawscenefast(scene& s, int32_t frame);
