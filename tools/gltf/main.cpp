// mirewort-gltf import SCENE OUTDIR [...] | mirewort-gltf export [DIR] OUT.glb: a show from glTF 2.0
// and back.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "io/stop.h"
#include "scene/showfacts.h"
#include "tools/gltf/verbs.h"

namespace {

// Turns the command line into a single call of runimport, watchimport or runexport and hands its
// result back as the exit status. main answers --help and --version, then passes the whole
// argument list to the function for its first word, which reads options and paths from index 1 on.
// Refused arguments go through badusage, while an output that may not be replaced ends with 1.
// Both verbs finish reading the arguments before they ask about the output, so a bad argument is
// told first.
const std::string usage = std::string(
    "usage: mirewort-gltf import SCENE.glb|SCENE.gltf OUTDIR [--track MP3] [--cards DIR] [--camera NAME]\n"
    "                            [--range F:T] [--no-profile] [--watch] [--overwrite]\n"
    "       mirewort-gltf export [--overwrite] [DIR] OUT.glb\n"
    "  import writes a whole production into OUTDIR (") + meshfileshown + ", " + animfileshown + ", " + musicfileshown +
    ", gfx/*.tga,\n"
    "  " + profilefileshown + ") from a glTF 2.0 scene: every node with a mesh an object named as the node, every\n"
    "  animation of the file sampled at " + std::to_string(animrate) + " frames a second, the scene's camera (or one framing the scene), and\n"
    "  a drawing profile: each material's own image and colour, the camera's lens, double sides, the first light.\n"
    "  --track MP3    the soundtrack (default: the sample production's)\n"
    "  --cards DIR    the title and credit images plova, n, c, w, f (.tga, .png or .jpg; default: the sample's)\n"
    "  --camera NAME  the camera node looked through (default: the first node with a camera)\n"
    "  --range F:T    the frames sampled, F to T (the show ends on frame T; default: the animations' span)\n"
    "  --no-profile   no data/profile.txt: drawn as the original show draws, textures by object name\n"
    "  --watch        after importing, import again whenever SCENE changes, until interrupted\n"
    "  --overwrite    replace the production OUTDIR holds (data/, gfx/), or an OUT.glb that exists\n"
    "  export writes the production in DIR (default: the working directory) as one binary glTF that\n"
    "  Blender opens as the show: objects, materials, fixed images as textures, every key, the camera;\n"
    "  DIR may be a .zip of a production (data/ and gfx/ at its top, or under one folder).\n"
    "  --help, --version. Exit status 0, 1 when the input cannot be read or written, 64 for a bad argument.\n";

const char* const program = "mirewort-gltf";

int badusage(const std::string& why) { return badarg(program, why); }

// The size test asks for at least one character ahead of the extension: ".glb" alone is refused,
// "a.GLB" passes, since the case is folded on a copy.
bool endswithglb(const std::string& name) {
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 4);
    // tolower is undefined for a negative char, which a byte of a UTF-8 name can be; hence the
    // cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".glb";
}

// Splits at the first colon and takes plain digits on both sides: "10:250" gives 10 and 250, while
// "1:2:3" fails because its second part still holds a colon. first may already be written when
// false comes back.
bool parserange(const std::string& v, int32_t& first, int32_t& last) {
    const size_t colon = v.find(':');
    if (colon == std::string::npos) return false;
    auto num = [](const std::string& s, int32_t& out) {
        // Six digits at most, so stoi meets no sign, space or overflow and cannot throw; the
        // largest number is 999999.
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoi(s);
        return true;
    };
    return num(v.substr(0, colon), first) && num(v.substr(colon + 1), last);
}

// An import option that takes a value, at args[i]: false with the exit status when it is refused; i is
// left on the value.
bool importvalue(const std::vector<std::string>& args, size_t& i, importargs& a, int& status) {
    const std::string& arg = args[i];
    // --range is what remains, here and in the last branch below: an option added to importverb's
    // test needs its own case in both places.
    const char* what = arg == "--track" ? "file name" : arg == "--cards" ? "folder" : arg == "--camera" ? "camera name" : "range";
    auto refuse = [&status](const std::string& why) {
        status = badusage(why);
        return false;
    };
    if (i + 1 == args.size()) return refuse(needsvalue(arg, std::string("a ") + what));
    // Stepping i here makes importverb's own i++ land on the argument after the value.
    const std::string v = args[++i];
    std::string why;
    if (!optionvalue(arg, what, v, std::string("give the ") + what + " after " + arg, why)) return refuse(why);
    if (v.empty()) return refuse(arg + " takes a value, not an empty one");
    if (arg == "--track") a.music = v;
    else if (arg == "--cards") a.cards = v;
    else if (arg == "--camera") a.options.camera = v;
    else {
        a.options.range = true;
        // The numbers are compared once both have parsed, as || stops at a failed parse. F equal
        // to T is refused as well: "5:5" is no range.
        if (!parserange(v, a.options.first, a.options.last) || a.options.first >= a.options.last)
            return refuse(badvalue("--range", "F:T, the first and the last frame, F below T", v));
        if (a.options.last > maxframes) return refuse("--range " + v + " runs past frame " + std::to_string(maxframes) + ", the most the show can count");
    }
    return true;
}

// An output that exists is replaced only with --overwrite.
bool replaceable(const std::string& path, bool overwrite, bool folder) {
    std::string why;
    if (mayreplace(path, overwrite, folder, why)) return true;
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return false;
}

int importverb(const std::vector<std::string>& args) {
    importargs a;
    std::vector<std::string> paths;
    bool overwrite = false;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& arg = args[i];
        int status = 0;
        if (arg == "--track" || arg == "--cards" || arg == "--camera" || arg == "--range") {
            if (!importvalue(args, i, a, status)) return status;
        } else if (arg == "--watch") {
            a.watch = true;
        } else if (arg == "--no-profile") {
            a.options.profile = false;
        } else if (arg == "--overwrite") {
            overwrite = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // A path that starts with a dash has to be written as ./-name to get past this.
            return badusage(unknownoption(arg));
        } else {
            paths.push_back(arg);
        }
    }
    // Counted after the loop, so options may stand before, between or after the two paths.
    if (paths.size() != 2) return badusage(paths.size() < 2 ? "import needs SCENE and OUTDIR" : "too many files");
    a.scene = paths[0];
    a.outdir = paths[1];
    // Asked once for the whole run: under --watch the later imports do not come through here
    // again.
    if (!replaceable(a.outdir, overwrite, true)) return 1;
    return a.watch ? watchimport(a) : runimport(a);
}

int exportverb(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    bool overwrite = false;
    for (size_t i = 1; i < args.size(); i++) {
        if (args[i] == "--overwrite") {
            overwrite = true;
            continue;
        }
        if (!args[i].empty() && args[i][0] == '-') return badusage(unknownoption(args[i]));
        paths.push_back(args[i]);
    }
    if (paths.empty() || paths.size() > 2) return badusage(paths.empty() ? "export needs OUT.glb" : "too many files");
    const std::string& out = paths.back();
    // compare looks at the first five characters, so names such as /dev/stdout need no extension.
    if (!endswithglb(out) && out.compare(0, 5, "/dev/") != 0)
        return badusage("export writes a binary glTF: give a name ending in .glb, not '" + out + "'");
    if (!replaceable(out, overwrite, false)) return 1;
    return runexport(paths.size() == 2 ? paths[0] : ".", out);
}

}  // namespace

int main(int argc, char** argv) {
    // A new thread inherits the signal mask of its creator, so the signals have to be blocked
    // before another thread starts.
    startstopper("mirewort-gltf");
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = 0;
    // --help and --version before the verb or after it; an option before the verb is unknown.
    for (const std::string& a : args) {
        // The scan goes along the line before a verb runs, so "import --bogus --help" still gives
        // the help; "--bogus --help" does not, as the first argument is refused on its own turn.
        if (helporversion(program, a, usage.c_str(), status)) return status;
        // The address comparison picks out the first argument, even when the same text comes again
        // later. A lone "-" passes and is refused below as an unknown verb.
        if (a.size() > 1 && a[0] == '-' && &a == &args[0]) return badusage(unknownoption(a));
    }
    if (args.empty()) return badusage("give a verb: import or export");
    if (args[0] == "import") return importverb(args);
    if (args[0] == "export") return exportverb(args);
    return badusage("unknown verb '" + args[0] + "' (import or export)");
}
