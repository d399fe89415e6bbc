// The presentation's failure paths that the end-to-end runs of app_test leave out: each way the sound
// layer and each loader can refuse its file. Every one ends with status 1, the loader's own report, one
// message box line and nothing else. Run from the sanitizer build, the program checks its leaks at exit
// (LeakSanitizer's exit status and report would show here).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fuzz/fixtures.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/tinyshow.h"

namespace {

using bytes = std::vector<uint8_t>;

// Runs mirewort in dir, with its leak check on in a sanitizer build and without the trace.
ran runin(const std::string& dir) {
    return run({bin("mirewort")}, {dir, {"ASAN_OPTIONS=detect_leaks=1", "MIREWORT_TRACE"}, 120});
}

// The tiny production with the fixed images a run binds: it plays to frame 3 with nothing to report.
files production() {
    files f = tinyshow::production();
    f["gfx/plova.tga"] = writetga(8, 8, 32, fixture::pixels(8, 8, 4));
    return f;
}

// A mesh whose first object's vertex list ends inside the file.
bytes cutmesh() {
    bytes b = writemesh(tinyshow::mesh());
    // Header 14, count 2, material 3 + 1 + 2, three counts 6, index 2, "box" 4, corners 96, V 2: the list
    // starts at 132; the cut falls inside its second vertex.
    b.resize(14 + 2 + 6 + 6 + 2 + 4 + 96 + 2 + 12 + 5);
    return b;
}

wmaterial nested(int depth) {
    wmaterial m;
    if (depth > 0) m.subs = {nested(depth - 1)};
    return m;
}

const char* meshbox = "MESH error: couldn't load!";
const char* animbox = "ANIM error: couldn't load!";

TEST(FailurePaths, EachRefusalEndsWithItsReportOneBoxAndStatusOne) {
    struct row {
        const char* what;
        std::function<void(files&)> change;
        std::vector<std::string> err;  // every line of standard error, each by its start; the box last, whole
    };
    const row rows[] = {
        // The sound layer: the soundtrack opens as no MP3 at all.
        {"an empty track", [](files& f) { f["data/track.mp3"].clear(); }, {"Unknown file format"}},
        {"a track cut inside its first frame", [](files& f) { f["data/track.mp3"].resize(100); },
         {"Unknown file format"}},
        {"a track that is a folder", [](files& f) { f.erase("data/track.mp3"); f["data/track.mp3/x"] = {}; },
         {"data/track.mp3: not a regular file", "Error loading file"}},
        // The mesh reader.
        {"a mesh that is an animation file", [](files& f) { f["data/1.plm"] = f["data/1a.plm"]; },
         {"This is not a valid mesh file", meshbox}},
        {"an empty mesh file", [](files& f) { f["data/1.plm"].clear(); },
         {"data/1.plm: file ends inside the header (byte 0)", meshbox}},
        {"a mesh cut inside a vertex list", [](files& f) { f["data/1.plm"] = cutmesh(); },
         {"data/1.plm: file ends inside the vertex list of object 'box' (byte 132)", meshbox}},
        {"a negative vertex count",
         [](files& f) {
             bytes& b = f["data/1.plm"];
             b[14 + 2 + 6 + 6 + 2 + 4 + 96] = 0xff;
             b[14 + 2 + 6 + 6 + 2 + 4 + 96 + 1] = 0xff;
         },
         {"vertlist: Cannot allocate memory", meshbox}},
        {"a material index past the list",
         [](files& f) {
             wmesh m = tinyshow::mesh();
             m.objects[0].material = 5;
             f["data/1.plm"] = writemesh(m);
         },
         {"data/1.plm: object 'box' face 0 has material index 5, but the file has 1 materials (byte 28)", meshbox}},
        {"an object name of 256 bytes",
         [](files& f) {
             wmesh m = tinyshow::mesh();
             m.objects[0].name = std::string(256, 'n');
             f["data/1.plm"] = writemesh(m);
         },
         {"data/1.plm: the name of object 0 is longer than 255 bytes (byte 30)", meshbox}},
        {"an image name of 1024 bytes",
         [](files& f) {
             wmesh m = tinyshow::mesh();
             m.materials[0].image = std::string(1024, 'i');
             f["data/1.plm"] = writemesh(m);
         },
         {"data/1.plm: the image name of material 0 is longer than 1023 bytes (byte 19)", meshbox}},
        {"sub-materials nested 300 deep",
         [](files& f) {
             wmesh m = tinyshow::mesh();
             m.materials[0] = nested(300);
             f["data/1.plm"] = writemesh(m);
         },
         {"data/1.plm: material 0", meshbox}},
        // The animation reader, against the mesh's one object.
        {"an animation that is a mesh file", [](files& f) { f["data/1a.plm"] = f["data/1.plm"]; },
         {"This is not a valid anim file", animbox}},
        {"a track for no object",
         [](files& f) {
             wanim a = tinyshow::anim();
             a.tracks[0].name = "Box";
             f["data/1a.plm"] = writeanim(a);
         },
         {"Corrupted file", animbox}},
        {"a track name of 12 characters",
         [](files& f) {
             wanim a = tinyshow::anim();
             a.tracks[0].name = "boxboxboxbox";
             f["data/1a.plm"] = writeanim(a);
         },
         {"data/1a.plm: track name 'boxboxboxbox' is longer than 11 characters (byte 64)", animbox}},
        {"a negative camera count",
         [](files& f) {
             bytes& b = f["data/1a.plm"];
             b[20] = 0xfe;
             b[21] = 0xff;
         },
         {"nomem @ cam list init: Cannot allocate memory", animbox}},
        {"a negative light count",
         [](files& f) {
             bytes& b = f["data/1a.plm"];
             b[22] = 0xff;
             b[23] = 0xff;
         },
         {"nomem @ light list init: Cannot allocate memory", animbox}},
        {"a negative target key count",
         [](files& f) {
             wanim a = tinyshow::anim();
             f["data/1a.plm"] = writeanim(a);
             bytes& b = f["data/1a.plm"];
             // Header 24; F 2 + 4; P 2 + 14; then T.
             b[24 + 6 + 16] = 0x00;
             b[24 + 6 + 16 + 1] = 0x80;
         },
         {"camera animlist 2: Cannot allocate memory", animbox}},
        {"a mesh without objects gives no track table",
         [](files& f) {
             wmesh m = tinyshow::mesh();
             m.objects.clear();
             f["data/1.plm"] = writemesh(m);
         },
         {"animation not initialized", animbox}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        files f = production();
        r.change(f);
        showdir dir(f);
        ran o = runin(dir.path);
        const std::vector<std::string> err = lines(o.err);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        ASSERT_EQ(err.size(), r.err.size()) << testing::PrintToString(err);
        for (size_t i = 0; i + 1 < r.err.size(); i++)
            EXPECT_EQ(err[i].compare(0, r.err[i].size(), r.err[i]), 0) << err[i];
        EXPECT_EQ(err.back(), r.err.back());
        // A system text only where the system failed: a refusal of content has none.
        EXPECT_EQ(o.err.find(": Success"), std::string::npos) << o.err;
    }
}

// Refused images stop nothing: the run plays to its end, and what the pool took and gave back for each
// refused image leaves nothing behind at exit.
TEST(FailurePaths, RefusedImagesLeaveNothingBehind) {
    files f = production();
    wmesh m = tinyshow::mesh();
    m.materials[0].image = "leaf.tga";
    m.materials.push_back(wmaterial());
    m.materials[1].image = "grey.tga";
    m.objects.push_back(fixture::triangle("leaf", 1, false));
    f["data/1.plm"] = writemesh(m);
    f["gfx/leaf.tga"] = {};                                                // no header at all
    f["gfx/grey.tga"] = writetga(4, 4, 8, fixture::pixels(4, 4, 1), 3);   // no upload format
    f["gfx/sunset.tga"] = writetga(8, 4, 24, fixture::pixels(8, 2, 3));   // rows missing
    f["gfx/plova.tga"] = writetga(640, 480, 32, {});                      // not a power of two
    f["gfx/daisy.tga"] = writetga(8, 8, 24, fixture::pixels(8, 8, 3), 10);  // run-length encoded
    showdir dir(f);
    ran o = runin(dir.path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              " (!)-- Texture 'gfx\\leaf.tga' not found.\n"
              " (!)-- Texture 'gfx\\grey.tga' not found.\n");
    EXPECT_EQ(lines(o.err), (std::vector<std::string>{"gfx/leaf.tga: 0-bit images are not supported (24 or 32)",
                                                      "gfx/grey.tga: 8-bit images are not supported (24 or 32)"}));
}

}  // namespace
