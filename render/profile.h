#pragma once
// A profile production's frame (scene::look present): each face in its own material's image and colour,
// through the first cam's own lens, double-sided materials from both sides, the profile's light. One
// path for the presentation, the exporter and the page, from vertex arrays.
#include <cstdint>
#include <vector>

#include "render/fastdraw.h"
#include "scene/scene.h"
#include "scene/texpool.h"

// Faces of one look, drawn with every state they need set first.
struct profilerun {
    int32_t first, count;  // corners, in indices
    uint32_t low, high;    // the vertices they name
    uint32_t texname;      // 0: untextured
    bool blend, cull;
    float color[4];
};

struct profileframe {
    // Grown to the largest frame and kept.
    std::vector<fastcorner> verts;
    std::vector<uint32_t> indices;
    std::vector<int32_t> slot;
    std::vector<profilerun> runs;
    float projection[16];  // column-major, as GL takes it
    bool lit = false;      // the profile's light, in eye space below
    float lightpos[4];
    float diffuse[4];
    float quadratic = 0;   // a point light's attenuation
};

// The vertical field of view in radians at a frame: the first cam's value in force (the fov list runs
// beside its position keys; a shorter list keeps its last value), 60 degrees without one.
float profilefov(const scene& s, int32_t frame);
void buildprofile(scene& s, int32_t frame, profileframe& out);
void submitprofile(const profileframe& f);
void drawprofile(scene& s, int32_t frame);

// After the fixed images are loaded, each material image uploaded again as the cards are: in its colours
// and its first row at t = 0 (the pool holds the file's blue-green-red order and its rows turned, which the
// show draws as they are); one whose texture name a card took, or slot 0's, under a name of its own,
// 128 + its slot.
void profileimages(texpool& pool);
