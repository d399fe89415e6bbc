/*
 * Keeps the list of mounted archives and answers path questions against it. A caller first passes
 * a full path to archiveof, which picks the archive and cuts off its root, then hands the inner
 * path to findmember or archivefolder. The list owns the archives, so pointers from these lookups
 * last only until that archive is unmounted or replaced.
 */
#include "io/archive.h"

#include <algorithm>

namespace {

// Few archives are open at once (one production), so a list searched in order.
std::vector<std::unique_ptr<archive>>& mounted() {
    static std::vector<std::unique_ptr<archive>> all;
    return all;
}

}  // namespace

archive::~archive() {
    // Both are tested because an archive may be destroyed before its handle or callbacks are set.
    if (end && handle) end(handle);
}

void mountarchive(std::unique_ptr<archive> a) {
    // Unmounting first keeps one entry for each path, and a->path must be read before the move
    // empties a.
    unmountarchive(a->path);
    mounted().push_back(std::move(a));
}

void unmountarchive(const std::string& path) {
    auto& all = mounted();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const std::unique_ptr<archive>& a) { return a->path == path; }),
              all.end());
}

archive* archiveof(const std::string& path, std::string& inner) {
    for (const std::unique_ptr<archive>& a : mounted()) {
        const std::string& p = a->path;
        if (path == p) {
            inner.clear();
            return a.get();
        }
        // The slash test keeps "show.zipper/x" out of "show.zip".
        if (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/') {
            inner = path.substr(p.size() + 1);
            // "show.zip/./data" and "show.zip//data" as the system would take them.
            while (inner.compare(0, 2, "./") == 0) inner.erase(0, 2);
            while (!inner.empty() && inner[0] == '/') inner.erase(0, 1);
            if (inner == ".") inner.clear();
            return a.get();
        }
    }
    return nullptr;
}

const archivemember* findmember(const archive& a, const std::string& inner) {
    const auto byname = [](const archivemember& m, const std::string& n) { return m.name < n; };
    // Tries "data" and then "data/", so a folder is found without its slash. The binary search
    // relies on members being sorted by name.
    for (const std::string& name : {inner, inner.empty() || inner.back() == '/' ? std::string() : inner + "/"}) {
        if (name.empty()) continue;
        auto it = std::lower_bound(a.members.begin(), a.members.end(), name, byname);
        if (it != a.members.end() && it->name == name) return &*it;
    }
    return nullptr;
}

std::vector<std::string> archivefolder(const archive& a, const std::string& folder) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::vector<std::string> names;
    for (const archivemember& m : a.members) {
        if (m.name.size() <= prefix.size() || m.name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = m.name.substr(prefix.size());
        const size_t slash = rest.find('/');
        // Only what is right in the folder: its files, and its folders by their own entry.
        if (slash != std::string::npos && slash + 1 != rest.size()) continue;
        // For folder "data", the entry "data/sub/" gives "sub".
        if (slash != std::string::npos) rest.pop_back();
        names.push_back(rest);
    }
    return names;
}
