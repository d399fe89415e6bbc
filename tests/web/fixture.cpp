// webfixture DIR: writes the productions the browser tests play into DIR, and prints on standard output,
// as JSON, what the desktop's sound layer says about the short one's soundtrack: where each credit must start.
//   DIR/short     a four-second show whose soundtrack starts after a large ID3v2 tag, so that the stream
//                 position crosses every credit's threshold within three seconds
//   DIR/nomusic   no data/track.mp3
//   DIR/badmesh   a mesh file cut short
//   DIR/noanim    no data/1a.plm
//   DIR/mixedcase the short show's mesh naming its image "Skin.TGA", the server having gfx/skin.tga
//   DIR/nofloor   the short show without gfx/floor.tga, an image it goes on without
//   DIR/named     the short show whose mesh names three more images, none of the page's fixed names,
//                 one of them in a sub-material
//   DIR/profiled  a production with a drawing profile (tests/profileshow.h) and the cards
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "tests/profileshow.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

const int16_t lastframe = 60;

std::vector<uint8_t> image(int size, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    std::vector<uint8_t> px;
    for (int i = 0; i < size * size; i++) px.insert(px.end(), {b, g, r, a});
    return writetga(size, size, 32, px);
}

// An ID3v2.3 tag of `size` bytes in all, holding nothing but padding.
std::vector<uint8_t> id3tag(uint32_t size) {
    const uint32_t body = size - 10;
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift : {21, 14, 7, 0}) tag.push_back(uint8_t((body >> shift) & 0x7f));
    tag.resize(size, 0);
    return tag;
}

bool writeshow(const std::string& dir, bool mesh, bool cutmesh, bool anim, bool music, std::vector<uint8_t>* mp3,
               const char* imagename = "skin.tga", bool floor = true, bool named = false) {
    wmesh m;
    m.materials.resize(1);
    m.materials[0].image = imagename;
    if (named) {
        m.materials.resize(3);
        m.materials[1].image = "C:\\maps\\bark.tga";
        m.materials[2].subs.resize(2);
        m.materials[2].subs[0].image = "moss.tga";
        m.materials[2].subs[1].image = "sap.tga";
    }
    m.objects = {flattriangle("leaf", 0)};
    wanim a;
    a.lastframe = lastframe;
    a.cams = {stillcam({0, -60, 0}, {0, 0, 0}, 0.8f)};
    wtrack leaf;
    leaf.name = "leaf";
    leaf.keys = {movekey(0, {0, 0, 0}), movekey(lastframe, {10, 0, 0})};
    a.tracks = {leaf};

    std::vector<uint8_t> meshbytes = writemesh(m);
    if (cutmesh) meshbytes.resize(meshbytes.size() / 2);
    bool ok = true;
    if (mesh) ok &= writefile(dir + "/data/1.plm", meshbytes);
    if (anim) ok &= writefile(dir + "/data/1a.plm", writeanim(a));
    if (music) {
        std::vector<uint8_t> bytes = id3tag(336000);
        const std::vector<uint8_t> audio = encodemp3(tonepcm(2, 44100, 44100 * 5), 2, 44100, 320);
        if (audio.empty()) return false;
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        ok &= writefile(dir + "/data/track.mp3", bytes);
        if (mp3) *mp3 = bytes;
    }
    // Every fixed image is there, so that the page asks the server for nothing it lacks.
    const char* scenery[7] = {"sunset", "daisy", "eyes", "floor", "wing", "evrgreen", "skin"};
    for (const char* name : scenery)
        if (floor || std::string(name) != "floor") ok &= writefile(dir + "/gfx/" + name + ".tga", image(8, 40, 160, 60, 255));
    ok &= writefile(dir + "/gfx/plova.tga", image(16, 200, 200, 200, 255));
    if (named)
        for (const char* name : {"bark", "moss", "sap"}) ok &= writefile(dir + "/gfx/" + name + ".tga", image(8, 90, 60, 30, 255));
    const char* credits[4] = {"n", "c", "w", "f"};
    for (int i = 0; i < 4; i++)
        ok &= writefile(dir + "/gfx/" + credits[i] + ".tga", image(16, uint8_t(60 * i), 255, uint8_t(255 - 60 * i), 255));
    return ok;
}

bool writeprofiled(const std::string& dir) {
    bool ok = true;
    for (const auto& [name, bytes] : profileshow::production()) ok &= writefile(dir + "/" + name, bytes);
    ok &= writefile(dir + "/gfx/plova.tga", image(16, 200, 200, 200, 255));
    const char* credits[4] = {"n", "c", "w", "f"};
    for (int i = 0; i < 4; i++) ok &= writefile(dir + "/gfx/" + credits[i] + ".tga", image(16, 90, uint8_t(60 * i), 200, 128));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: webfixture DIR\n");
        return 64;
    }
    const std::string dir = argv[1];
    std::vector<uint8_t> mp3;
    if (!writeshow(dir + "/short", true, false, true, true, &mp3) || !writeshow(dir + "/nomusic", true, false, true, false, nullptr) ||
        !writeshow(dir + "/badmesh", true, true, true, true, nullptr) || !writeshow(dir + "/noanim", true, false, false, true, nullptr) ||
        !writeshow(dir + "/mixedcase", true, false, true, true, nullptr, "Skin.TGA") ||
        !writeshow(dir + "/nofloor", true, false, true, true, nullptr, "skin.tga", false) ||
        !writeshow(dir + "/named", true, false, true, true, nullptr, "skin.tga", true, true) || !writeprofiled(dir + "/profiled")) {
        std::fprintf(stderr, "webfixture: cannot write the productions into %s\n", dir.c_str());
        return 1;
    }
    decodedmusic t;
    if (decodemusic({}, (dir + "/short/data/track.mp3").c_str(), 44100, t) != 0) {
        std::fprintf(stderr, "webfixture: the desktop's decoder refuses the short track\n");
        return 1;
    }
    // A credit is drawn from the first pass whose stream position reaches its threshold: from the play
    // time at which the first frame at or past the threshold starts being heard.
    const int32_t thresholds[4] = {342500, 377000, 412000, 447000};
    std::printf("{\"lastframe\": %d, \"frames\": %llu, \"credits\": [", lastframe, (unsigned long long)t.frames);
    for (int i = 0; i < 4; i++) {
        uint64_t start = t.frames;
        for (const framemark& m : t.marks)
            if (m.offset >= thresholds[i]) {
                start = m.start;
                break;
            }
        std::printf("%s{\"texture\": %d, \"position\": %d, \"ms\": %d}", i ? ", " : "", 190 + i, thresholds[i],
                    heardtime(start, 44100));
    }
    // The longest MPEG frame of the soundtrack, in ms: the step in which the position moves.
    std::printf("], \"mpegframems\": %d}\n", int((1152 * 1000 + 44099) / 44100));
    return 0;
}
