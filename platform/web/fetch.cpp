// The production's files come from the page's server, under the production's base address (the page's
// own folder, or ?production=URL), or from a production the page holds in memory (a .zip or a dropped
// folder, whose names the page looks up itself), into the in-memory file system at their host paths,
// when the host-path rules first look for them; the page (Module.askfile) has most of them on the way
// before the code runs, and keeps why one did not come. A name the server does not have is asked for again in
// lower case, stored under that name, so that the rules' case-blind match finds it as it would a file
// made on a case-insensitive system. Nothing outside the base is fetched.
#include "platform/fetch.h"

#include <emscripten.h>

#include <map>

namespace {

// The names asked for already and whether the server had them: each is fetched once.
std::map<std::string, bool> asked;

bool confined(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

}  // namespace

// 1 when the server's file `name` is now at that path; 0 when the server has no such file or the fetch
// failed. The page fetches (Module.askfile, most of them already under way) and keeps why one failed.
EM_ASYNC_JS(int, fetchinto, (const char* namep), {
    const name = UTF8ToString(namep);
    try {
        if (!Module.askfile) return 0;
        const got = await Module.askfile(name);
        if (!got.bytes) return 0;
        const dir = name.substring(0, name.lastIndexOf("/"));
        if (dir) FS.mkdirTree(dir);
        FS.writeFile(name, got.bytes);
        return 1;
    } catch (e) {
        console.warn(`${name}: ${e}`);
        return 0;
    }
});

EM_JS(void, fetchmissed, (const char* namep), {
    if (Module.missing) Module.missing(UTF8ToString(namep));
});

EM_JS(void, fetchsoon, (const char* namep), {
    if (Module.prefetch) Module.prefetch(UTF8ToString(namep));
});

// The page starts the fetch and keeps it for the fetchfile to come; the case-blind retry waits for that.
void prefetchfile(const std::string& path) {
    if (confined(path) && !asked.count(path)) fetchsoon(path.c_str());
}

bool fetchfile(const std::string& path) {
    if (!confined(path)) return false;
    const auto known = asked.find(path);
    if (known != asked.end()) return known->second;
    bool found = asked[path] = fetchinto(path.c_str()) != 0;
    if (found) return true;
    std::string lower = path;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower != path) {
        const auto had = asked.find(lower);
        found = had != asked.end() ? had->second : (asked[lower] = fetchinto(lower.c_str()) != 0);
    }
    // Said once on the page, where the show goes on without it (an image); a production without a
    // drawing profile is the usual kind.
    if (!found && lower != "data/profile.txt") fetchmissed(path.c_str());
    return found;
}
