// The production's files come from the page's server, under the production's base address
// (Module.production: the page's own folder, or ?production=URL), into the in-memory file system at
// their host paths, when the host-path rules first look for them. A name the server does not have is
// asked for again in lower case, stored under that name, so that the rules' case-blind match finds it as
// it would a file made on a case-insensitive system. Nothing outside the base is fetched.
#include "platform/fetch.h"

#include <emscripten.h>

#include <set>

namespace {

// The names asked for already, found or not: each is fetched once.
std::set<std::string> asked;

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
// failed.
EM_ASYNC_JS(int, fetchinto, (const char* namep), {
    const name = UTF8ToString(namep);
    const base = new URL(Module.production || "./", document.baseURI);
    const url = new URL(name.split("/").map(encodeURIComponent).join("/"), base);
    if (url.origin !== base.origin || !url.pathname.startsWith(base.pathname)) return 0;
    let body;
    try {
        const r = await fetch(url.href, {cache: "no-cache"});
        if (!r.ok) return 0;
        body = new Uint8Array(await r.arrayBuffer());
    } catch (e) {
        return 0;
    }
    const dir = name.substring(0, name.lastIndexOf("/"));
    if (dir) FS.mkdirTree(dir);
    FS.writeFile(name, body);
    return 1;
});

bool fetchfile(const std::string& path) {
    if (!confined(path) || !asked.insert(path).second) return false;
    if (fetchinto(path.c_str())) return true;
    std::string lower = path;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower == path || !asked.insert(lower).second) return false;
    return fetchinto(lower.c_str()) != 0;
}
