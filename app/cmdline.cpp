/*
 * Words the messages the programs share and makes the checks on paths, times and options that lead
 * to them. Some functions hand the text back for the caller to print, while badarg, tellmissing
 * and helporversion print it themselves. A zip production has to pass through openproduction
 * before folderproblem sees it, since an archive not yet opened is a plain file there and gives
 * ENOTDIR. Nothing is kept here between calls.
 */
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
    // getcwd ends the path with a null inside the PATH_MAX buffer; without this cut the padding
    // nulls would stay part of the name.
    cwd.resize(std::strlen(cwd.c_str()));
    return shownname(cwd);
}

bool openproduction(const std::string& program, const std::string& dir, std::string& line) {
    struct stat st;
    std::string inner;
    // A path that archiveof already knows is not opened a second time. A zip name that cannot be
    // looked up, or is not a regular file, also returns true, so folderproblem gives the cause.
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
    // O_PATH needs no read permission on the folder, so one that may be searched but not listed
    // still passes.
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
    // errno still holds the cause from statpath, so no call that may change it can come between
    // the two.
    std::fprintf(stderr, "%s\n", missingfile(program, root, path, errno, form).c_str());
    return true;
}

bool optionvalue(const std::string& option, const std::string& what, const std::string& value,
                 const std::string& hint, std::string& why) {
    // An empty value or a lone "-" is too short to match and is accepted, as is "-5".
    if (value.compare(0, 2, "--") != 0) return true;
    why = option + ": the " + what + " '" + value + "' looks like an option; " + hint;
    return false;
}

bool pastend(const std::string& program, const std::string& given, fraction t, int32_t lastframe, std::string& line) {
    // With lastframe 1185 at 15 frames a second the limit is 79.000 s: 78.999 is still inside the
    // show, 79.000 is past it.
    if (compare(t, framestart(lastframe)) < 0) return false;
    char buf[160];
    std::snprintf(buf, sizeof buf, " is past the end of the show (%.3f s): its last frame, %d, at %.3f s",
                  seconds(framestart(lastframe)), lastframe - 1, seconds(framestart(lastframe - 1)));
    line = program + ": " + given + buf;
    return true;
}

const char* const timewords = "a time (12.5, 1:05 or f187)";

int badarg(const std::string& program, const std::string& why) {
    std::fprintf(stderr, "%s: %s; see %s --help\n", program.c_str(), why.c_str(), program.c_str());
    return exitusage;
}

std::string unknownoption(const std::string& arg) { return "unknown option '" + arg + "'"; }

std::string needsvalue(const std::string& option, const std::string& what) { return option + " needs " + what; }

std::string badvalue(const std::string& option, const std::string& what, const std::string& value) {
    return option + " takes " + what + ", not '" + value + "'";
}

bool helporversion(const std::string& program, const std::string& arg, const char* usage, int& status) {
    if (arg == "--help" || arg == "-h") {
        std::fputs(usage, stdout);
    } else if (arg == "--version") {
        std::printf("%s %s\n", program.c_str(), MIREWORT_VERSION);
    } else {
        return false;
    }
    status = 0;
    return true;
}

bool mayreplace(const std::string& path, bool overwrite, bool folder, std::string& why) {
    struct stat st;
    // A lookup that fails for whatever reason counts as nothing there, so other causes are left to
    // show when the output is written.
    if (overwrite || statpath(path, st) != 0) return true;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
    if (folder != S_ISDIR(st.st_mode)) return true;  // the output's own line refuses it
    if (folder) {
        const std::string base = path.empty() || path.back() == '/' ? path : path + "/";
        // This overwrites st, so the tests on the output's own mode have to come first. Either
        // name is enough to refuse; a folder with neither passes even if it holds other files.
        if (statpath(base + "data", st) != 0 && statpath(base + "gfx", st) != 0) return true;
    }
    why = shownname(path) + " exists; give --overwrite to replace it";
    return false;
}
