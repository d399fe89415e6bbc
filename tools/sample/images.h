#pragma once
// The production's images, all procedural: the twelve fixed images the presentation loads by name, and
// the files the materials name (those same images, and the daisy's petals).
#include <cstdint>
#include <string>
#include <vector>

struct imagefile {
    std::string name;             // under gfx/
    int width, height, depth;     // depth 24 or 32
    std::vector<uint8_t> bytes;   // the whole Targa file
};

// Those named in only (all of them when it is empty), in their fixed order. False, with a reason, when
// a card's font cannot be loaded.
bool makeimages(std::vector<imagefile>& out, std::string& error, const std::vector<std::string>& only = {});
