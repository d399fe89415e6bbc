#pragma once
// The exporter's frame drawing: the pixels and the GL state drawscene gives, from vertex arrays.
#include <cstdint>
#include <vector>

#include "scene/scene.h"

// Draws the scene at a frame number as drawscene does: the same vertices, normals and texture
// coordinates per face, the same state at every face, and the same state left behind (texturing,
// blending, binding, current normal and texture coordinate), with faces of equal state in one draw.
// Leaves the client arrays off. Not for the presentation, whose calls are fixed one by one.
void drawscenefast(scene& s, int32_t frame);

// drawscenefast in its two halves: the frame's vertices and runs worked out from the state it starts in
// (no GL call), then sent. The frame benchmark sends a built frame again as its limit. A vert goes out
// once for all the corners of its object that give it the same texture coordinate, so the driver shades
// it once; the corners name it by index.
struct fastcorner {
    float t[2];
    float n[3];
    float p[3];
};

// Faces of one state, and the calls that set it up before them.
struct fastrun {
    int32_t first, count;  // corners, in indices
    uint32_t low, high;    // the vertices they name
    bool texturing;        // glEnable(GL_TEXTURE_2D) first
    uint32_t bind;         // a texture to bind, or 0
    bool blend;            // glEnable(GL_BLEND)
};

// What the per-face calls would find at the start of the frame.
struct faststate {
    bool texturing = false, blending = false;
    uint32_t bound = 0;
    float st[2] = {0, 0};  // the current texture coordinate
};

struct fastframe {
    // Grown to the largest frame and kept.
    std::vector<fastcorner> verts;
    std::vector<uint32_t> indices;
    std::vector<int32_t> slot;  // per vert of an object: its entry in verts, or -1
    std::vector<fastrun> runs;
    int32_t used = 0;           // corners of this frame
    bool sent = false;                // a face sent texture coordinates: the last is left current
    float st[2] = {0, 0};
    bool disable = false;             // the last face was mapped: texturing goes off at the end
};

// Grows a frame's arrays to hold every corner of the scene, and a slot per vert of its widest object.
void growframe(const scene& s, std::vector<fastcorner>& verts, std::vector<uint32_t>& indices, std::vector<int32_t>& slot);

// Points GL's vertex, normal and texture coordinate arrays at a frame's corners and turns them on.
void pointarrays(const std::vector<fastcorner>& verts);

faststate currentfaststate();
void buildfast(scene& s, int32_t frame, const faststate& from, fastframe& out);
void submitfast(const fastframe& f);
