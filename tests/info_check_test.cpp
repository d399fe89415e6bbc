// mirewort-info --check on a whole production folder: one sound production, then one fault at a time.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

// Runs mirewort-info with args in dir; the tests read standard error, not the summary.
ran info(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), bin("mirewort-info"));
    return run(args, {dir});
}

// 12 s at 320 kbps, 40000 bytes a second: the last credit (position 447000) at about 11.2 s.
std::vector<uint8_t> track(double seconds) {
    const int rate = 44100;
    return encodemp3(tonepcm(2, rate, int(seconds * rate), 220.0, 6000), 2, rate, 320);
}

wmesh mesh(const std::string& name = "bod", const std::string& image = "C:\\maps\\skin.tga") {
    wmesh m;
    m.materials.resize(1);
    m.materials[0].image = image;
    m.objects = {flattriangle(name)};
    return m;
}

wanim animation(int16_t last = 180, const std::string& track = "bod") {
    wanim a;
    a.lastframe = last;
    a.cams = {stillcam({0, -60, 0}, {0, 0, 0}, 0.8f)};
    wtrack t;
    t.name = track;
    t.keys = {movekey(0, {0, 0, 0})};
    a.tracks = {t};
    return a;
}

const char* fixed[12] = {"sunset", "daisy", "eyes", "floor", "wing", "plova", "n", "c", "w", "f", "evrgreen", "skin"};

// Everything the presentation loads, all of it sound.
files sound() {
    static const std::vector<uint8_t> mp3 = track(12);
    files f;
    f["data/1.plm"] = writemesh(mesh());
    f["data/1a.plm"] = writeanim(animation());
    f["data/track.mp3"] = mp3;
    for (const char* name : fixed) f[std::string("gfx/") + name + ".tga"] = writetga(2, 2, 24, std::vector<uint8_t>(12, 90));
    return f;
}

TEST(InfoCheck, ASoundProductionPassesInItsFolderOrNamed) {
    showdir dir(sound());
    ran here = info(dir.path, {"--check"});
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(here.err, "");
    ran named = info("/", {"--check", dir.path});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "");
}

TEST(InfoCheck, EachFaultIsNamedAndFailsTheCheck) {
    struct row {
        const char* what;
        void (*change)(files&);
        std::string says;
    };
    const row rows[] = {
        {"a missing fixed image", [](files& f) { f.erase("gfx/n.tga"); },
         "warning: gfx\\n.tga cannot be opened (loadimage 13: No such file or directory)"},
        {"a fixed image of 3 x 3", [](files& f) { f["gfx/wing.tga"] = writetga(3, 3, 24, std::vector<uint8_t>(27, 1)); },
         "warning: gfx\\wing.tga has a side that is not a power of two from 2 to 512 (loadimage 15)"},
        {"a fixed image of 16 bits", [](files& f) { f["gfx/eyes.tga"] = writetga(2, 2, 16, std::vector<uint8_t>(8, 1)); },
         "warning: gfx\\eyes.tga is not 24 or 32 bits a pixel (loadimage 16)"},
        {"a fixed image cut short", [](files& f) { f["gfx/floor.tga"].resize(20); },
         "warning: gfx\\floor.tga ends inside its pixels (loadimage 17)"},
        {"a missing material image",
         [](files& f) { f["data/1.plm"] = writemesh(mesh("bod", "C:\\maps\\gone.tga")); },
         "warning: material 0: its image did not load into the pool"},
        {"an object the texture table does not name",
         [](files& f) {
             f["data/1.plm"] = writemesh(mesh("blob"));
             f["data/1a.plm"] = writeanim(animation(180, "blob"));
         },
         "warning: object 'blob' has no row in the object texture table"},
        {"an object without keys",
         [](files& f) {
             wmesh m = mesh();
             m.objects.push_back(flattriangle("flynose"));
             f["data/1.plm"] = writemesh(m);
         },
         "warning: object 'flynose' has no keys"},
        {"no track", [](files& f) { f.erase("data/track.mp3"); }, "warning: data\\track.mp3: File not found"},
        {"a track that is not MP3", [](files& f) { f["data/track.mp3"] = std::vector<uint8_t>(5000, 'x'); },
         "warning: data\\track.mp3: Unknown file format"},
        {"a show that ends before the last credit", [](files& f) { f["data/1a.plm"] = writeanim(animation(150)); },
         "warning: gfx\\f.tga starts at stream position 447000, at 11."},
        {"a track too short for the credits", [](files& f) { f["data/track.mp3"] = track(9); },
         "warning: gfx\\c.tga starts at stream position 377000, past the end of the track"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        files f = sound();
        r.change(f);
        showdir dir(f);
        ran o = info(dir.path, {"--check"});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(r.says), std::string::npos) << "missing: " << r.says << "\n" << o.err;
    }
}

}  // namespace
