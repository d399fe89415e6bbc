/*
 * Opens, measures and closes the files a program reads, whether they lie in the file system or in
 * a mounted archive. Both openinput and statpath ask archiveof first, and only a path outside
 * every mounted archive goes on to the system calls. Those take their folder from walk, so a path
 * too long for one call still resolves. An input holds either a descriptor or an archive member,
 * and closeinput releases whichever is there.
 */
#include "io/input.h"

#include "io/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

input::~input() { closeinput(*this); }

namespace {

// The folder that holds the last stretch of a long path, opened from the start a stretch shorter than
// PATH_MAX at a time; rest is what is left to open in it. AT_FDCWD for a path the system takes whole.
int walk(const std::string& path, std::string& rest) {
    // PATH_MAX counts the ending null, so a path of exactly that length is already too long.
    if (path.size() < PATH_MAX) {
        rest = path;
        return AT_FDCWD;
    }
    int dir = AT_FDCWD;
    size_t at = 0;
    if (path[0] == '/') {
        dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        at = 1;
    }
    while (dir != -1 && path.size() - at >= PATH_MAX) {
        // With PATH_MAX 4096, a 5000 byte absolute path starts at 1. If the last slash in reach is
        // at 4000, bytes 1 to 3999 are opened as a folder, at becomes 4001 and 999 bytes are left
        // as rest.
        size_t cut = path.rfind('/', at + PATH_MAX - 2);
        if (cut == std::string::npos || cut < at) {
            errno = ENAMETOOLONG;  // a single component longer than any name
            if (dir >= 0) ::close(dir);
            return -1;
        }
        const int next = ::openat(dir, path.substr(at, cut - at).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // The close may overwrite errno, and the caller needs the one from openat.
        const int saved = errno;
        if (dir >= 0) ::close(dir);
        errno = saved;
        dir = next;
        at = cut + 1;
    }
    rest = path.substr(at);
    return dir;
}

}  // namespace

int openpath(const std::string& path, int flags) {
    // The archive's own path stays the file, which is opened to read it.
    std::string inner;
    const archive* a = archiveof(path, inner);
    if (a && path != a->path) {
        errno = ENOTDIR;
        return -1;
    }
    std::string rest;
    const int dir = walk(path, rest);
    // Only -1 is failure: AT_FDCWD is negative too, which is why the closes test for dir >= 0.
    if (dir == -1) return -1;
    const int fd = ::openat(dir, rest.c_str(), flags);
    const int saved = errno;
    if (dir >= 0) ::close(dir);
    errno = saved;
    return fd;
}

int statpath(const std::string& path, struct stat& st) {
    std::string inner;
    if (const archive* a = archiveof(path, inner)) {
        st = {};
        const archivemember* m = nullptr;
        // findmember answers nomember for an empty name, so the archive itself is made a folder
        // here.
        const memberkind kind = inner.empty() ? foldermember : findmember(*a, inner, &m);
        if (kind == nomember) {
            errno = ENOENT;
            return -1;
        }
        st.st_mode = kind == foldermember ? S_IFDIR | 0555 : S_IFREG | 0444;
        // A folder without its own entry leaves m null, so m is read for files only.
        st.st_size = kind == foldermember ? 0 : off_t(m->size);
        return 0;
    }
    std::string rest;
    const int dir = walk(path, rest);
    if (dir == -1) return -1;
    const int r = ::fstatat(dir, rest.c_str(), &st, 0);
    const int saved = errno;
    if (dir >= 0) ::close(dir);
    errno = saved;
    return r;
}

// Can be called twice. The size, refusal and error stay, so openinput can close and still report.
void closeinput(input& in) {
    if (in.fd >= 0) ::close(in.fd);
    in.fd = -1;
    if (in.member && in.endmember) in.endmember(in.member);
    in.member = nullptr;
}

namespace {

// A member in place of a file, refused as a file would be; the archive's own refusal names the archive.
bool openmember(input& in, archive& a, const std::string& inner, const std::string& reportname, uint64_t maxsize) {
    const archivemember* m = nullptr;
    const memberkind kind = findmember(a, inner, &m);
    if (kind == nomember) {
        in.error = ENOENT;
        return false;
    }
    // The folder test comes first because m may be null for one; the size test after it reads m.
    if (kind == foldermember)
        in.refusal = reportname + ": not a regular file";
    else if (maxsize && m->size > maxsize)
        in.refusal = reportname + ": " + std::to_string(m->size) + " bytes, more than the " + std::to_string(maxsize) +
                     " this file may hold";
    else if (!a.broken.empty())
        in.refusal = a.broken;
    if (!in.refusal.empty()) return false;
    std::string why;
    in.member = a.open(a, *m, why);
    if (!in.member) {
        in.refusal = reportname + ": " + why;
        return false;
    }
    in.readmember = a.read;
    in.endmember = a.close;
    in.size = m->size;
    return true;
}

}  // namespace

bool openinput(input& in, const std::string& hostpath, const std::string& reportname, uint64_t maxsize) {
    closeinput(in);
    in.size = 0;
    in.refusal.clear();
    in.error = 0;
    std::string inner;
    if (archive* a = archiveof(hostpath, inner)) return openmember(in, *a, inner, reportname, maxsize);
    in.fd = openpath(hostpath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in.fd < 0) {
        in.error = errno;
        return false;
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0) {
        in.error = errno;
        closeinput(in);
        return false;
    }
    // Judged on the open descriptor, so the file checked is the file read even if the name is
    // moved meanwhile.
    if (!S_ISREG(st.st_mode)) {
        in.refusal = reportname + ": not a regular file";
    } else if (maxsize && uint64_t(st.st_size) > maxsize) {
        in.refusal = reportname + ": " + std::to_string(st.st_size) + " bytes, more than the " +
                     std::to_string(maxsize) + " this file may hold";
    }
    if (!in.refusal.empty()) {
        closeinput(in);
        return false;
    }
    in.size = uint64_t(st.st_size);
    return true;
}
