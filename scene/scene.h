#pragma once
// The in-memory scene. Counts are signed 32-bit; arrays are allocated with new (std::nothrow) T[n] by the
// loaders and released by their owner. A link is a plain pointer into an array another object owns.
#include <cstdint>

#include "math/vecmath.h"
#include "scene/profile.h"

struct texslot;
struct texpool;

// Key records of the animation object; geomobjs and cams of the scene borrow arrays of them.
struct animkey {
    int16_t frame;
    matrix transform;
};

struct camkey {
    int16_t frame;
    vec3 point;
};

// Where the last key selection in a list ended, so that the next one starts there (anim/bind.cpp).
// It names the list it was found in; another list starts it afresh.
struct keycursor {
    const void* keys = nullptr;
    int32_t count = 0;
    int32_t at = 0;            // the key selected last
    int32_t top = INT32_MIN;   // the greatest frame of keys 1 to at; none for key 0
    int32_t ascending = -1;    // frames of keys 1 on in ascending order: 1, not: 0, not yet looked at: -1
};

struct vert {
    vec3 pos;
    vec3 tpos;
    vec3 normal;
    vec3 tnormal;
};

struct edge {
    uint8_t flags;
};

struct tvert {
    float u, v;
};

struct material {
    uint8_t red = 0, green = 0, blue = 0;
    texslot* texture = nullptr;  // link into the texpool
    material* sublist = nullptr; // owned, released by releasematerial
    int32_t subcount = 0;
    int32_t mapped = 0;
    int32_t hastexture = 0;
};

struct face {
    vert* verts[3];       // reverse of file order
    int32_t vertidx[3];   // indices of verts[0..2]
    edge* edges[3];       // file order
    tvert* tverts[3];     // reverse of file order; all null when the object has no tverts
    vec3 normal;
    struct material* material;
};

struct geomobj {
    char* name = nullptr;
    vert* vertlist = nullptr;
    int32_t vertcount = 0;
    tvert* tvertlist = nullptr;
    int32_t tvertcount = 0;
    edge* edgelist = nullptr;
    int32_t edgecount = 0;
    face* facelist = nullptr;
    int32_t facecount = 0;
    animkey* animkeylist = nullptr; // borrowed from the anim
    int32_t keycount = 0;
    keycursor keyat;                // of animkeylist
    vec3 corners[8];

    geomobj() = default;
    geomobj(const geomobj&) = delete;
    geomobj& operator=(const geomobj&) = delete;
    ~geomobj() { releasegeomobj(*this); }
    // Releases the owned arrays in the order vertlist, tvertlist, edgelist, facelist, name.
    static void releasegeomobj(geomobj& g);
};

// One record serves the scene's cams (lists borrowed) and the anim's cams (lists owned by the anim).
struct cam {
    float* fovlist = nullptr;
    int32_t fovcount = 0;
    camkey* poslist = nullptr;
    int32_t poscount = 0;
    camkey* targetlist = nullptr;
    int32_t targetcount = 0;
    keycursor posat, targetat;      // of poslist and targetlist
    matrix view;
    vec3 eye;
    float width, height, scale;
};

struct light {
    vec3 pos;
    float color[3];
};

// Releases a material's sub-material tree depth first; the material itself belongs to its array.
void releasematerial(material& m);

struct scene {
    cam* camlist = nullptr;
    int32_t camcount = 0;
    light deflight;
    light* lightlist = nullptr;
    int32_t lightcount = 0;
    geomobj* geomobjlist = nullptr;
    int32_t geomobjcount = 0;
    material* materiallist = nullptr;
    int32_t materialcount = 0;
    int32_t firstframe = 0;
    int32_t lastframe = 0;
    int32_t spare = 0;
    texpool* pool = nullptr;
    profile look;  // data/profile.txt; not present: drawn as the show draws

    scene();
    scene(const scene&) = delete;
    scene& operator=(const scene&) = delete;
    ~scene();
};
