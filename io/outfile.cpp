#include "io/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

std::string folderof(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseof(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string within(const std::string& dir, const std::string& name) { return (dir == "/" ? "" : dir) + "/" + name; }

bool prepare(outfile& o, const std::string& path, std::string& why) {
    abandonout(o);
    o.failed = false;
    o.err = 0;
    if (path.empty() || path.back() == '/') {
        why = (path.empty() ? std::string("''") : path) + ": not a file name";
        return false;
    }
    if (!followlinks(path, o.path, why)) return false;
    struct stat st;
    if (::stat(o.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        why = path + ": it is a folder";
        return false;
    }
    const std::string dir = folderof(o.path);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = path + ": no such folder '" + dir + "'";
        return false;
    }
    return true;
}

// The mode a new file would get: 0666 less the umask, or that of the file it replaces.
mode_t finalmode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The private folders of this process, so that an ending process can take them with it. Making one and
// listing it, or emptying it and striking it off, happen under the lock, so nothing slips between. The
// lock is recursive: an undisturbed stretch may commit outputs.
struct registry {
    std::recursive_mutex lock;
    std::vector<std::string> live;
    std::vector<std::string> made;  // output folders this run made, in order, gone at abandonall when empty
    std::atomic<bool> kept{false};  // some output was made whole
};

using guard = std::lock_guard<std::recursive_mutex>;

registry& temps() {
    static registry* r = new registry;  // never destroyed: a signal may end the process at any time
    return *r;
}

void strike(const std::string& folder, std::vector<std::string>& v = temps().live) {
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == folder) {
            v[i] = v.back();
            v.pop_back();
            return;
        }
}

void removetree(const std::string& folder) {
    // An entry someone else removes meanwhile stops remove_all half-way: it goes again.
    std::error_code ec;
    for (int tries = 0; tries < 10; tries++)
        if (std::filesystem::remove_all(folder, ec) != std::uintmax_t(-1) || ec != std::errc::no_such_file_or_directory) return;
}

// A hidden folder of our own, checked as ours after it is opened: a name moved in between is refused.
// Called under the lock; listed on success.
bool privatefolder(const std::string& dir, std::string& made, int& fd, std::string& shown, std::string& why) {
    // Another user who may write in dir can move the new folder before it is opened: a few fresh tries.
    for (int tries = 0; tries < 8; tries++) {
        std::string t = within(dir, ".tmp-XXXXXX");
        if (!::mkdtemp(&t[0])) {
            why = shown + ": " + std::strerror(errno);
            return false;
        }
        fd = ::open(t.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700) {
            made = t;
            temps().live.push_back(t);
            return true;
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    why = shown + ": its temporary folder was changed by someone else";
    return false;
}

}  // namespace

bool followlinks(const std::string& path, std::string& target, std::string& why) {
    std::string p = path;
    // "dir/" would name what the link points to: the link itself is checked.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = p;
            return true;
        }
        // The kernel's rule for shared folders: in a sticky folder writable by all, a link is followed
        // only when the follower or the folder's owner owns it.
        const std::string dir = folderof(p);
        struct stat ds;
        if (::stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) && (ds.st_mode & S_IWOTH) &&
            st.st_uid != ::geteuid() && st.st_uid != ds.st_uid) {
            why = path + ": a link of another user's in a shared folder (sticky, writable by all) is not followed";
            return false;
        }
        char buf[4096];
        ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) {
            target = p;
            return true;
        }
        std::string to(buf, size_t(n));
        p = to[0] == '/' || dir == "." ? to : within(dir, to);
    }
    target = p;
    return true;
}

outfile::~outfile() { abandonout(*this); }

namespace {

// The temporary, made empty in a private folder; its descriptor, or -1 with why.
int maketemp(outfile& o, const std::string& path, int flags, std::string& why) {
    std::string shown = path;
    int fd = -1;
    {
        guard g(temps().lock);
        if (!privatefolder(folderof(o.path), o.folder, o.folderfd, shown, why)) return -1;
        o.temp = within(o.folder, baseof(o.path));
        fd = ::openat(o.folderfd, baseof(o.path).c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        abandonout(o);
        return -1;
    }
    ::fchmod(fd, finalmode(o.path));
    return fd;
}

}  // namespace

bool openout(outfile& o, const std::string& path, std::string& why) {
    if (!prepare(o, path, why)) return false;
    struct stat st;
    if (::stat(o.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        o.direct = true;
        o.stream = std::fopen(o.path.c_str(), "wbe");
        if (!o.stream) why = path + ": " + std::strerror(errno);
        return o.stream != nullptr;
    }
    int fd = maketemp(o, path, O_WRONLY, why);
    if (fd < 0) return false;
    o.stream = ::fdopen(fd, "wb");
    if (!o.stream) {
        why = path + ": " + std::strerror(errno);
        ::close(fd);
        abandonout(o);
        return false;
    }
    return true;
}

bool reserveout(outfile& o, const std::string& path, std::string& why) {
    if (!prepare(o, path, why)) return false;
    struct stat st;
    if (::stat(o.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Opened by the other program only: a pipe opened here would wait for its reader.
        o.direct = true;
        return true;
    }
    o.fd = maketemp(o, path, O_RDWR, why);
    return o.fd >= 0;
}

bool writeout(outfile& o, const void* data, size_t size) {
    if (o.failed || !o.stream) return false;
    if (size && std::fwrite(data, 1, size, o.stream) != size) {
        o.failed = true;
        o.err = errno ? errno : EIO;
    }
    return !o.failed;
}

bool commitout(outfile& o, std::string& why) {
    if (o.temp.empty() && !o.direct) {
        why = o.path + ": no output open";
        return false;
    }
    if (o.stream) {
        errno = 0;
        // A full disk shows at the flush or the close.
        if (std::fflush(o.stream) != 0 && !o.failed) {
            o.failed = true;
            o.err = errno ? errno : EIO;
        }
        if (std::fclose(o.stream) != 0 && !o.failed) {
            o.failed = true;
            o.err = errno ? errno : EIO;
        }
        o.stream = nullptr;
    }
    if (o.fd >= 0) ::close(o.fd);
    o.fd = -1;
    if (!o.failed && !o.direct) {
        guard g(temps().lock);
        if (::renameat(o.folderfd, baseof(o.path).c_str(), AT_FDCWD, o.path.c_str()) != 0) {
            o.failed = true;
            o.err = errno;
        } else {
            ::rmdir(o.folder.c_str());
            strike(o.folder);
            // One made whole into a private folder is still a part of something unfinished.
            bool staged = false;
            for (const std::string& t : temps().live) staged = staged || o.path.compare(0, t.size() + 1, t + "/") == 0;
            if (!staged) temps().kept = true;
        }
    }
    if (o.failed) {
        why = o.path + ": " + std::strerror(o.err);
        abandonout(o);
        return false;
    }
    if (o.folderfd >= 0) ::close(o.folderfd);
    o.folderfd = -1;
    o.temp.clear();
    o.folder.clear();
    o.direct = false;
    return true;
}

void abandonout(outfile& o) {
    if (o.stream) std::fclose(o.stream);
    o.stream = nullptr;
    if (o.fd >= 0) ::close(o.fd);
    o.fd = -1;
    if (!o.folder.empty()) {
        guard g(temps().lock);
        ::unlinkat(o.folderfd, baseof(o.path).c_str(), 0);
        ::rmdir(o.folder.c_str());
        strike(o.folder);
    }
    if (o.folderfd >= 0) ::close(o.folderfd);
    o.folderfd = -1;
    o.temp.clear();
    o.folder.clear();
    o.direct = false;
}

void abandonall() {
    // Held for good: the process is ending, and no temporary may be made or renamed after this.
    temps().lock.lock();
    for (const std::string& t : temps().live) removetree(t);
    temps().live.clear();
    for (auto f = temps().made.rbegin(); f != temps().made.rend(); ++f) ::rmdir(f->c_str());
    temps().made.clear();
}

bool makefolder(const std::string& path, mode_t mode) {
    guard g(temps().lock);
    if (::mkdir(path.c_str(), mode) != 0) return false;
    temps().made.push_back(path);
    return true;
}

void keepfolder(const std::string& path) {
    guard g(temps().lock);
    strike(path, temps().made);
}

void dropfolder(const std::string& path) {
    guard g(temps().lock);
    ::rmdir(path.c_str());
    strike(path, temps().made);
}

void notekept() { temps().kept = true; }

bool keptany() { return temps().kept; }

bool makeprivate(const std::string& dir, std::string& made, std::string& why) {
    guard g(temps().lock);
    int fd = -1;
    std::string shown = dir;
    if (!privatefolder(dir, made, fd, shown, why)) return false;
    ::close(fd);
    return true;
}

void dropprivate(const std::string& made) {
    guard g(temps().lock);
    removetree(made);
    strike(made);
}

void undisturbed(const std::function<void()>& f) {
    guard g(temps().lock);
    f();
}
