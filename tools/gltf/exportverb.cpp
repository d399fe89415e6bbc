// mirewort-gltf export: the production loaded as the presentation loads it, written as one .glb.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "anim/anim.h"
#include "io/loadctx.h"
#include "io/outfile.h"
#include "io/reader.h"
#include "platform/hostpath.h"
#include "render/render.h"
#include "scene/image.h"
#include "scene/mesh.h"
#include "tools/gltf/exportglb.h"
#include "tools/gltf/gltfscene.h"
#include "tools/gltf/verbs.h"

int runexport(const std::string& dir, const std::string& out) {
    auto failed = [](const std::string& why) {
        std::fprintf(stderr, "mirewort-gltf: %s\n", why.c_str());
        return 1;
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return failed(dir + ": not a folder");
    const std::string root = dir == "." ? "" : dir + "/";
    loadctx c;
    c.root = dir;
    // Without a pool the mesh reader loads no material image: only the fixed images are drawn.
    scene s;
    anim a;
    if (!std::filesystem::exists(inroot(dir, hostpath(dir, "data\\1.plm")), ec))
        return failed(root + "data/1.plm: not there (no production in " + dir + ")");
    if (loadmesh(c, s, "data\\1.plm") != 0) return failed(root + "data/1.plm: the mesh did not load");
    initanim(c, a, s.geomobjlist, s.geomobjcount);
    if (loadanim(c, a, "data\\1a.plm") != 0) return failed(root + "data/1a.plm: the animation did not load");
    bindanim(s, a);

    std::map<std::string, picture> fixed;
    for (const fixedtexture& f : fixedtextures) {
        const std::string file = f.path + 4;
        const std::string host = inroot(dir, hostpath(dir, "gfx\\" + file));
        picture p;
        std::vector<uint8_t> bytes;
        reader whole;
        std::string why;
        if (!wholefile(whole, host, host, 64u << 20, why)) continue;
        bytes.assign(whole.data, whole.data + whole.size);
        int32_t code = 0;
        if (tgapicture(bytes, p, code)) fixed[file] = std::move(p);
    }

    tinygltf::Model m;
    std::vector<std::string> notes;
    exportmodel(s, fixed, m, notes);
    const std::vector<uint8_t> glb = glbbytes(m);
    outfile o;
    std::string why;
    if (!openout(o, out, why)) return failed(why);
    if (!writeout(o, glb.data(), glb.size()) || !commitout(o, why)) return failed(why.empty() ? out + ": " + std::strerror(o.err) : why);
    for (const std::string& n : notes) std::printf("note: %s\n", n.c_str());
    std::printf("mirewort-gltf: %s: %d objects, %zu images, frames %d to %d, into %s\n", dir.c_str(), s.geomobjcount,
                m.images.size(), s.firstframe, s.lastframe, out.c_str());
    return 0;
}
