// mirewort-gltf export: the production loaded as the presentation loads it, written as one .glb.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "anim/anim.h"
#include "app/cmdline.h"
#include "io/loadctx.h"
#include "io/outfile.h"
#include "io/reader.h"
#include "platform/hostpath.h"
#include "render/render.h"
#include "scene/image.h"
#include "scene/mesh.h"
#include "scene/showfacts.h"
#include "tools/gltf/exportglb.h"
#include "tools/gltf/gltfscene.h"
#include "tools/gltf/verbs.h"

bool exportbytes(const std::string& dir, std::vector<uint8_t>& glb, std::vector<std::string>& notes, std::string& why) {
    // Used only as a prefix in messages: with dir "demo" a failure names demo/data/profile.txt,
    // with "." just data/profile.txt.
    const std::string root = dir == "." ? "" : dir + "/";
    loadctx c;
    c.root = dir;
    // The material images loaded, nothing uploaded: a profile production's materials wear their own.
    texpool pool;
    pool.upload = nullptr;
    reserve(pool, 4194304);
    scene s;
    s.pool = &pool;
    anim a;
    // Zero means loaded. A code other than the two named here falls through to the profile
    // message.
    if (const int32_t failed = loadmeshanim(c, s, a)) {
        why = root + (failed == meshanim_nomesh   ? std::string(meshfileshown) + ": the mesh did not load"
                      : failed == meshanim_noanim ? std::string(animfileshown) + ": the animation did not load"
                                                  : "data/profile.txt: the drawing profile did not load");
        return false;
    }

    std::map<std::string, picture> fixed;
    for (const fixedtexture& f : fixedtextures) {
        // Drops the four leading characters, so gfx\skin.tga becomes skin.tga, the form of key
        // exportmodel expects; the folder is put back below to find the file on disk.
        const std::string file = f.path + 4;
        const std::string host = inroot(dir, hostpath(dir, "gfx\\" + file));
        reader whole;
        std::string missing;
        // A fixed image that cannot be read or decoded is left out of the map and the export goes
        // on; neither missing nor code reaches the notes.
        if (!wholefile(whole, host, host, 64u << 20, missing)) continue;
        picture p;
        int32_t code = 0;
        if (tgapicture(std::vector<uint8_t>(whole.data, whole.data + whole.size), p, code)) fixed[file] = std::move(p);
    }
    tinygltf::Model m;
    exportmodel(s, fixed, m, notes);
    glb = glbbytes(m);
    // Must stay the last note pushed, since runexport takes the last one as its summary. lastframe
    // is exclusive: 0 and 100 print as 0 to 99, and an empty range of 0 and 0 prints as 0 to 0,
    // not 0 to -1.
    notes.push_back(std::to_string(s.geomobjcount) + " objects, " + std::to_string(m.images.size()) + " images, frames " +
                    std::to_string(s.firstframe) + " to " + std::to_string(std::max(s.firstframe, s.lastframe - 1)));  // the last drawn, as --at has it
    return true;
}

int runexport(const std::string& dir, const std::string& out) {
    // The folder and its files named as every program names them; a zip archive opened first.
    std::string line;
    if (!openproduction("mirewort-gltf", dir, line)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    if (const int err = folderproblem(dir)) {
        std::fprintf(stderr, "%s\n", badfolder("mirewort-gltf", dir, err).c_str());
        return 1;
    }
    const std::string root = dir == "." ? "" : dir;
    const std::string form = "mirewort-gltf export [DIR] OUT.glb";
    if (tellmissing("mirewort-gltf", root, meshfilename, form) || tellmissing("mirewort-gltf", root, animfilename, form))
        return 1;
    std::vector<uint8_t> glb;
    std::vector<std::string> notes;
    std::string why;
    // The whole .glb is built in memory before the output is opened, so a production that fails to
    // load never touches out.
    if (!exportbytes(dir, glb, notes, why)) {
        std::fprintf(stderr, "mirewort-gltf: %s\n", why.c_str());
        return 1;
    }
    outfile o;
    // Each step runs only if the one before succeeded. why is still empty here, as exportbytes
    // sets it only on failure; if it stays empty, as when writeout fails, the message is built
    // from o.err.
    if (!openout(o, out, why) || !writeout(o, glb.data(), glb.size()) || !commitout(o, why)) {
        std::fprintf(stderr, "mirewort-gltf: %s\n", why.empty() ? (out + ": " + std::strerror(o.err)).c_str() : why.c_str());
        return 1;
    }
    // Copied before pop_back destroys it. notes is never empty after a successful exportbytes.
    const std::string summary = notes.back();
    notes.pop_back();
    for (const std::string& n : notes) std::printf("note: %s\n", n.c_str());
    std::printf("mirewort-gltf: %s: %s, into %s\n", dir.c_str(), summary.c_str(), out.c_str());
    return 0;
}
