// The production's folders through inotify, read without blocking; an archive (show.zip) through the
// folder it is in, opened again whenever it is written or renamed into place.
#include "platform/watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "io/archive.h"
#include "platform/zip.h"

struct filewatch {
    int fd = -1;
    std::string root;
    int top = -1, data = -1, gfx = -1;  // watch descriptors
    std::string archivename;            // for an archive: its name in the folder top watches
};

namespace {

const uint32_t filechanges = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

std::string inside(const filewatch* w, const char* name) { return w->root.empty() ? name : w->root + "/" + name; }

// The two folders are watched again when they come back (a production written anew, renamed into place).
void addfolders(filewatch* w) {
    w->data = inotify_add_watch(w->fd, inside(w, "data").c_str(), filechanges | IN_ONLYDIR);
    w->gfx = inotify_add_watch(w->fd, inside(w, "gfx").c_str(), filechanges | IN_ONLYDIR);
}

}  // namespace

filewatch* watchproduction(const std::string& root) {
    filewatch* w = new (std::nothrow) filewatch;
    if (!w) return nullptr;
    w->root = root;
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::string inner;
    if (w->fd >= 0 && archiveof(root, inner)) {
        const size_t slash = root.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
        w->archivename = slash == std::string::npos ? root : root.substr(slash + 1);
        w->top = inotify_add_watch(w->fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
        if (w->top < 0) {
            endwatch(w);
            return nullptr;
        }
        return w;
    }
    if (w->fd >= 0) w->top = inotify_add_watch(w->fd, root.empty() ? "." : root.c_str(), filechanges | IN_ONLYDIR);
    if (w->top < 0) {
        endwatch(w);
        return nullptr;
    }
    addfolders(w);
    return w;
}

void takechanges(filewatch* w, std::vector<std::string>& names) {
    names.clear();
    if (!w) return;
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool folders = false, archived = false;
    for (;;) {
        const ssize_t got = ::read(w->fd, buf, sizeof buf);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            const std::string name = e->len ? e->name : "";
            if (!w->archivename.empty()) {
                if (name == w->archivename) archived = true;
            } else if (e->wd == w->top) {
                if (name == "data" || name == "gfx") {
                    names.push_back(name + "/");
                    folders = true;
                }
            } else if (e->wd == w->data || e->wd == w->gfx) {
                if (!name.empty()) names.push_back((e->wd == w->data ? "data/" : "gfx/") + name);
            }
        }
    }
    if (archived) {
        // The archive as it is now; one that cannot be opened is told by every read of it.
        std::string why;
        std::string inner;
        if (!openzip(w->root, why)) {
            if (archive* a = archiveof(w->root, inner)) a->broken = why;
        }
        names.push_back("data/");
        names.push_back("gfx/");
    }
    if (folders) {
        if (w->data >= 0) inotify_rm_watch(w->fd, w->data);
        if (w->gfx >= 0) inotify_rm_watch(w->fd, w->gfx);
        addfolders(w);
    }
}

void waitchange(filewatch* w, int32_t ms) {
    if (!w) return;
    pollfd p{w->fd, POLLIN, 0};
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
}

void endwatch(filewatch* w) {
    if (!w) return;
    if (w->fd >= 0) ::close(w->fd);
    delete w;
}
