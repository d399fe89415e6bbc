/*
 * Publishes numbered PNG files by renaming them out of a private folder inside the destination.
 * openframes checks or makes the destination and the private folder, the frames are then written
 * there, and keepframes moves them out, using the same count for their names. The staging and made
 * members record what the destructor has to undo; keepframes resets both, even when a move fails.
 */
#include "tools/render/frameset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "io/outfile.h"

namespace {

// Sized by the last index, not the count: 1000000 frames end at 999999 and need six digits,
// 1000001 need seven.
int framedigits(int64_t count) {
    int digits = 6;
    for (int64_t n = 1000000; count - 1 >= n && digits < 19; n *= 10) digits++;
    return digits;
}

}  // namespace

// The first character that is no digit must be the dot of ".png": "000012.png" passes, "12.png" is
// too short and "0001a2.png" fails.
bool isframefile(const std::string& name) {
    return name.size() >= 10 && name.compare(name.size() - 4, 4, ".png") == 0 &&
           name.find_first_not_of("0123456789") == name.size() - 4;
}

std::string framefile(const std::string& dir, int64_t i, int64_t count) {
    char name[40];
    std::snprintf(name, sizeof name, "/%0*lld.png", framedigits(count), (long long)i);
    return dir + name;
}

// staging lies inside dir, so it has to go first.
frameset::~frameset() {
    if (!staging.empty()) dropprivate(staging);
    if (made) dropfolder(dir);
}

bool openframes(frameset& f, const std::string& dir, bool overwrite, std::string& why) {
    f.dir = dir;
    f.made = false;
    // A folder is followed through links as an output file is.
    std::string target;
    if (!followlinks(dir, target, why)) {
        why = "cannot write frames into " + why;
        return false;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            why = "cannot write frames into " + dir + ": it is a file, not a folder";
            return false;
        }
        if (!overwrite) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec))
                if (isframefile(e.path().filename().string())) {
                    why = dir + " already holds frame files (" + e.path().filename().string() +
                          "); give --overwrite to replace them, or another folder";
                    return false;
                }
        }
    } else {
        std::string parent = dir;
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        size_t slash = parent.rfind('/');
        // "a/b//" gives "a", "frames" gives "." and "/frames" gives "/".
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "cannot make the folder " + dir + ": no such folder '" + parent + "'";
            return false;
        }
        if (!makefolder(dir, 0777)) {
            why = "cannot make the folder " + dir + ": " + std::strerror(errno);
            return false;
        }
        // Set only after this run made the folder, so that the destructor leaves one that was
        // there before.
        f.made = true;
    }
    // Being inside dir keeps the later renames within one file system, where rename works.
    if (!makeprivate(dir, f.staging, why)) {
        why = "cannot write in " + dir + why.substr(why.rfind(':'));
        return false;
    }
    return true;
}

bool keepframes(frameset& f, int64_t count, std::string& why) {
    bool ok = true;
    undisturbed([&] {
        for (int64_t i = 0; i < count && ok; i++) {
            const std::string from = framefile(f.staging, i, count), to = framefile(f.dir, i, count);
            // rename replaces an old frame of the same name in one step. The first failure ends
            // the loop, and frames already moved stay.
            if (::rename(from.c_str(), to.c_str()) != 0) {
                why = "cannot move the frames into " + f.dir + ": " + std::strerror(errno);
                ok = false;
            } else {
                notekept();
            }
        }
        // After a failed move the old frames not yet replaced are kept.
        if (!ok) return;
        const size_t width = size_t(framedigits(count));
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(f.dir, ec)) {
            const std::string n = e.path().filename().string();
            if (!isframefile(n) || e.is_directory()) continue;
            // With 250 frames, 000249.png is ours; 000250.png is past the end and 0000010.png has
            // another width, so both are removed.
            const bool ours = n.size() == width + 4 && std::strtoll(n.c_str(), nullptr, 10) < count;
            if (!ours) ::unlink(e.path().c_str());
        }
    });
    dropprivate(f.staging);
    // Emptied so that the destructor does not drop the folder a second time.
    f.staging.clear();
    if (f.made) keepfolder(f.dir);
    f.made = false;
    return ok;
}
