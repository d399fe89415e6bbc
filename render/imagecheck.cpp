// The fixed images as the set-up loads them, read and checked without a GL context: for the tools
// that say what a show is drawn without (the presentation itself stays silent about them).
#include <cstring>

#include "io/reader.h"
#include "platform/hostpath.h"
#include "render/render.h"
#include "scene/image.h"

namespace {

const char* imagefault(int32_t code) {
    switch (code) {
        case image_notopened: return "cannot be opened";
        case image_notrgb: return "is not an uncompressed true-colour Targa";
        case image_badside: return "has a side that is not a power of two from 2 to 512";
        case image_baddepth: return "is not 24 or 32 bits a pixel";
        case image_nopixels: return "ends inside its pixels";
        default: return "does not load";
    }
}

}  // namespace

std::vector<std::string> fixedimagefaults(const loadctx& c) {
    std::vector<std::string> out;
    for (const fixedtexture& f : fixedtextures) {
        // Opened and read as loadimage reads it: a file that is no regular file is refused by name.
        std::string host = hostpath(c.root, f.path);
        reader r;
        bool opened = openprefix(r, inroot(c.root, host), host);
        if (!opened && !r.refusal.empty()) {
            out.push_back(r.refusal);
            continue;
        }
        std::string why = opened ? "" : std::string(": ") + std::strerror(r.error);
        int32_t code = opened ? readimage(r, f.texname, nullptr) : image_notopened;
        if (code != image_loaded && opened && !readtoend(r))
            out.push_back(r.refusal);  // a damaged member of an archive
        else if (code != image_loaded)
            out.push_back(slashed(f.path) + " " + imagefault(code) + " (loadimage " + std::to_string(code) + why + ")");
    }
    return out;
}
