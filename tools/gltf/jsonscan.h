#pragma once
// A glTF file's JSON read once as a stream before the library parses it, since the library trusts its
// input: nesting past a cap is refused (its value parser recurses), data: URIs past a cap are refused
// before anything decodes them, and each property glTF gives a type (a list, a number, an index, ...)
// must have it, as Blender's importer insists. Nothing is kept but the refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Deeper than this an "extras" is refused; glTF's own properties nest less than ten.
const int maxnesting = 128;
// What the data: URIs of one .gltf may hold, as text: past it a scene is saved as .glb or with its files.
const uint64_t maxdatauris = uint64_t(128) << 20;

// False with one line (without the file's name) when the JSON must not reach the library. JSON that does
// not parse is passed on: the library tells where.
// required: the extensions the file says it needs, as it names them.
bool scanjson(const char* text, size_t size, std::vector<std::string>& required, std::string& why);
// The JSON chunk of a binary glTF, when its header holds one inside size.
bool glbjson(const uint8_t* data, size_t size, const char*& text, size_t& length);

// A name or value from the file as a line may echo it: control characters escaped, cut past 64 bytes.
std::string echoed(const std::string& s);
// The same without the quotes around a plain one.
std::string bare(const std::string& s);
