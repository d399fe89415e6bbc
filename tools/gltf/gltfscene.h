#pragma once
// A glTF 2.0 scene read through tinygltf, checked before anything uses it: every index names an entry
// of its list, every accessor lies inside its buffer view and every view inside its buffer, the node
// graph is a forest, no extension is required that is not read here, and no file outside the scene's
// folder is opened. Refusals are one line naming the file and what is wrong.
#include <tiny_gltf.h>

#include <cstdint>
#include <string>
#include <vector>

struct gltfscene {
    std::string name;            // the file as the user named it, for the lines that name it
    tinygltf::Model model;
    std::vector<int> roots;      // the nodes of the scene shown (the default scene, else the first, else
                                 // every node without a parent), in order
    std::vector<int> parent;     // per node, its parent or -1
};

// The largest scene file read, and the most numbers an accessor without a buffer view (zeros, and
// sparse values over them) may claim: 64 MiB of floats.
const uint64_t maxgltffile = 2147483647;
const uint64_t maxviewless = 1u << 24;

struct reader;
// A whole file read into r (r.data, r.size), at most most bytes; false with one line naming it.
bool wholefile(reader& r, const std::string& path, const std::string& name, uint64_t most, std::string& why);

// Reads SCENE.glb or SCENE.gltf (by content: a binary glTF starts with "glTF"). False with one line.
bool loadgltf(const std::string& path, gltfscene& g, std::string& why);
// The same from bytes in memory; external files are looked up in folder (empty: none may be named).
bool readgltf(const uint8_t* data, size_t size, const std::string& name, const std::string& folder, gltfscene& g,
              std::string& why);

// An accessor's elements as floats, comps per element (the accessor's type must have that many),
// normalised integers scaled as glTF says; sparse substitution applied. False with the reason.
bool readfloats(const gltfscene& g, int accessor, int comps, std::vector<float>& out, std::string& why);
// An index accessor (unsigned byte, short or int scalars), each checked against limit.
bool readindices(const gltfscene& g, int accessor, uint32_t limit, std::vector<uint32_t>& out, std::string& why);
