/*
 * Turns a path written with backslashes or in another letter case into the name found under a
 * root, in a folder or an archive. hostpath tries the path as written, then rebuilds it part by
 * part, looking each missing part up in the folder reached so far. datapath and prefetchdata first
 * pass the name through ingfx, which turns away what lies outside gfx/.
 */
#include "platform/hostpath.h"

#include "io/archive.h"
#include "io/input.h"
#include "io/loadctx.h"
#include "platform/fetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

static bool exists(const std::string& root, const std::string& p) {
    struct stat st;
    return statpath(inroot(root, p), st) == 0;
}

// Folds ASCII letters alone, whatever the locale. Both names must end together: "Ship" matches
// "SHIP" but not "ships".
static bool sameletters(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
}

// Empty parts are kept, "a//b" giving "a", "", "b", so that hostpath puts the same slashes back
// when it joins them.
static std::vector<std::string> split(const std::string& p) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : p) {
        if (c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

std::string slashed(std::string syspath) {
    for (char& c : syspath)
        if (c == '\\') c = '/';
    return syspath;
}

std::string hostpath(const std::string& root, const std::string& syspath) {
    std::string mapped = slashed(syspath);
    if (mapped.empty()) return mapped;
    // The fetch comes before the look on disk, since it may be what puts the file there.
    fetchfile(inroot(root, mapped));
    if (exists(root, mapped)) return mapped;

    std::vector<std::string> parts = split(mapped);
    std::string built;
    size_t first = 0;
    // A leading slash makes an empty first part; it is skipped because built already holds that
    // slash.
    if (mapped[0] == '/') {
        built = "/";
        first = 1;
    }
    for (size_t i = first; i < parts.size(); i++) {
        const std::string& part = parts[i];
        std::string dir = inroot(root, built.empty() ? "." : built);
        // A part that matches nothing stays as written, so the result may name a file that does
        // not exist, and opening it is what fails.
        std::string next = part;
        std::string inner;
        const archive* a = archiveof(dir, inner);
        if (a && !part.empty() && part != "." && part != ".." && !exists(root, built + part)) {
            for (const std::string& name : archivefolder(*a, inner)) {
                if (sameletters(part, name.c_str())) {
                    next = name;
                    break;
                }
            }
        } else if (!part.empty() && part != "." && part != ".." && !exists(root, built + part)) {
            const int fd = openpath(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
            // fdopendir owns the descriptor once it succeeds, and closedir then closes it; after a
            // failure it is still ours to close.
            if (!d && fd >= 0) ::close(fd);
            if (d) {
                while (dirent* e = ::readdir(d)) {
                    if (sameletters(part, e->d_name)) {
                        next = e->d_name;
                        break;
                    }
                }
                ::closedir(d);
            }
        }
        built += next;
        if (i + 1 < parts.size()) built += '/';
    }
    return built;
}

// A data file's name with '/' for '\\', or empty when it leaves gfx/.
static std::string ingfx(const std::string& syspath) {
    std::string mapped = syspath;
    for (char& c : mapped)
        if (c == '\\') c = '/';
    std::vector<std::string> parts = split(mapped);
    // The first part must be "gfx" in lower case, as this test runs before letter case is matched:
    // "gfx\a.png" passes, "GFX\a.png" does not.
    bool ok = !mapped.empty() && mapped[0] != '/' && parts.size() >= 2 && parts[0] == "gfx";
    for (const std::string& part : parts)
        if (part == "..") ok = false;
    return ok ? mapped : std::string();
}

void prefetchdata(const std::string& root, const std::string& syspath) {
    const std::string mapped = ingfx(syspath);
    if (!mapped.empty()) prefetchfile(inroot(root, mapped));
}

bool datapath(const std::string& root, const std::string& syspath, std::string& out) {
    if (ingfx(syspath).empty()) {
        out.clear();
        // Set by hand, as no system call has failed here: a caller reporting errno tells of a
        // missing file.
        errno = ENOENT;
        return false;
    }
    out = hostpath(root, syspath);
    return true;
}
