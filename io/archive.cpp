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

namespace {

bool startswith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The first member at or after name in the sorted list.
std::vector<archivemember>::const_iterator from(const archive& a, const std::string& name) {
    return std::lower_bound(a.members.begin(), a.members.end(), name,
                            [](const archivemember& m, const std::string& n) { return m.name < n; });
}

}  // namespace

memberkind findmember(const archive& a, const std::string& inner, const archivemember** m) {
    if (m) *m = nullptr;
    if (inner.empty()) return nomember;
    if (inner.back() != '/') {
        auto it = from(a, inner);
        if (it != a.members.end() && it->name == inner) {
            if (m) *m = &*it;
            return filemember;
        }
    }
    // A folder: its own entry comes first of the names under it, which sort together.
    const std::string folder = inner.back() == '/' ? inner : inner + "/";
    auto it = from(a, folder);
    if (it == a.members.end() || !startswith(it->name, folder)) return nomember;
    if (m && it->name == folder) *m = &*it;
    return foldermember;
}

std::vector<std::string> archivefolder(const archive& a, const std::string& folder) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::vector<std::string> names;
    // The names under the folder sort together, and so do those under each folder in it.
    for (auto it = from(a, prefix); it != a.members.end() && startswith(it->name, prefix); ++it) {
        const size_t slash = it->name.find('/', prefix.size());
        std::string part = it->name.substr(prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
        if (!part.empty() && (names.empty() || names.back() != part)) names.push_back(std::move(part));
    }
    return names;
}
