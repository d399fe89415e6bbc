#pragma once
// mirewort-info --check on a whole production folder: beyond the mesh and the animation, what else the
// presentation loads (track, fixed images, material images) and what the overlays and the object
// texture table make of it.
#include <string>
#include <vector>

#include "tools/info/info.h"

// --check with no file, or with one folder: true, with the folder entered (the loaders read data\ and
// gfx\ relative to it, as the presentation does) and p's paths set. False after saying why it cannot be entered.
bool enterfolder(const std::string* dir, production& p);
// A path as it reads from the working directory before the folder is entered.
std::string absolutepath(const std::string& path);
// True when the one path given names a folder.
bool isfolder(const std::string& path);
// The folder's checks, as warning lines.
void checkfolder(const production& p, std::vector<std::string>& out);
