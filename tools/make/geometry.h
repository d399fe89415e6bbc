#pragma once
// The scene's meshes and materials, as a 3D package's exporter would have written them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/make/rig.h"
#include "tools/writer/writer.h"

// A surface under construction: one texture coordinate per vertex, triangles in file order (seen from
// their front side, counter-clockwise about the outward normal).
struct shape {
    struct tri {
        int v[3];
        int8_t sub;
        uint8_t hidden;   // bit k: edge k (ab, bc, ca) is a quad's diagonal
    };
    std::vector<v3> pos, nrm;
    std::vector<std::array<double, 2>> uv;   // s, t; t = 0 at the image's first stored row
    std::vector<tri> tris;
};

// Six times the signed volume enclosed: positive when the faces wind outward.
double signedvolume(const shape& s);

// The objects in file order, which is also the drawing order: the sky first, the blended ones last.
extern const std::array<const char*, 25> objectnames;

// Builds every object and material of the scene.
wmesh makemesh();
