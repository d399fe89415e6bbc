// mirewort-info [--json PATH] [--at TIME] MESH [ANIM] | mirewort-info --check [--verbose] [DIR | MESH ANIM]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/timearg.h"
#include "io/outfile.h"
#include "tools/info/folder.h"
#include "tools/info/info.h"

static const char usage[] =
    "usage: mirewort-info [--json PATH] [--at TIME] MESH [ANIM]\n"
    "       mirewort-info --check [--verbose] [--json PATH] [DIR | MESH ANIM]\n"
    "  Reads a mesh file (and its animation file) as the presentation does and prints a summary. A mesh\n"
    "  in a data/ folder belongs to the production around it: its images come from that folder's gfx/;\n"
    "  any other mesh finds them in gfx/ of the working directory. Exit status: the loaders' status.\n"
    "  --json PATH  also write the loaded data as JSON to PATH ('-' for standard output alone: the\n"
    "               loaders' warning lines then go to standard error); PATH is replaced only when whole\n"
    "  --at TIME    add the pose at TIME, seconds (12.5) or an animation frame at 15 a second (f187),\n"
    "               within the animation's frames; needs ANIM\n"
    "  --check      check a production before shipping it: prints the problems (standard error) and a\n"
    "               verdict (standard output, or standard error with --json -); exit 0 only with none\n"
    "               DIR, or the working directory without one: the production folder (data/, gfx/);\n"
    "               the mesh, animation, track, fixed and material images, overlay points, texture table\n"
    "               MESH ANIM: those files and everything they lead to in the production folder around\n"
    "               their data/ folder; said in one line when they are not in one\n"
    "               a single file is refused: give a folder, or the mesh and its animation\n"
    "  --verbose    with --check, print the summary too\n";

static int badusage(const std::string& why) {
    std::fprintf(stderr, "mirewort-info: %s\n%s", why.c_str(), usage);
    return 64;
}

static int failure(const std::string& why) {
    std::fprintf(stderr, "mirewort-info: %s\n", why.c_str());
    return 1;
}

namespace {

// Where the JSON document goes: standard output, or a file replaced when whole (a device or pipe is
// written as it is).
struct jsondest {
    bool out = false;
    outfile whole;
    std::string name;
    FILE* stream() { return out ? stdout : whole.stream; }
};

bool openjson(jsondest& d, const std::string& path, std::string& why) { return openout(d.whole, path, why); }

bool closejson(jsondest& d, std::string& why) {
    if (d.out) return true;  // checked with the rest of standard output
    return commitout(d.whole, why);
}

// "TEXT is outside the animation ...", when the time given is not one the show draws.
bool outofbounds(const production& p, const std::string& text, std::string& why) {
    const anim& a = p.a;
    if (p.frame >= a.firstframe && p.frame < a.lastframe) return false;
    // The show ends on reaching its last frame: that one is never drawn.
    why = "--at " + text + " is outside the animation: " +
          (a.lastframe > a.firstframe ? "it has frames " + std::to_string(a.firstframe) + " to " +
                                            std::to_string(a.lastframe - 1) + " (" + showtime(framestart(a.firstframe)) +
                                            " up to " + showtime(framestart(a.lastframe)) + ")"
                                      : "it has no frames (first frame " + std::to_string(a.firstframe) +
                                            ", last " + std::to_string(a.lastframe) + ")");
    return true;
}

std::string plural(size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

}  // namespace

int main(int argc, char** argv) {
    production p;
    const char* json = nullptr;
    bool check = false, verbose = false;
    std::string attext;
    timearg at;
    std::string paths[2];
    int npaths = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--json" || arg == "--at") {
            if (i + 1 == argc) return badusage(arg + " needs a value");
            const char* value = argv[++i];
            if (arg == "--json") {
                json = value;
            } else if (!parsetime(value, at)) {
                return badusage("--at takes a time in seconds (12.5) or a frame (f187), not '" + std::string(value) + "'");
            } else {
                attext = value;
            }
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return badusage("unknown option " + arg);
        } else if (npaths == 2) {
            return badusage("too many files");
        } else {
            paths[npaths++] = arg;
        }
    }

    // What is loaded, and from which folder. --check with no file or one is a production folder; with two,
    // or without --check, a mesh (and animation) in a data/ folder belongs to the production around it.
    std::string folder;  // the loaders' root; empty: the working directory
    std::string shown;   // the folder, or the mesh, as the verdict names it
    bool whole = false;  // the folder's own files are checked too
    if (check && npaths <= 1) {
        const std::string dir = npaths ? paths[0] : ".";
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0) return failure(dir + ": " + std::strerror(errno));
        if (!S_ISDIR(st.st_mode)) {
            std::fprintf(stderr,
                         "mirewort-info: --check %s: not a folder; give a production folder (--check DIR) or a mesh "
                         "and its animation (--check MESH ANIM)\n",
                         dir.c_str());
            return 64;
        }
        folder = absolutepath(dir);
        shown = npaths ? dir : folder;
        p.meshpath = p.meshname = "data\\1.plm";
        p.animpath = p.animname = "data\\1a.plm";
        whole = true;
    } else {
        if (npaths == 0) return badusage("no mesh file given");
        p.meshname = paths[0];
        p.animname = paths[1];
        folder = productionof(paths[0]);
        p.meshpath = folder.empty() ? paths[0] : inside(paths[0], folder);
        p.animpath = folder.empty() || paths[1].empty() ? paths[1] : inside(paths[1], folder);
        shown = folder.empty() ? paths[0] + (npaths == 2 ? " and " + paths[1] : "") : folder;
        whole = check && !folder.empty();
    }
    p.posed = at.given;
    p.frame = frameof(at);
    if (p.posed && p.animpath.empty()) return badusage("--at needs the animation file: mirewort-info --at TIME MESH ANIM");

    // The loaders read data\ and gfx\ from the folder, as the presentation does; the document is made
    // and committed where the caller stands, under the name the caller gave.
    p.ctx.root = folder;
    if (whole && npaths <= 1 && !isproduction(folder))
        return failure(shown + ": no production here (no data/ folder); run --check in a production folder (data/, " +
                       "gfx/) or give its path");
    jsondest doc;
    std::string why;
    if (json) {
        doc.out = std::strcmp(json, "-") == 0;
        doc.name = json;
        if (!doc.out && !openjson(doc, json, why)) return failure(why);
    }

    // With the document on standard output, or a check's verdict, the loaders' warning lines go to
    // standard error so that what a caller reads there is the document or the verdict alone.
    if (doc.out || check) p.ctx.report = [](void*, reportkind, const std::string& line) { std::fputs(line.c_str(), stderr); };
    loadproduction(p);
    const std::vector<std::string> failed = loadfailures(p);
    for (const std::string& f : failed) std::fprintf(stderr, "mirewort-info: %s\n", f.c_str());
    if (p.posed && p.animread && p.animstatus == 0) {
        if (outofbounds(p, attext, why)) return failure(why);
        posescene(p);
    }

    std::vector<std::string> warnings;
    if (check) {
        warnings = checkproduction(p);
        if (whole) checkfolder(p, warnings);
    }

    if (!doc.out && (!check || verbose)) printsummary(stdout, p);
    int32_t status = productionstatus(p);
    if (json) {
        writejson(doc.stream(), p);
        if (!closejson(doc, why)) {
            failure(why);
            if (status == 0) status = 1;
        }
    }
    if (check) {
        for (const std::string& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
        if (!whole)
            std::fprintf(stderr,
                         "mirewort-info: not checked: the track, the fixed images and the overlay points, since %s is "
                         "not in a production's data/ folder (material images were looked up in gfx/ here)\n",
                         paths[0].c_str());
        const size_t problems = failed.size() + warnings.size();
        std::fflush(stdout);
        std::fprintf(doc.out ? stderr : stdout, "%s: %s\n", shown.c_str(),
                     problems ? (plural(problems, "problem") + " found").c_str() : "no problems found");
        if (status == 0 && problems) status = 1;
    }
    // A summary or document that did not reach its reader is a failure too (a full disk, a closed pipe).
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("mirewort-info: standard output");
        if (status == 0) status = 1;
    }
    return status;
}
