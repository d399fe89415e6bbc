#pragma once
// System paths use '\' and come from a case-insensitive file system; host paths use '/'.
#include <string>

// Maps a system path to a host path inside root (empty: the working directory): '\' becomes '/'; where
// that path does not exist, each component is matched without regard to the case of A-Z. Without a
// match the mapped path is returned as it is, so opening it fails with ENOENT. The result is the path
// inside root, as reports name it; the root itself is taken as it stands.
std::string hostpath(const std::string& root, const std::string& syspath);
// A system path as our own lines show it: '\\' as '/', as every host path is shown.
std::string slashed(std::string syspath);

// The same for a name that comes from a data file, confined to gfx/: an absolute path, a '..'
// component or anything outside gfx/ gives false with errno ENOENT, like a missing file.
bool datapath(const std::string& root, const std::string& syspath, std::string& out);
// Where the production's files come from elsewhere, starts bringing the file datapath will look for
// (the name as given; nothing outside gfx/), so that it is on its way before it is needed.
void prefetchdata(const std::string& root, const std::string& syspath);
