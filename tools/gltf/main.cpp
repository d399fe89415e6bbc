// mirewort-gltf import SCENE OUTDIR [...] | mirewort-gltf export [DIR] OUT.glb: a show from glTF 2.0
// and back.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "io/stop.h"
#include "tools/gltf/verbs.h"

namespace {

const char usage[] =
    "usage: mirewort-gltf import SCENE.glb|SCENE.gltf OUTDIR [--track MP3] [--cards DIR] [--camera NAME]\n"
    "                            [--range F:T] [--no-profile] [--watch] [--overwrite]\n"
    "       mirewort-gltf export [--overwrite] [DIR] OUT.glb\n"
    "  import writes a whole production into OUTDIR (data/1.plm, data/1a.plm, data/track.mp3, gfx/*.tga,\n"
    "  data/profile.txt) from a glTF 2.0 scene: every node with a mesh an object named as the node, every\n"
    "  animation of the file sampled at 15 frames a second, the scene's camera (or one framing the scene), and\n"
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

bool endswithglb(const std::string& name) {
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".glb";
}

bool parserange(const std::string& v, int32_t& first, int32_t& last) {
    const size_t colon = v.find(':');
    if (colon == std::string::npos) return false;
    auto num = [](const std::string& s, int32_t& out) {
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoi(s);
        return true;
    };
    return num(v.substr(0, colon), first) && num(v.substr(colon + 1), last);
}

}  // namespace

int main(int argc, char** argv) {
    startstopper("mirewort-gltf");
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = 0;
    // --help and --version before the verb or after it; an option before the verb is unknown.
    for (const std::string& a : args) {
        if (helporversion(program, a, usage, status)) return status;
        if (a.size() > 1 && a[0] == '-' && &a == &args[0]) return badusage(unknownoption(a));
    }
    if (args.empty()) return badusage("give a verb: import or export");
    const std::string verb = args[0];
    std::vector<std::string> paths;
    bool overwrite = false;
    if (verb == "import") {
        importargs a;
        for (size_t i = 1; i < args.size(); i++) {
            const std::string& arg = args[i];
            auto value = [&](std::string& out) {
                if (i + 1 == args.size()) return false;
                out = args[++i];
                return true;
            };
            if (arg == "--track" || arg == "--cards" || arg == "--camera" || arg == "--range") {
                std::string v;
                const char* what = arg == "--track" ? "file name" : arg == "--cards" ? "folder" : arg == "--camera" ? "camera name" : "range";
                if (!value(v)) return badusage(needsvalue(arg, std::string("a ") + what));
                std::string why;
                if (!optionvalue(arg, what, v, std::string("give the ") + what + " after " + arg, why)) return badusage(why);
                if (v.empty()) return badusage(arg + " takes a value, not an empty one");
                if (arg == "--track") a.track = v;
                else if (arg == "--cards") a.cards = v;
                else if (arg == "--camera") a.options.camera = v;
                else {
                    a.options.range = true;
                    if (!parserange(v, a.options.first, a.options.last) || a.options.first >= a.options.last)
                        return badusage(badvalue("--range", "F:T, the first and the last frame, F below T", v));
                    if (a.options.last > maxframes)
                        return badusage("--range " + v + " runs past frame 32767, the most the show can count");
                }
            } else if (arg == "--watch") {
                a.watch = true;
            } else if (arg == "--no-profile") {
                a.options.profile = false;
            } else if (arg == "--overwrite") {
                overwrite = true;
            } else if (!arg.empty() && arg[0] == '-') {
                return badusage(unknownoption(arg));
            } else {
                paths.push_back(arg);
            }
        }
        if (paths.size() != 2) return badusage(paths.size() < 2 ? "import needs SCENE and OUTDIR" : "too many files");
        a.scene = paths[0];
        a.outdir = paths[1];
        std::string why;
        if (!mayreplace(a.outdir, overwrite, true, why)) {
            std::fprintf(stderr, "%s: %s\n", program, why.c_str());
            return 1;
        }
        return a.watch ? watchimport(a) : runimport(a);
    }
    if (verb == "export") {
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
        if (!endswithglb(out) && out.compare(0, 5, "/dev/") != 0)
            return badusage("export writes a binary glTF: give a name ending in .glb, not '" + out + "'");
        std::string why;
        if (!mayreplace(out, overwrite, false, why)) {
            std::fprintf(stderr, "%s: %s\n", program, why.c_str());
            return 1;
        }
        return runexport(paths.size() == 2 ? paths[0] : ".", out);
    }
    return badusage("unknown verb '" + verb + "' (import or export)");
}
