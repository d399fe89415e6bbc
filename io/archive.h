#pragma once
// A production read from an archive instead of a folder (mirewort show.zip). The program opens the
// archive once (openzip, platform/zip.h), which lists its members here under the path it was given; from
// then on a path the loaders make from that root ("show.zip/data/1.plm") is looked up, listed and opened
// in the archive by io/input, and nothing of the file system under it is touched. A member is read from
// its start on, as a file is, in the reader's window: only the parts asked for are decompressed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct archivestream;

struct archivemember {
    std::string name;   // as the production names it: "data/1.plm"; a folder's own entry ends in '/'
    uint64_t size = 0;
    uint64_t index = 0; // the archive's own number for it
};

struct archive {
    std::string path;                    // as given: the loaders' root
    // Sorted by name: the files, and the folders the archive has an entry for. A folder above a file is
    // there without one (found by the names under it), so the list is as long as the archive's.
    std::vector<archivemember> members;
    std::string broken;                  // set when it could no longer be read: every open gets this line
    void* handle = nullptr;
    // Opens a member for reading from its start; null with why.
    archivestream* (*open)(archive& a, const archivemember& m, std::string& why) = nullptr;
    // Up to n bytes on from where the last read ended: the count, 0 at the end, -1 with why.
    int64_t (*read)(archivestream* s, uint8_t* out, size_t n, std::string& why) = nullptr;
    void (*close)(archivestream* s) = nullptr;
    void (*end)(void* handle) = nullptr;

    archive() = default;
    archive(const archive&) = delete;
    archive& operator=(const archive&) = delete;
    ~archive();
};

// Lists the archive under its path, replacing one listed there before (the archive written again).
void mountarchive(std::unique_ptr<archive> a);
void unmountarchive(const std::string& path);
// The archive a path lies in, with the path inside it ("" for the archive itself); null for a path of
// the file system.
archive* archiveof(const std::string& path, std::string& inner);
// What is at a path inside an archive ("data/1.plm", "data", "data/"): a file (its member), a folder
// (its own entry, or null where it has none), or nothing (null).
enum memberkind { nomember, filemember, foldermember };
memberkind findmember(const archive& a, const std::string& inner, const archivemember** m = nullptr);
// The names in a folder of the archive ("" for its top), without the folder's part.
std::vector<std::string> archivefolder(const archive& a, const std::string& folder);
