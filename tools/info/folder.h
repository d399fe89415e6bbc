#pragma once
// mirewort-info --check on a whole production folder: beyond the mesh and the animation, what else the
// presentation loads (soundtrack, fixed images, material images) and what the overlays and the object
// texture table make of it.
#include <string>
#include <vector>

#include "platform/streampos.h"
#include "tools/info/info.h"

// A path as it reads from the working directory.
std::string absolutepath(const std::string& path);
// The production a mesh file belongs to: the folder around the data/ folder it is in (any case), as an
// absolute path; empty when it is not in a folder named data.
std::string productionof(const std::string& mesh);
// A file's path from inside folder (both as they read from the working directory): relative when the
// file lies in it, absolute otherwise.
std::string inside(const std::string& file, const std::string& folder);
// Whether the folder holds a production, that is a data/ folder (any case).
bool isproduction(const std::string& folder);
// The folder's checks: faults, one line each, and what plays but is probably not meant (an object the
// texture table does not name, a card that never comes).
void checkfolder(const production& p, std::vector<std::string>& out, std::vector<std::string>& warnings);

// When each card's condition first changes in a soundtrack, as the player hears the stream positions: the
// title's end, then the four credits.
struct cardtime {
    const char* image;     // "gfx\\plova.tga"
    bool ends;             // the title ends there; a credit starts
    int32_t position;      // the stream position it waits for
    bool heard = false;    // the soundtrack reaches it
    int32_t ms = 0;        // the play time it comes at, when heard
    int32_t frame = 0;
};
std::vector<cardtime> cardtimes(const decodedmusic& t);
