#include "tools/writer/production.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "io/outfile.h"

namespace {

bool isfolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool makefolders(const std::string& dir, std::vector<std::string>& made, std::string& why) {
    const size_t end = dir.find_last_not_of('/');  // "out/" names out
    const size_t slash = end == std::string::npos ? 0 : dir.rfind('/', end);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    if (!isfolder(parent)) {
        why = dir + ": no such folder '" + parent + "'";
        return false;
    }
    for (const std::string& f : {dir, dir + "/data", dir + "/gfx"}) {
        // Each followed through links as an output file is.
        std::string target;
        if (!followlinks(f, target, why)) return false;
        if (makefolder(f, 0755)) {
            made.push_back(f);
            continue;
        }
        if (errno != EEXIST || !isfolder(f)) {
            why = f + ": " + (errno == EEXIST ? std::string("not a folder") : std::strerror(errno));
            return false;
        }
    }
    return true;
}

void takefolders(const std::vector<std::string>& made) {
    for (auto f = made.rbegin(); f != made.rend(); ++f) dropfolder(*f);
}

bool writeall(const std::string& dir, const std::vector<productionfile>& files, std::string& why) {
    std::vector<std::unique_ptr<outfile>> outs;
    for (const productionfile& f : files) {
        outs.push_back(std::make_unique<outfile>());
        outfile& o = *outs.back();
        const std::string path = dir + "/" + f.name;
        if (!openout(o, path, why)) return false;
        // Flushed here so that a write that does not fit fails now, before anything is renamed.
        if (!writeout(o, f.bytes->data(), f.bytes->size()) || std::fflush(o.stream) != 0) {
            why = path + ": " + std::strerror(o.failed ? o.err : errno);
            return false;
        }
    }
    // A signal waits for the renames: the folder holds the old files or all the new ones.
    bool ok = true;
    undisturbed([&] {
        for (auto& o : outs)
            if (ok && !commitout(*o, why)) ok = false;
    });
    return ok;
}
