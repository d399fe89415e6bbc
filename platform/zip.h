#pragma once
// A production in a zip archive, opened with libzip on the desktop (platform/sdl/zip.cpp; a page reads
// its archives itself): its members are listed under the archive's path (io/archive.h), so the loaders
// read them with that path as their root.
#include <string>

// Whether a production argument names an archive rather than a folder: a name ending in ".zip" (any case).
bool iszipname(const std::string& path);

// Opens the archive at path and lists it in place of one listed there before; false with the line that
// names the archive and the cause. Refused whole: a damaged archive, an encrypted member, one compressed
// in a way libzip cannot undo, one that is not a regular file or a folder (a link, a device), a name that
// leaves the production (absolute, "..") or that is there twice. The members are the production's files
// (data/, gfx/ at the top), or sit under one top folder as "zip -r show.zip show/" makes them, which is
// then taken as the production; macOS's __MACOSX/ folder beside them is left out.
bool openzip(const std::string& path, std::string& why);
