// mirewort-gltf import --watch: the import again each time the scene's file is written or renamed into
// place, as a modelling tool saves it, so a running `mirewort --watch OUTDIR` shows the change.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/gltf/verbs.h"

namespace {

// Whether the events in buf name the file, and whether the folder itself went (removed, moved away).
bool names(const char* buf, ssize_t n, const std::string& file, bool& gone) {
    bool named = false;
    for (ssize_t at = 0; at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && file == e->name) named = true;
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) gone = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
    }
    return named;
}

}  // namespace

int watchimport(const importargs& a) {
    namespace fs = std::filesystem;
    const fs::path scene(a.scene);
    const std::string folder = scene.parent_path().empty() ? "." : scene.parent_path().string();
    const std::string file = scene.filename().string();
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        std::fprintf(stderr, "mirewort-gltf: %s: cannot watch it: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    runimport(a);
    std::fflush(stdout);
    // Said on standard error, beside the refusals, so that standard output holds the imports' reports.
    std::fprintf(stderr, "mirewort-gltf: watching %s; each save imports it again (Ctrl-C ends)\n", a.scene.c_str());
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "mirewort-gltf: %s: %s\n", folder.c_str(), std::strerror(errno));
            return 1;
        }
        bool gone = false;
        const bool named = names(buf, n, file, gone);
        if (gone) {
            std::fprintf(stderr, "mirewort-gltf: %s is gone; no longer watching %s\n", folder.c_str(), a.scene.c_str());
            return 1;
        }
        if (!named) continue;
        // A save may come as several writes and a rename: settle for a moment first.
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 150) > 0 && read(fd, buf, sizeof buf) > 0) {
        }
        runimport(a);
        std::fflush(stdout);
        std::fflush(stderr);
    }
}
