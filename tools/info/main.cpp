// mirewort-info [options] [DIR | MESH [ANIM]] | mirewort-info --check [--verbose] [DIR | MESH ANIM]
#include <sys/stat.h>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/cmdline.h"
#include "app/timearg.h"
#include "io/input.h"
#include "io/outfile.h"
#include "io/stop.h"
#include "scene/showfacts.h"
#include "tools/info/folder.h"
#include "tools/info/info.h"

// The keys --only may name, as its help and its refusal list them.
static std::string keylist() {
    std::string list;
    for (const char* k : jsonkeys) list += (list.empty() ? "" : ", ") + std::string(k);
    return list;
}

static const std::string usage = std::string(
    "usage: mirewort-info [--json PATH [--overwrite] [--only KEYS]] [--at TIME] [DIR | MESH [ANIM]]\n"
    "       mirewort-info --check [--verbose] [--json PATH [--only KEYS]] [DIR | MESH ANIM]\n"
    "  Reads a production as the presentation does and prints a summary: the one in DIR, or in the\n"
    "  working directory without a path (data/1.plm, data/1a.plm), or a mesh file and its animation file.\n"
    "  A mesh in a data/ folder belongs to the production around it: its images come from that folder's\n"
    "  gfx/; any other mesh finds them in gfx/ of the working directory. DIR may be a .zip of a production\n"
    "  (data/ and gfx/ at its top, or under one folder), with --check too. Exit status: the loaders' status.\n"
    "  --json PATH  also write the loaded data as JSON to PATH ('-' for standard output alone: the\n"
    "               loaders' warning lines then go to standard error); PATH is written whole, relative\n"
    "               to the working directory; one that exists is replaced only with --overwrite\n"
    "  --overwrite  let --json replace a file that exists\n"
    "  --only KEYS  with --json, write only these top-level keys of the document (comma-separated:\n"
    "               show,profile), in its own order: a few facts without the loaded data's bulk; from\n"
    "               " + keylist() + "\n"
    "  --at TIME    add the pose at TIME, seconds (12.5), [[h:]m:]s[.fff] (1:05) or an animation frame\n"
    "               at ") + std::to_string(animrate) + " a second (f187, f-5); a time past the end is the last frame, with a line\n"
    "               saying so; needs the animation\n"
    "  --check      check a production before shipping it: prints the problems and warnings (standard\n"
    "               error) and a verdict (standard output, or standard error with --json -); exit 0\n"
    "               with no problem; warnings pass (an object no texture table row names draws with\n"
    "               the texture bound last; a card the show or the track ends before never comes)\n"
    "               DIR, or the working directory without one: the production folder (data/, gfx/);\n"
    "               the mesh, animation, track, fixed and material images, overlay points, texture table\n"
    "               MESH ANIM: those files and everything they lead to in the production folder around\n"
    "               their data/ folder; said in one line when they are not in one\n"
    "               a single file is refused: give a folder, or the mesh and its animation\n"
    "  --verbose    with --check, print the summary too\n"
    "  --help       this text\n"
    "  --version    the program's version\n";

static int badusage(const std::string& why) { return badarg("mirewort-info", why); }

static int failure(const std::string& why) {
    std::fprintf(stderr, "mirewort-info: %s\n", why.c_str());
    return 1;
}

namespace {

// What the command line asks for.
struct request {
    const char* json = nullptr;
    bool check = false, verbose = false, overwrite = false;
    std::string attext;
    timearg at;
    std::string paths[2];
    int npaths = 0;
    std::vector<std::string> only;  // --only's keys
};

// --only's value: keys of the document, comma-separated.
bool readkeys(const std::string& value, std::vector<std::string>& keys, std::string& why) {
    for (size_t at = 0; at <= value.size();) {
        size_t end = std::min(value.find(',', at), value.size());
        const std::string k = value.substr(at, end - at);
        if (std::find_if(std::begin(jsonkeys), std::end(jsonkeys), [&](const char* j) { return k == j; }) ==
            std::end(jsonkeys)) {
            why = badvalue("--only", "keys of the document (" + keylist() + ")", k);
            return false;
        }
        keys.push_back(k);
        at = end + 1;
    }
    return true;
}

// -1: go on; otherwise the exit status, after what the arguments asked for was printed.
int parseargs(int argc, char** argv, request& q) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        int help = 0;
        if (helporversion("mirewort-info", arg, usage.c_str(), help)) return help;
        if (arg == "--json" || arg == "--at") {
            const char* what = arg == "--json" ? "a file name" : timewords;
            if (i + 1 == argc) return badusage(needsvalue(arg, what));
            const char* value = argv[++i];
            std::string why;
            if (!optionvalue(arg, arg == "--json" ? "file name" : "time", value,
                             arg == "--json" ? "give the file after --json" : "give the time after --at", why))
                return badusage(why);
            if (arg == "--json") {
                q.json = value;
            } else if (!parsetime(value, q.at)) {
                return badusage(badvalue(arg, timewords, value));
            } else {
                q.attext = value;
            }
        } else if (arg == "--only") {
            if (i + 1 == argc) return badusage(needsvalue(arg, "keys of the document (show,profile)"));
            const char* value = argv[++i];
            std::string why;
            if (!optionvalue(arg, "keys", value, "give the keys after --only", why) || !readkeys(value, q.only, why))
                return badusage(why);
        } else if (arg == "--check") {
            q.check = true;
        } else if (arg == "--verbose") {
            q.verbose = true;
        } else if (arg == "--overwrite") {
            q.overwrite = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return badusage(unknownoption(arg));
        } else if (q.npaths == 2) {
            return badusage("too many files");
        } else {
            q.paths[q.npaths++] = arg;
        }
    }
    if (!q.only.empty() && !q.json) return badusage("--only needs --json: it chooses what the document holds");
    return -1;
}

// What is read and how it is named.
struct target {
    std::string shown;   // the folder, or the mesh, as the verdict names it
    bool whole = false;  // a production folder: the folder's own files are checked too
    bool folder = false; // named by its folder (or the working directory), not by its files
};

// A folder is the production in it; a mesh (and animation) in a data/ folder belongs to the production
// around it. -1: go on; otherwise the exit status.
int resolve(const request& q, production& p, target& t) {
    struct stat st;
    // A zip archive is opened first; from then on it is a folder.
    std::string line;
    if (q.npaths == 1 && !openproduction("mirewort-info", q.paths[0], line)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    const bool onefolder = q.npaths == 0 || (q.npaths == 1 && statpath(q.paths[0], st) == 0 && S_ISDIR(st.st_mode));
    if (q.check && q.npaths == 1 && !onefolder) {
        const std::string& dir = q.paths[0];
        if (statpath(dir, st) != 0) {
            std::fprintf(stderr, "%s\n", badfolder("mirewort-info", dir, errno).c_str());
            return 1;
        }
        std::fprintf(stderr,
                     "mirewort-info: --check %s: not a folder; give a production folder (--check DIR) or a mesh "
                     "and its animation (--check MESH ANIM)\n",
                     shownname(dir).c_str());
        return 64;
    }
    if (onefolder) {
        // The folder as given: a path of any length is followed from where the user is.
        p.ctx.root = q.npaths ? q.paths[0] : "";
        t.shown = q.npaths ? q.paths[0] : absolutepath(".");
        p.meshpath = p.meshname = meshfilename;
        p.animpath = p.animname = animfilename;
        t.whole = q.check;
        t.folder = true;
        p.inproduction = true;
        if (t.whole && !isproduction(p.ctx.root))
            return failure(shownname(t.shown) +
                           ": no production here (no data/ folder); run --check in a production folder (data/, gfx/) "
                           "or give its path");
        return -1;
    }
    p.meshname = q.paths[0];
    p.animname = q.paths[1];
    const std::string folder = productionof(q.paths[0]);
    p.ctx.root = folder;
    p.meshpath = folder.empty() ? q.paths[0] : inside(q.paths[0], folder);
    p.animpath = folder.empty() || q.paths[1].empty() ? q.paths[1] : inside(q.paths[1], folder);
    t.shown = folder.empty() ? q.paths[0] + (q.npaths == 2 ? " and " + q.paths[1] : "") : folder;
    t.whole = q.check && !folder.empty();
    p.inproduction = !folder.empty();
    return -1;
}

// Where the JSON document goes: standard output, or a file replaced when whole (a device or pipe is
// written as it is).
struct jsondest {
    bool out = false;
    outfile whole;
    FILE* stream() { return out ? stdout : whole.stream; }
};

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

// The lines for the files that did not load, and for a production file that is not there at all.
void tellfailures(const production& p, const target& t, const std::vector<std::string>& failed) {
    for (const std::string& f : failed) std::fprintf(stderr, "mirewort-info: %s\n", f.c_str());
    if (!t.folder) return;
    if (p.meshstatus != 0)
        tellmissing("mirewort-info", p.ctx.root, p.meshpath.c_str());
    else if (p.animread && p.animstatus != 0)
        tellmissing("mirewort-info", p.ctx.root, p.animpath.c_str());
}

// The check's findings and its verdict line; the status with the faults counted in (warnings pass).
int32_t verdict(const request& q, const production& p, const target& t, const jsondest& doc, const std::vector<std::string>& failed,
                const std::vector<std::string>& problems, const std::vector<std::string>& warnings, int32_t status) {
    for (const std::string& w : problems) std::fprintf(stderr, "problem: %s\n", w.c_str());
    for (const std::string& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
    if (t.whole && p.meshstatus == 0) tellmissing("mirewort-info", p.ctx.root, musicfilename);
    if (!t.whole)
        std::fprintf(stderr,
                     "mirewort-info: not checked: the track, the fixed images and the overlay points, since %s is "
                     "not in a production's data/ folder (material images were looked up in gfx/ here)\n",
                     shownname(q.paths[0]).c_str());
    const size_t faults = failed.size() + problems.size();
    std::string said = faults ? plural(faults, "problem") + " found" : "no problems found";
    if (!warnings.empty()) said += ", " + plural(warnings.size(), "warning");
    std::fflush(stdout);
    std::fprintf(doc.out ? stderr : stdout, "%s: %s\n", shownname(t.shown).c_str(), said.c_str());
    return status == 0 && faults ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    startstopper("mirewort-info");
    request q;
    const int parsed = parseargs(argc, argv, q);
    if (parsed >= 0) return parsed;
    production p;
    target t;
    const int resolved = resolve(q, p, t);
    if (resolved >= 0) return resolved;
    p.posed = q.at.given;
    p.frame = frameof(q.at);
    if (p.posed && p.animpath.empty())
        return badusage("--at needs the animation file: mirewort-info --at TIME [DIR | MESH ANIM]");

    // The document is made and committed where the caller stands, under the name the caller gave.
    jsondest doc;
    std::string why;
    if (q.json) {
        doc.out = std::strcmp(q.json, "-") == 0;
        if (!doc.out && (!mayreplace(q.json, q.overwrite, false, why) || !openout(doc.whole, q.json, why))) return failure(why);
    }

    // With the document on standard output, or a check's verdict, the loaders' warning lines go to
    // standard error so that what a caller reads there is the document or the verdict alone.
    if (doc.out || q.check) p.ctx.report = [](void*, reportkind, const std::string& line) { std::fputs(line.c_str(), stderr); };
    loadproduction(p);
    const std::vector<std::string> failed = loadfailures(p);
    tellfailures(p, t, failed);
    if (p.posed && p.animread && p.animstatus == 0) {
        if (pastend("mirewort-info", "--at " + q.attext, resolve(q.at), p.a.lastframe, why) && p.a.lastframe > p.a.firstframe) {
            std::fprintf(stderr, "%s\n", why.c_str());
            p.frame = p.a.lastframe - 1;
        }
        if (outofbounds(p, q.attext, why)) return failure(why);
        posescene(p);
    }

    std::vector<std::string> problems, warnings;
    if (q.check) {
        problems = checkproduction(p);
        if (t.whole) checkfolder(p, problems, warnings);
        for (const std::string& w : checkprofile(p)) warnings.push_back(w);
    }

    if (!doc.out && (!q.check || q.verbose)) {
        printsummary(stdout, p);
        if (t.folder) printshow(stdout, p);
    }
    int32_t status = productionstatus(p);
    if (q.json) {
        writejson(doc.stream(), p, t.folder, q.only);
        // Standard output is checked with the rest of it below.
        if (!doc.out && !commitout(doc.whole, why)) {
            failure(why);
            if (status == 0) status = 1;
        }
    }
    if (q.check) status = verdict(q, p, t, doc, failed, problems, warnings, status);
    // A summary or document that did not reach its reader is a failure too (a full disk, a closed pipe).
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("mirewort-info: standard output");
        if (status == 0) status = 1;
    }
    return status;
}
