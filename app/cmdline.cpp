#include "app/cmdline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "io/archive.h"
#include "io/input.h"
#include "io/loadctx.h"
#include "platform/hostpath.h"
#include "platform/zip.h"

std::string shownfolder(const std::string& root) {
    if (!root.empty()) return shownname(root);
    std::string cwd(PATH_MAX, '\0');
    if (!::getcwd(&cwd[0], cwd.size())) return "the working directory";
    cwd.resize(std::strlen(cwd.c_str()));
    return shownname(cwd);
}

bool openproduction(const std::string& program, const std::string& dir, std::string& line) {
    struct stat st;
    std::string inner;
    if (!iszipname(dir) || archiveof(dir, inner) || statpath(dir, st) != 0 || !S_ISREG(st.st_mode)) return true;
    if (openzip(dir, line)) return true;
    line = program + ": " + line;
    return false;
}

int folderproblem(const std::string& dir) {
    std::string inner;
    struct stat st;
    if (statpath(dir, st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (archiveof(dir, inner)) return 0;
    // Opening what is in it needs the right to search it.
    const int fd = openpath(dir + "/.", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

std::string badfolder(const std::string& program, const std::string& dir, int err) {
    return program + ": " + shownname(dir) + ": " + std::strerror(err) + "; give the path of a production folder (data/, gfx/)";
}

std::string missingfile(const std::string& program, const std::string& root, const std::string& file, int err,
                        const std::string& form) {
    return program + ": " + shownname(file) + " in " + shownfolder(root) + ": " + std::strerror(err) +
           "; give the production's folder after the options (" + (form.empty() ? program + " [options] DIR" : form) +
           "), or run " + program + " in it";
}

bool tellmissing(const std::string& program, const std::string& root, const char* syspath, const std::string& form) {
    const std::string path = hostpath(root, syspath);
    struct stat st;
    if (statpath(inroot(root, path), st) == 0) return false;
    std::fprintf(stderr, "%s\n", missingfile(program, root, path, errno, form).c_str());
    return true;
}

bool optionvalue(const std::string& option, const std::string& what, const std::string& value,
                 const std::string& hint, std::string& why) {
    if (value.compare(0, 2, "--") != 0) return true;
    why = option + ": the " + what + " '" + value + "' looks like an option; " + hint;
    return false;
}

bool pastend(const std::string& program, const std::string& given, fraction t, int32_t lastframe, std::string& line) {
    if (compare(t, framestart(lastframe)) <= 0) return false;
    char buf[160];
    std::snprintf(buf, sizeof buf, " is past the end of the show (%.3f s): its last frame, %d, at %.3f s",
                  seconds(framestart(lastframe)), lastframe - 1, seconds(framestart(lastframe - 1)));
    line = program + ": " + given + buf;
    return true;
}
