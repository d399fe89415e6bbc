#pragma once
// A production in a zip archive, opened with libzip on the desktop (platform/sdl/zip.cpp; a page reads
// its archives itself): its members are listed under the archive's path (io/archive.h), so the loaders
// read them with that path as their root. The rules every archive is held to are here, plain code that
// any reader of an archive's directory applies to the entries it finds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct archivemember;

// Whether a production argument names an archive rather than a folder: a name ending in ".zip" (any case).
bool iszipname(const std::string& path);

// Opens the archive at path and lists it in place of one listed there before; false with the line that
// names the archive and the cause. Refused whole: a damaged archive, one past the caps below, an
// encrypted member, one compressed in a way libzip cannot undo, one that is not a regular file or a
// folder (a link, a device), a name that leaves the production (absolute, "..") or that is there twice.
// The members are the production's files (data/, gfx/ at the top), or sit under one top folder as
// "zip -r show.zip show/" makes it, which is then taken as the production; macOS's __MACOSX/ folder
// beside them is left out.
bool openzip(const std::string& path, std::string& why);

// The caps, which keep the cost of reading an archive's directory in step with its size; the page's
// reader (platform/web/page/memory.js) holds archives to the same numbers.
const uint64_t zipmaxmembers = 10000;  // entries, folders and __MACOSX/ included
const size_t zipmaxname = 1024;        // bytes of a name as the archive stores it
const size_t zipmaxdepth = 32;         // folders above a member

// The cause of a refusal, for the line "show.zip: CAUSE"; empty where the rule holds. The entry count
// the archive's end record states:
std::string zipcountfault(uint64_t count);
// The places of the entries (their local header's first byte, their data's end): members overlapping
// (one's data holding another's header, a way to make a small archive inflate to a vast one):
std::string zipspansfault(std::vector<std::pair<uint64_t, uint64_t>> spans);
// A name as stored (rawbytes long in the archive), made the host-path rules' ('\' as '/') in place:
std::string zipnamefault(std::string& name, size_t rawbytes);
// The production's members from the archive's entries that passed, in any order: __MACOSX/ left out,
// one top folder taken off, sorted by name; false with the cause for a name there twice or a file and
// a folder of one name.
bool zipmembers(std::vector<archivemember>& members, std::string& why);
