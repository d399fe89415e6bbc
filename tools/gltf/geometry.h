#pragma once
// An object's geometry from glTF: its primitives read into one list in the show's axes, a skinned one
// cut into rigid parts by joint, and fitted to the mesh file's 16-bit counts.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "math/vecmath.h"
#include "tools/gltf/gltfscene.h"
#include "tools/writer/writer.h"

// One object before it is fitted to the mesh file's counts, in the show's axes.
struct geometry {
    std::vector<vec3> pos, nrm;
    std::vector<std::array<float, 2>> uv;
    bool hasuv = false;
    std::vector<std::array<uint32_t, 3>> tris;
    std::vector<int8_t> sub;     // per triangle: which of the object's materials
    std::vector<int> materials;  // glTF material indices (-1: the default), in first use
    std::vector<int> joint;      // per vertex, of a skinned mesh: the skin's joint that weighs most on it
};

vec3 cross3(vec3 a, vec3 b);
vec3 sub3(vec3 a, vec3 b);
vec3 unit(vec3 a, vec3 fallback);

// Appends primitive k of mesh meshi to geo; notes what is left out. skinned: its joints are read too.
bool readprimitive(const gltfscene& g, int meshi, size_t k, bool skinned, geometry& geo, std::vector<std::string>& notes,
                   const std::string& objname, std::string& why);
// Cuts an object into parts whose vertex, face and edge counts each fit the mesh file's 16 bits; each
// part has material 0 until it is given one.
std::vector<wobject> fitobject(const geometry& geo);

// A skinned object cut by joint: each triangle goes with the joint that weighs most on most of its
// vertices, its vertices carried into that joint's own space (the inverse bind matrix, in the show's
// axes). Per joint of the skin, its geometry (empty where no triangle goes with it).
std::vector<geometry> splitbyjoint(const gltfscene& g, int skin, const geometry& geo, std::string& why);
