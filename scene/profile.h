#pragma once
// The drawing profile a production may carry beside its mesh (data/profile.txt): how the production
// asks to be drawn as it was authored. Without the file nothing of it is in force.
#include <cstdint>
#include <map>
#include <string>

#include "io/loadctx.h"
#include "math/vecmath.h"

struct profilematerial {
    bool doublesided = false;
    bool colored = false;  // color given; else the mesh material's own
    float color[4] = {1, 1, 1, 1};
};

enum profilelightkind { light_none, light_sun, light_point };

struct profilelight {
    profilelightkind kind = light_none;
    float color[3] = {1, 1, 1};
    float strength = 0;  // Blender's: W/m^2 for a sun, W/sr for a point (glTF's lux and candela over 683)
    vec3 at{0, 0, 0};    // the direction a sun's light travels, or a point's position; world, z up
};

struct profile {
    bool present = false;  // the file was there and read
    float nearplane = 2.0f, farplane = 5500.0f;
    // By the material's place in the table: "3", or "3.1" for sub-material 1 of material 3.
    std::map<std::string, profilematerial> materials;
    profilelight light;  // the first light line
    int32_t lightsleft = 0;  // light lines after the first, not drawn
};

// The entry for a material's place ("3", "3.1"): its own; a sub-material without one is double-sided
// as the material above it is, in its own colour; the defaults without either.
profilematerial profileof(const profile& p, const std::string& place);

// Reads data/profile.txt of the context's root: 0 read, or no file (present stays false); 1 refused,
// with one line naming the file and line. materials is the mesh's table size, which indices are checked
// against (-1: not checked). Unknown keys are warned about and passed over.
int32_t loadprofile(const loadctx& c, profile& p, int32_t materials);
// The same over text in memory, reported under the name file.
int32_t readprofile(const loadctx& c, profile& p, const std::string& text, const std::string& file, int32_t materials);
