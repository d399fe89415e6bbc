#pragma once
// A loaded production as a glTF model: each object a node with its mesh and material, the fixed image
// its name selects as base-colour texture, one animation of STEP samplers holding every pose the show
// selects, the camera as a node with the show's projection, the frame range in the scene's extras.
#include <map>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "scene/scene.h"
#include "tools/gltf/images.h"

// fixed: the fixed images by file name ("skin.tga"), those that loaded. notes says what the formats
// could not carry.
void exportmodel(scene& s, const std::map<std::string, picture>& fixed, tinygltf::Model& m, std::vector<std::string>& notes);
// The model as one binary glTF.
std::vector<uint8_t> glbbytes(const tinygltf::Model& m);
// The production in dir (loaded as the presentation loads it) as .glb bytes; notes ends with a summary
// line. False with one line.
bool exportbytes(const std::string& dir, std::vector<uint8_t>& glb, std::vector<std::string>& notes, std::string& why);
