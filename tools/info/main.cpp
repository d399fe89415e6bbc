// mirewort-info [--json PATH] [--check] [--at FRAME] MESH [ANIM]
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tools/info/folder.h"
#include "tools/info/info.h"

static const char usage[] =
    "usage: mirewort-info [--json PATH] [--check] [--at FRAME] MESH [ANIM]\n"
    "  Reads a mesh file (and its animation file) as the presentation does; material images are\n"
    "  looked up under gfx/ in the working directory. Exit status: the loaders' status.\n"
    "  --json PATH  write the loaded data as JSON to PATH ('-' for standard output; the loaders'\n"
    "               warning lines then go to standard error)\n"
    "  --check      warn about what the production relies on and exit 1 if anything is found\n"
    "  --at FRAME   add the pose at FRAME: the camera and the key in force for each object\n"
    "       mirewort-info --check [DIR]\n"
    "  Checks the whole production in DIR (default: the working directory) as the presentation would\n"
    "  load it: mesh, animation, track, fixed and material images, overlay points, texture table.\n";

static int badusage(const char* why) {
    std::fprintf(stderr, "mirewort-info: %s\n%s", why, usage);
    return 64;
}

static bool parseframe(const char* text, int32_t& frame) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < INT32_MIN || v > INT32_MAX) return false;
    frame = int32_t(v);
    return true;
}

int main(int argc, char** argv) {
    production p;
    const char* json = nullptr;
    bool check = false;
    std::string paths[2];
    int npaths = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--json" || arg == "--at") {
            if (i + 1 == argc) return badusage((arg + " needs a value").c_str());
            const char* value = argv[++i];
            if (arg == "--json") {
                json = value;
            } else if (!parseframe(value, p.frame)) {
                return badusage(("--at takes a frame number, not '" + std::string(value) + "'").c_str());
            } else {
                p.posed = true;
            }
        } else if (arg == "--check") {
            check = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return badusage(("unknown option " + arg).c_str());
        } else if (npaths == 2) {
            return badusage("too many files");
        } else {
            paths[npaths++] = arg;
        }
    }
    // A whole production folder: --check alone, or with one folder.
    const bool folder = check && (npaths == 0 || (npaths == 1 && isfolder(paths[0])));
    std::string jsonpath;
    if (folder) {
        // A JSON path is the caller's, not the folder's.
        if (json && std::strcmp(json, "-") != 0) json = (jsonpath = absolutepath(json)).c_str();
        if (!enterfolder(npaths ? &paths[0] : nullptr, p)) return 1;
    } else {
        if (npaths == 0) return badusage("no mesh file given");
        p.meshpath = paths[0];
        p.animpath = paths[1];
    }

    // With the document on standard output, the loaders' warning lines go to standard error so that
    // what a caller pipes on is JSON alone.
    const bool jsonout = json && std::strcmp(json, "-") == 0;
    std::fflush(stdout);
    const int keptout = jsonout ? dup(1) : -1;
    if (keptout >= 0) dup2(2, 1);
    loadproduction(p);
    posescene(p);
    std::fflush(stdout);
    if (keptout >= 0) {
        dup2(keptout, 1);
        close(keptout);
    }

    if (!jsonout) printsummary(stdout, p);
    if (json) {
        FILE* f = jsonout ? stdout : std::fopen(json, "w");
        if (!f) {
            std::perror(json);
            return 1;
        }
        writejson(f, p);
        if (f != stdout) {
            const bool failed = std::ferror(f) != 0;
            if (std::fclose(f) != 0 || failed) {
                std::perror(json);
                return 1;
            }
        }
    }
    int32_t status = productionstatus(p);
    if (check) {
        std::fflush(stdout);
        std::vector<std::string> warnings = checkproduction(p);
        if (folder) checkfolder(p, warnings);
        for (const std::string& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
        if (status == 0 && !warnings.empty()) status = 1;
    }
    // A summary or document that did not reach its reader is a failure too (a full disk, a closed pipe).
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("mirewort-info: standard output");
        if (status == 0) status = 1;
    }
    return status;
}
