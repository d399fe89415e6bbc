#include "platform/zip.h"

#include <algorithm>

#include "io/archive.h"
#include "io/loadctx.h"

bool iszipname(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".zip";
}

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool startswith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string zipcountfault(uint64_t count) {
    if (count <= zipmaxmembers) return "";
    return std::to_string(count) + " members, more than the " + std::to_string(zipmaxmembers) + " an archive of a production may hold";
}

std::string zipspansfault(std::vector<std::pair<uint64_t, uint64_t>> spans) {
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); i++)
        if (spans[i].first < spans[i - 1].second) return "damaged archive: Zip archive inconsistent";  // libzip's words
    return "";
}

std::string zipnamefault(std::string& name, size_t rawbytes) {
    // Told by its length alone: a name past the cap is no name to print.
    if (rawbytes > zipmaxname)
        return "a member's name of " + std::to_string(rawbytes) + " bytes, longer than the " + std::to_string(zipmaxname) +
               " a name may be";
    // Shown as the archive has it.
    const std::string named = shownname(name);
    for (char& c : name)
        if (c == '\\') c = '/';
    // A drive: "C:/..."
    if (name.empty() || name[0] == '/' || (name.size() >= 2 && name[1] == ':')) return named + " is a name outside the production";
    size_t depth = 0;
    for (size_t at = 0; at <= name.size();) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        if (slash - at == 2 && name.compare(at, 2, "..") == 0) return named + " is a name outside the production";
        if (slash + 1 < name.size()) depth++;
        at = slash + 1;
    }
    if (depth > zipmaxdepth)
        return named + " is " + std::to_string(depth) + " folders deep, deeper than the " + std::to_string(zipmaxdepth) +
               " a name may be";
    return "";
}

bool zipmembers(std::vector<archivemember>& members, std::string& why) {
    // What macOS adds beside the files (resource forks, "._" files) belongs to no production.
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [](const archivemember& m) { return startswith(m.name, "__MACOSX/"); }),
                  members.end());
    // One top folder that is not data/ or gfx/ itself holds the production.
    std::string top;
    bool onetop = !members.empty();
    for (const archivemember& m : members) {
        const size_t slash = m.name.find('/');
        if (slash == std::string::npos || (!top.empty() && m.name.compare(0, top.size(), top) != 0)) {
            onetop = false;
            break;
        }
        if (top.empty()) top = m.name.substr(0, slash + 1);
    }
    if (onetop && lower(top) != "data/" && lower(top) != "gfx/") {
        members.erase(std::remove_if(members.begin(), members.end(),
                                     [&](const archivemember& m) { return m.name.size() == top.size(); }),
                      members.end());
        for (archivemember& m : members) m.name.erase(0, top.size());
    }
    std::sort(members.begin(), members.end(), [](const archivemember& x, const archivemember& y) { return x.name < y.name; });
    // A folder's entry may come twice (it says nothing more); a file's may not.
    for (size_t i = 1; i < members.size(); i++)
        if (members[i].name == members[i - 1].name && members[i].name.back() != '/') {
            why = shownname(members[i].name) + " is in the archive twice";
            return false;
        }
    members.erase(std::unique(members.begin(), members.end(),
                              [](const archivemember& x, const archivemember& y) { return x.name == y.name; }),
                  members.end());
    // A file and a folder of one name ("data" and "data/x"): the file would hide the folder. The names
    // under a folder sort together, the first of them right after "data/"'s place.
    for (const archivemember& m : members) {
        if (m.name.back() == '/') continue;
        const std::string folder = m.name + "/";
        auto it = std::lower_bound(members.begin(), members.end(), folder,
                                   [](const archivemember& x, const std::string& n) { return x.name < n; });
        if (it != members.end() && startswith(it->name, folder)) {
            why = shownname(m.name) + " is both a file and a folder";
            return false;
        }
    }
    return true;
}
