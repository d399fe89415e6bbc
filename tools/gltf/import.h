#pragma once
// A glTF scene turned into the show's files, in memory: the mesh, the animation, the material images
// and the fixed images the scene's own textures give. Nothing is written here.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/gltf/gltfscene.h"
#include "tools/writer/writer.h"

struct importoptions {
    std::string camera;        // the camera node's name; empty: the first node with a camera
    bool range = false;        // --range given
    int32_t first = 0, last = 0;
    int32_t length = 0;        // frames of the soundtrack: the range of a scene without animation
    unsigned threads = 0;      // objects read and frames sampled on this many threads; 0: the machine's
    bool profile = true;       // a drawing profile and the scene's materials as one table; false: a
                               // production of the original kind (--no-profile)
};

struct importresult {
    wmesh mesh;
    wanim anim;
    std::map<std::string, std::vector<uint8_t>> images;  // file name under gfx/ -> Targa bytes
    std::map<std::string, std::string> fixedfrom;        // fixed image file -> the object it came from
    std::vector<std::string> notes;                      // what was changed or left out, one line each
    std::vector<std::string> textured;                   // "object 'bod': gfx/skin.tga", per object
    std::vector<std::string> unmatched;                  // object names in no row of the table
    std::string profile;                                 // data/profile.txt; empty: none
};

// The distance from the eye at which the target point is put, along the camera's line of sight.
const double targetdistance = 100.0;
// The most frames a show can count, and the largest image side the fixed-image loader takes.
const int32_t maxframes = 32767;
const int maxside = 512;

// False with one line (naming the scene) when the scene cannot become a show.
bool importscene(const gltfscene& g, const importoptions& o, importresult& out, std::string& why);
