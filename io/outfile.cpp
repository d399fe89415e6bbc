#include "io/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The file a link leads to, also when that file does not exist yet; the path itself otherwise.
std::string target(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[4096];
        ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return p;
        std::string to(buf, size_t(n));
        const std::string dir = folderof(p);
        p = to[0] == '/' || dir == "." ? to : (dir == "/" ? "" : dir) + "/" + to;
    }
    return p;
}

bool prepare(outfile& o, const std::string& path, std::string& why) {
    abandonout(o);
    o.failed = false;
    o.err = 0;
    if (path.empty() || path.back() == '/') {
        why = (path.empty() ? std::string("''") : path) + ": not a file name";
        return false;
    }
    o.path = target(path);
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

// A hidden name in the same folder that ends like the real one: ".a.png" gives ".a.png.XXXXXX" no
// extension, so the random part goes before the name.
std::string temptemplate(const std::string& path) {
    std::string dir = folderof(path);
    return (dir == "/" ? "" : dir) + "/.tmp-XXXXXX-" + baseof(path);
}

// The mode a new file would get: 0666 less the umask, or that of the file it replaces.
mode_t finalmode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The temporaries of this process, so that an ending process can take them with it. Making a temporary
// and listing it, or renaming it and striking it off, happen under the lock, so nothing slips between.
struct registry {
    std::mutex lock;
    std::vector<std::string> live;
};

registry& temps() {
    static registry* r = new registry;  // never destroyed: a signal may end the process at any time
    return *r;
}

void strike(const std::string& temp) {
    std::vector<std::string>& v = temps().live;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == temp) {
            v[i] = v.back();
            v.pop_back();
            return;
        }
}

}  // namespace

outfile::~outfile() { abandonout(*this); }

bool openout(outfile& o, const std::string& path, std::string& why) {
    if (!prepare(o, path, why)) return false;
    struct stat st;
    if (::stat(o.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        o.direct = true;
        o.stream = std::fopen(o.path.c_str(), "wbe");
        if (!o.stream) why = path + ": " + std::strerror(errno);
        return o.stream != nullptr;
    }
    std::string t = temptemplate(o.path);
    const size_t suffix = baseof(o.path).size() + 1;
    int fd;
    {
        std::lock_guard<std::mutex> g(temps().lock);
        fd = ::mkostemps(&t[0], int(suffix), O_CLOEXEC);
        if (fd < 0) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        temps().live.push_back(t);
    }
    ::fchmod(fd, finalmode(o.path));
    o.temp = t;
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
    if (!openout(o, path, why)) return false;
    // The name stays ours: the empty file holds it until the other program writes over it.
    std::fclose(o.stream);
    o.stream = nullptr;
    return true;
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
    if (!o.failed && !o.direct) {
        std::lock_guard<std::mutex> g(temps().lock);
        if (::rename(o.temp.c_str(), o.path.c_str()) != 0) {
            o.failed = true;
            o.err = errno;
        } else {
            strike(o.temp);
        }
    }
    if (o.failed) {
        why = o.path + ": " + std::strerror(o.err);
        abandonout(o);
        return false;
    }
    o.temp.clear();
    o.direct = false;
    return true;
}

void abandonout(outfile& o) {
    if (o.stream) std::fclose(o.stream);
    o.stream = nullptr;
    if (!o.temp.empty()) {
        std::lock_guard<std::mutex> g(temps().lock);
        ::unlink(o.temp.c_str());
        strike(o.temp);
    }
    o.temp.clear();
    o.direct = false;
}

void abandonall() {
    // Held for good: the process is ending, and no temporary may be made or renamed after this.
    temps().lock.lock();
    for (const std::string& t : temps().live) ::unlink(t.c_str());
    temps().live.clear();
}
