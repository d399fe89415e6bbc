// mirewort-gltf import: the scene read and turned into a production in memory, the soundtrack, cards and any
// fixed image the scene does not give taken from the sample, then the folder written whole.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>

#include "app/errortext.h"
#include "app/frameclock.h"
#include "io/loadctx.h"
#include "io/reader.h"
#include "platform/hostpath.h"
#include "platform/sound.h"
#include "platform/musicfile.h"
#include "render/render.h"
#include "scene/showfacts.h"
#include "tools/gltf/images.h"
#include "tools/gltf/jsonscan.h"
#include "tools/gltf/verbs.h"
#include "tools/sample/images.h"
#include "tools/sample/music.h"
#include "tools/sample/story.h"
#include "tools/writer/production.h"

namespace {

const int32_t playrate = 44100;  // the presentation's output rate, which positions are heard at
// Gives back the exit status, so a caller can report and leave in one return statement.
int failed(const std::string& why) {
    std::fprintf(stderr, "mirewort-gltf: %s\n", why.c_str());
    return 1;
}

bool isfolder(const std::string& p) {
    std::error_code ec;
    // The error_code form makes a path that cannot be examined count as no folder instead of
    // throwing.
    return std::filesystem::is_directory(p, ec);
}

// Reads at most the given number of bytes. The contents are copied out because the reader is local
// and ends with the call.
bool slurp(const std::string& path, std::vector<uint8_t>& out, uint64_t most, std::string& why) {
    reader r;
    if (!wholefile(r, path, path, most, why)) return false;
    out.assign(r.data, r.data + r.size);
    return true;
}

// A card from --cards: the Targa file as the fixed-image loader takes it, or a PNG or JPEG made into one.
bool readcard(const std::string& dir, const char* name, std::vector<uint8_t>& out, bool& found, std::string& note,
              std::string& why) {
    const std::string stem = std::string(name).substr(0, std::strlen(name) - 4);
    found = false;
    for (const char* ext : {".tga", ".png", ".jpg", ".jpeg"}) {
        const std::string path = inroot(dir, hostpath(dir, stem + ext));
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        found = true;
        std::vector<uint8_t> bytes;
        if (!slurp(path, bytes, 64u << 20, why)) return false;
        picture p;
        if (std::strcmp(ext, ".tga") == 0) {
            int32_t code = 0;
            if (!tgapicture(bytes, p, code)) {
                why = path + ": not an image the show loads (an uncompressed 24- or 32-bit Targa, sides powers of two "
                             "from 2 to 512; loadimage " + std::to_string(code) + ")";
                return false;
            }
            out = std::move(bytes);
            return true;
        }
        std::string fault;
        if (!decodepicture(bytes, p, &fault)) {
            why = path + ": " + (fault.empty() ? "not a PNG or JPEG image it can decode" : fault);
            return false;
        }
        // Targa cards hold their bottom row first, as the overlay draws them; a decoded picture's top row is first.
        for (int y = 0; y < p.height / 2; y++)
            std::swap_ranges(p.rgba.begin() + long(y) * p.width * 4, p.rgba.begin() + long(y + 1) * p.width * 4,
                             p.rgba.begin() + long(p.height - 1 - y) * p.width * 4);
        picture q = pow2picture(p, maxside);
        if (q.width != p.width || q.height != p.height)
            note = path + " is resized from " + std::to_string(p.width) + " x " + std::to_string(p.height) + " to " +
                   std::to_string(q.width) + " x " + std::to_string(q.height) + " (powers of two, at most 512)";
        out = picturetga(q);
        return true;
    }
    return true;
}

std::string clock(double s) {
    char buf[32];
    // Minutes, then seconds padded to two digits with three decimals: 75.5 gives 1:15.500.
    std::snprintf(buf, sizeof buf, "%d:%06.3f", int(s) / 60, s - 60 * (int(s) / 60));
    return buf;
}

// When each card comes in the soundtrack, as the player hears the stream positions.
void printcards(const std::string& outdir, int32_t last) {
    decodedmusic t;
    loadctx ctx;
    ctx.root = outdir;
    ctx.report = nullptr;
    if (decodemusic(ctx, musicfilename, playrate, t) != 0) return;
    std::printf("cards (stream positions in the track):\n");
    for (const card& c : cards) {
        // Where its condition first holds: the title's end, then the four credits.
        const std::string shown = std::string("gfx/") + (c.image + 4);
        const std::string what = c.from == cardalways ? "the title (" + shown + ") ends" : shown + " comes";
        const int64_t position = cardchange(c);
        uint64_t heard = t.frames;
        for (const framemark& m : t.marks)
            if (m.offset >= position) {
                heard = m.start;
                break;
            }
        if (heard >= t.frames) {
            std::printf("  %s: never, the track ends before position %lld\n", what.c_str(), (long long)position);
            continue;
        }
        const int32_t ms = heardtime(heard, playrate);
        const int32_t frame = frameat(ms);
        std::printf("  %s at %s (frame %d)%s\n", what.c_str(), clock(ms / 1000.0).c_str(), frame,
                    frame >= last ? ", after the show has ended" : "");
    }
}

// What was made: the counts, the notes, which images the objects wear, when the cards come.
void summary(const importargs& a, const importresult& r, const std::vector<std::string>& notes,
             const std::vector<std::string>& fromsample) {
    size_t faces = 0;
    for (const wobject& ob : r.mesh.objects) faces += ob.faces.size();
    // The last frame drawn, as --at counts them: the show ends on the animation's last frame.
    const int lastdrawn = std::max(int(r.anim.firstframe), r.anim.lastframe - 1);
    std::printf("mirewort-gltf: %s: %zu objects, %zu triangles, frames %d to %d (%s), into %s\n", a.scene.c_str(),
                r.mesh.objects.size(), faces, r.anim.firstframe, lastdrawn, clock(lastdrawn / double(animrate)).c_str(), a.outdir.c_str());
    for (const std::string& n : notes) std::printf("note: %s\n", n.c_str());
    if (!r.profile.empty())
        std::printf("drawn as authored (data/profile.txt): %zu materials, each with its own image and colour\n", r.mesh.materials.size());
    std::printf("textures by name%s:\n", r.profile.empty() ? "" : " (for a production drawn as the original draws, --no-profile)");
    for (const std::string& t : r.textured) std::printf("  %s\n", t.c_str());
    for (const auto& f : r.fixedfrom) std::printf("  gfx/%s is the texture of object %s\n", f.first.c_str(), echoed(f.second).c_str());
    if (!fromsample.empty()) {
        std::string list;
        for (const std::string& f : fromsample) list += (list.empty() ? "" : ", ") + f;
        std::printf("  from the sample production: %s\n", list.c_str());
    }
    if (!r.unmatched.empty()) {
        std::string list;
        for (const std::string& n : r.unmatched) list += (list.empty() ? "" : ", ") + echoed(n);
        std::printf("  in no row of the texture table (drawn with whatever texture is bound): %s\n", list.c_str());
    }
    printcards(a.outdir, r.anim.lastframe);
}

}  // namespace

int runimport(const importargs& a) {
    gltfscene g;
    std::string why;
    if (!loadgltf(a.scene, g, why)) return failed(why);

    std::vector<uint8_t> musicfile;
    uint64_t musicframes = 0;
    if (!a.music.empty()) {
        // Opened and decoded as the player's stream opens it.
        // The soundtrack's own name, not a system path: taken as it stands.
        const std::string host = std::filesystem::absolute(a.music).lexically_normal().string();
        decodedmusic t;
        loadctx c;
        c.report = nullptr;
        int32_t code = decodemusic(c, host.c_str(), playrate, t);
        if (code != 0) return failed(a.music + ": " + errortext(code));
        musicframes = t.frames;
        if (!slurp(host, musicfile, maxmusicfile, why)) return failed(why);
    } else {
        musicframes = uint64_t(story::musiclength * playrate);
    }
    importoptions o = a.options;
    o.length = int32_t(std::min<uint64_t>(maxframes, (musicframes * animrate + playrate - 1) / playrate));

    if (!a.cards.empty() && !isfolder(a.cards)) return failed(a.cards + ": not a folder (--cards names a folder of card images)");

    importresult r;
    if (!importscene(g, o, r, why)) return failed(why);
    // The sample's soundtrack takes a second or two to make: made alongside the images.
    std::future<std::vector<uint8_t>> samplemusic;
    if (a.music.empty()) samplemusic = std::async(std::launch::async, makemusic);

    // Cards, then every fixed image the scene left out, from the sample.
    std::vector<std::string> notes = r.notes, fromsample;
    for (const card& k : cards) {
        if (a.cards.empty()) continue;
        const char* c = k.image + 4;  // its name under gfx/
        std::vector<uint8_t> bytes;
        bool found = false;
        std::string note;
        if (!readcard(a.cards, c, bytes, found, note, why)) return failed(why);
        if (!note.empty()) notes.push_back(note);
        if (found) r.images[c] = std::move(bytes);
        else notes.push_back(std::string("no ") + c + " in " + a.cards + ": the sample's is used");
    }
    for (const fixedtexture& f : fixedtextures)
        if (!r.images.count(f.path + 4)) fromsample.push_back(f.path + 4);
    if (!fromsample.empty()) {
        std::vector<imagefile> images;
        std::string error;
        if (!makeimages(images, error, fromsample)) return failed("the sample's images could not be made: " + error);
        for (imagefile& im : images) r.images[im.name] = std::move(im.bytes);
    }

    if (a.music.empty()) {
        musicfile = samplemusic.get();
        if (musicfile.empty()) return failed("the sample's track could not be made (the MP3 encoder failed)");
    }
    const std::vector<uint8_t> meshfile = writemesh(r.mesh), animfile = writeanim(r.anim);
    const std::vector<uint8_t> profile(r.profile.begin(), r.profile.end());
    std::vector<productionfile> files = {{meshfileshown, &meshfile}, {animfileshown, &animfile}, {musicfileshown, &musicfile}};
    if (!profile.empty()) files.push_back({profilefileshown, &profile});
    for (const auto& im : r.images) files.push_back({"gfx/" + im.first, &im.second});
    std::vector<std::string> made;
    if (!makefolders(a.outdir, made, why)) return failed(why);
    if (!writeall(a.outdir, files, why)) {
        takefolders(made);
        return failed(why);
    }

    summary(a, r, notes, fromsample);
    return 0;
}
