// mirewort-info --check on a whole production folder: one sound production, then one fault at a time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/profileshow.h"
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
std::vector<uint8_t> music(double seconds) {
    const int rate = 44100;
    // At 40000 bytes a second the length decides which cards are reached: 12 s gives about 480000
    // bytes, past position 447000; 9 s gives about 360000, past the title's end at 342000 but
    // short of 377000; 1 s gives about 40000, before the first card.
    return encodemp3(tonepcm(2, rate, int(seconds * rate), 220.0, 6000), 2, rate, 320);
}

// The object's name must equal the track name in animation(), or the animation does not load. The
// folder in the image path is not kept: the show takes the file's name in gfx, so skin.tga is
// found among the fixed images.
wmesh mesh(const std::string& name = "bod", const std::string& image = "C:\\maps\\skin.tga") {
    wmesh m;
    m.materials.resize(1);
    m.materials[0].image = image;
    m.objects = {flattriangle(name)};
    return m;
}

// Frames run at 15 a second, so the default of 180 makes a show of 12 s, as long as music(12), and
// 150 ends it at 10 s. The track's single key at frame 0 is enough for its object to count as
// having keys.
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
    // Encoded once and copied into each production, since sound() is called again for row after
    // row of the tests below.
    static const std::vector<uint8_t> mp3 = music(12);
    files f;
    f["data/1.plm"] = writemesh(mesh());
    f["data/1a.plm"] = writeanim(animation());
    f["data/track.mp3"] = mp3;
    for (const char* name : fixed) f[std::string("gfx/") + name + ".tga"] = writetga(2, 2, 24, std::vector<uint8_t>(12, 90));
    return f;
}

TEST(InfoCheck, ASoundProductionPassesWithTheVerdictAlone) {
    showdir dir(sound());
    // In its folder, named, or by its mesh and animation: the same check, the verdict alone on stdout.
    struct {
        std::string where;
        std::vector<std::string> args;
        // The verdict names the production as the user did, so .. stays .., and gives the full
        // path of the folder when the program was run there without one or with relative file
        // names.
        std::string verdict;
    } ways[] = {
        {dir.path, {"--check"}, dir.path},
        {"/", {"--check", dir.path}, dir.path},
        {dir.path + "/gfx", {"--check", ".."}, ".."},
        {dir.path, {"--check", "data/1.plm", "data/1a.plm"}, dir.path},
        {"/", {"--check", dir.path + "/data/1.plm", dir.path + "/data/1a.plm"}, dir.path},
    };
    for (auto& w : ways) {
        SCOPED_TRACE(w.args.back());
        ran r = info(w.where, w.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, w.verdict + ": no problems found\n");
    }
    // --verbose puts the summary before the verdict.
    ran v = info(dir.path, {"--check", "--verbose"});
    EXPECT_EQ(v.out.rfind("mesh data\\1.plm: status 0\n", 0), 0u) << v.out;
    EXPECT_EQ(lines(v.out).back(), dir.path + ": no problems found");
}

TEST(InfoCheck, OneRuleForThePathGiven) {
    showdir dir(sound());
    showdir empty({});
    struct {
        std::string where;
        std::vector<std::string> args;
        // A single file is refused with status 64; a folder that does not exist or has no data
        // folder in it gives 1.
        int status;
        std::string says;
    } cases[] = {
        {empty.path, {"--check"}, 1,
         "mirewort-info: " + empty.path +
             ": no production here (no data/ folder); run --check in a production folder (data/, gfx/) or give its path\n"},
        {dir.path + "/data", {"--check", "."}, 1,
         "mirewort-info: .: no production here (no data/ folder); run --check in a production folder (data/, gfx/) or "
         "give its path\n"},
        {"/", {"--check", "/nonexistent"}, 1,
         "mirewort-info: /nonexistent: No such file or directory; give the path of a production folder (data/, gfx/)\n"},
        {dir.path, {"--check", "data/1.plm"}, 64,
         "mirewort-info: --check data/1.plm: not a folder; give a production folder (--check DIR) or a mesh and its "
         "animation (--check MESH ANIM)\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ran r = info(c.where, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.says);
        EXPECT_EQ(r.out, "");
    }
    // The rule is the one --help gives.
    ran help = info("/", {"--help"});
    EXPECT_NE(help.out.find("a single file is refused: give a folder, or the mesh and its animation"), std::string::npos);
}

TEST(InfoCheck, EachFaultIsNamedAndFailsTheCheck) {
    struct row {
        const char* what;
        void (*change)(files&);
        std::string says;
    };
    // Each row changes one thing in an otherwise sound production. Cutting floor.tga to 20 bytes
    // leaves its 18-byte header and 2 of its 12 pixel bytes. A mesh or animation that does not
    // load is told under the program's name with its load status, not as a "problem: " line.
    const row rows[] = {
        {"a missing fixed image", [](files& f) { f.erase("gfx/n.tga"); },
         "problem: gfx/n.tga cannot be opened (loadimage 13: No such file or directory)"},
        {"a fixed image of 3 x 3", [](files& f) { f["gfx/wing.tga"] = writetga(3, 3, 24, std::vector<uint8_t>(27, 1)); },
         "problem: gfx/wing.tga has a side that is not a power of two from 2 to 512 (loadimage 15)"},
        {"a fixed image of 16 bits", [](files& f) { f["gfx/eyes.tga"] = writetga(2, 2, 16, std::vector<uint8_t>(8, 1)); },
         "problem: gfx/eyes.tga is not 24 or 32 bits a pixel (loadimage 16)"},
        {"a fixed image cut short", [](files& f) { f["gfx/floor.tga"].resize(20); },
         "problem: gfx/floor.tga ends inside its pixels (loadimage 17)"},
        {"a missing material image",
         [](files& f) { f["data/1.plm"] = writemesh(mesh("bod", "C:\\maps\\gone.tga")); },
         "problem: material 0: its image did not load into the pool"},
        {"an object without keys",
         [](files& f) {
             wmesh m = mesh();
             m.objects.push_back(flattriangle("flynose"));
             f["data/1.plm"] = writemesh(m);
         },
         "problem: object 'flynose' has no keys"},
        {"no mesh", [](files& f) { f.erase("data/1.plm"); }, "mirewort-info: data\\1.plm: the mesh did not load (status 1)"},
        {"an animation for another mesh",
         [](files& f) { f["data/1a.plm"] = writeanim(animation(180, "nobody")); },
         "mirewort-info: data\\1a.plm: the animation did not load (status 2)"},
        {"no track", [](files& f) { f.erase("data/track.mp3"); }, "problem: data/track.mp3: File not found"},
        {"a track that is not MP3", [](files& f) { f["data/track.mp3"] = std::vector<uint8_t>(5000, 'x'); },
         "problem: data/track.mp3: Unknown file format"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        files f = sound();
        r.change(f);
        showdir dir(f);
        ran o = info(dir.path, {"--check"});
        EXPECT_NE(o.status, 0);
        EXPECT_NE(o.err.find(r.says), std::string::npos) << "missing: " << r.says << "\n" << o.err;
        // Standard output holds one line, the verdict. The number of problems is left open, since
        // one fault may lead to several findings, so only the parts around the number are matched.
        EXPECT_EQ(lines(o.out).size(), 1u) << o.out;
        EXPECT_NE(o.out.find(dir.path + ": "), std::string::npos) << o.out;
        EXPECT_NE(o.out.find(" problem"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find(" found"), std::string::npos) << o.out;
        // The mesh and the animation lead to the same checks, from anywhere.
        ran pair = info("/", {"--check", dir.path + "/data/1.plm", dir.path + "/data/1a.plm"});
        EXPECT_EQ(pair.status, o.status);
        // Named as they were given; a file named by the user is not looked for in a folder.
        std::string err = pair.err, folderwise;
        // Copies the folder run's messages, leaving out a line only if it holds both texts, the
        // advice to give the production's folder and "data/1.plm in ". A line with just one of
        // them is kept.
        for (const std::string& l : lines(o.err))
            if (l.find("; give the production's folder after the options") == std::string::npos || l.find("data/1.plm in ") == std::string::npos)
                folderwise += l + "\n";
        // Turns the full path into the form the folder run prints: 6 is the length of "/data/", so
        // DIR/data/1.plm becomes data\1.plm. The loop ends because the replacement no longer
        // contains the text searched for.
        for (const char* name : {"1.plm", "1a.plm"})
            for (size_t at; (at = err.find(dir.path + "/data/" + name)) != std::string::npos;)
                err.replace(at, dir.path.size() + 6 + std::strlen(name), std::string("data\\") + name);
        EXPECT_EQ(err, folderwise);
        EXPECT_EQ(pair.out, o.out);
    }
}

// What plays but is probably not meant: told, counted in the verdict, and passed.
TEST(InfoCheck, WhatTheShowPlaysIsAWarningAndPasses) {
    struct row {
        const char* what;
        void (*change)(files&);
        std::string says;
        size_t count;
    };
    // A show of 150 frames lasts 10 s, and the last credit comes at 447000 / 40000 = 11.175 s, so
    // it is one of two cards too late. With 9 s of music three of the five cards lie past the end.
    // The last row adds up: one warning for blob, two for cards, and the missing image as the
    // problem.
    const row rows[] = {
        {"an object the texture table does not name",
         [](files& f) {
             // Mesh and track are renamed together; renaming the mesh alone would keep the
             // animation from loading, which is a fault and not a warning.
             f["data/1.plm"] = writemesh(mesh("blob"));
             f["data/1a.plm"] = writeanim(animation(180, "blob"));
         },
         "warning: object 'blob' has no row in the object texture table", 1},
        {"a show that ends before the last credit", [](files& f) { f["data/1a.plm"] = writeanim(animation(150)); },
         "warning: gfx/f.tga starts at stream position 447000, at 11.", 2},
        {"a track too short for the credits", [](files& f) { f["data/track.mp3"] = music(9); },
         "warning: gfx/c.tga starts at stream position 377000, past the end of the track", 3},
        {"both, and a fault",
         [](files& f) {
             f["data/1.plm"] = writemesh(mesh("blob"));
             f["data/1a.plm"] = writeanim(animation(150, "blob"));
             f.erase("gfx/n.tga");
         },
         "problem: gfx/n.tga cannot be opened", 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        files f = sound();
        r.change(f);
        showdir dir(f);
        ran o = info(dir.path, {"--check"});
        EXPECT_NE(o.err.find(r.says), std::string::npos) << "missing: " << r.says << "\n" << o.err;
        // The prefix of the expected text tells whether the row is a fault; without one the run
        // must exit with 0 however many warnings it prints.
        const bool fault = r.says.rfind("problem: ", 0) == 0;
        EXPECT_EQ(o.status, fault ? 1 : 0) << o.err;
        size_t told = 0;
        for (const std::string& l : lines(o.err)) told += l.rfind("warning: ", 0) == 0;
        EXPECT_EQ(told, r.count) << o.err;
        const std::string counted = ", " + std::to_string(r.count) + (r.count == 1 ? " warning\n" : " warnings\n");
        EXPECT_EQ(o.out, dir.path + (fault ? ": 1 problem found" : ": no problems found") + counted);
    }
}

// A production named by its folder: --json adds what the show makes of it, the facts a tool working
// with the show reads (the Blender add-on), the card times the same the check's warnings give.
TEST(InfoCheck, JsonOfAProductionHasTheShowsFacts) {
    struct row {
        const char* what;
        double seconds;  // of soundtrack
        int16_t last;
        int heard;       // cards the soundtrack reaches
    };
    // At 12 s the soundtrack passes the last card, at 11.175 s, so all five are heard; 9 s ends
    // before the card at 377000 / 40000 = 9.425 s, which leaves two.
    const row rows[] = {{"the whole track", 12, 180, 5}, {"a track too short for the credits", 9, 150, 2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        files f = sound();
        f["data/track.mp3"] = music(r.seconds);
        f["data/1a.plm"] = writeanim(animation(r.last));
        showdir dir(f);
        ran o = info(dir.path, {"--json", "-"});
        ASSERT_EQ(o.status, 0) << o.err;
        const nlohmann::json d = nlohmann::json::parse(o.out)["show"];
        EXPECT_EQ(d["fps"], 15);
        EXPECT_EQ(d["firstframe"], 0);
        EXPECT_EQ(d["lastframe"], r.last);
        EXPECT_EQ(d["length"], r.last / 15.0);
        EXPECT_EQ(d["trackstatus"], 0);
        ASSERT_EQ(d["cards"].size(), 5u);
        EXPECT_EQ(d["cards"][0]["image"], "gfx\\plova.tga");
        // For the title the position is where it ends, while for gfx/c.tga and gfx/f.tga it is
        // where they start.
        EXPECT_EQ(d["cards"][0]["change"], "ends");
        EXPECT_EQ(d["cards"][4]["position"], 447000);
        const std::string check = info(dir.path, {"--check"}).err;
        int heard = 0;
        for (const auto& c : d["cards"]) {
            // A card past the end of the soundtrack has null for time and frame together, and is
            // not counted as heard.
            if (c["time"].is_null()) {
                EXPECT_TRUE(c["frame"].is_null());
                continue;
            }
            heard++;
            char at[64];
            std::snprintf(at, sizeof at, ", at %.3f s (frame %d)", c["time"].get<double>(), c["frame"].get<int>());
            if (c["frame"].get<int>() >= r.last) {
                EXPECT_NE(check.find(at), std::string::npos) << at << "\n" << check;
            }
        }
        EXPECT_EQ(heard, r.heard);
        // The texture table's rows as the drawing has them, the pool's images, each object's materials.
        ASSERT_EQ(d["texturetable"].size(), 25u);
        EXPECT_EQ(d["texturetable"][0], nlohmann::json::parse(R"({"name": "flyeyel", "image": "gfx\\eyes.tga", "blend": true})"));
        // The material names C:\maps\skin.tga, and the pool holds it under gfx: the folder written
        // in the mesh is dropped.
        EXPECT_EQ(d["images"], nlohmann::json::parse(R"(["gfx\\skin.tga"])"));
        EXPECT_EQ(d["objects"], nlohmann::json::parse(R"([{"name": "bod", "materials": [0]}])"));
    }
    // Named by its files, the document is the loaded data alone.
    showdir dir(sound());
    ran files = info(dir.path, {"--json", "-", "data/1.plm", "data/1a.plm"});
    EXPECT_FALSE(nlohmann::json::parse(files.out).contains("show"));
}

// --only: the keys named, each as the whole document has it, in the document's order whatever the order
// named; one the production has no value for left out as from the whole document; the check as without it.
TEST(InfoCheck, JsonOfOnlyTheKeysNamed) {
    const struct {
        const char* what;
        files production;
        const char* only;
        // The keys expected, in the order of the whole document. Asking for profile,materials,show
        // gives materials, show, profile; geomobjs named twice comes once; profile is left out for
        // sound(), which has none.
        std::vector<std::string> keys;
    } cases[] = {
        {"a profile", profileshow::production(), "profile,materials,show", {"materials", "show", "profile"}},
        {"a profile", profileshow::production(), "status,anim", {"status", "anim"}},
        {"the original kind", sound(), "show,profile", {"show"}},
        {"the original kind", sound(), "geomobjs,geomobjs", {"geomobjs"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.only);
        showdir dir(c.production);
        // Both runs include --check, so their status and messages can be compared; they need not
        // be clean, only equal. Standard output must hold the document alone, otherwise the parse
        // below would throw.
        ran whole = info(dir.path, {"--check", "--json", "-"}), some = info(dir.path, {"--check", "--json", "-", "--only", c.only});
        ASSERT_EQ(some.status, whole.status) << some.err;
        EXPECT_EQ(some.err, whole.err);
        // ordered_json keeps keys in the order they were written; plain nlohmann::json sorts them
        // by name, which would hide the order checked at the end.
        const auto all = nlohmann::ordered_json::parse(whole.out), only = nlohmann::ordered_json::parse(some.out);
        std::vector<std::string> keys;
        for (const auto& [k, v] : only.items()) {
            keys.push_back(k);
            EXPECT_EQ(v, all[k]) << k;
        }
        EXPECT_EQ(keys, c.keys);
    }
}

}  // namespace

namespace {

// A soundtrack that ends before the show does and before its first card: cut short, a problem, not warnings.
TEST(InfoCheck, ASoundtrackCutShortIsAProblem) {
    files f = sound();
    // One second is about 40000 bytes, far short of the title's end at 342000. With 9 s the
    // title's end is reached and the cards beyond the track are warnings; here the shortage is one
    // problem and must bring no warning lines.
    f["data/track.mp3"] = music(1);
    showdir dir(f);
    ran o = info(dir.path, {"--check"});
    EXPECT_EQ(o.status, 1) << o.err;
    // The text stops after the first decimal because an MP3 is made of whole frames, here 1152
    // samples or about 26 ms each, so the encoded length is seldom exactly the one asked for.
    EXPECT_NE(o.err.find("problem: data/track.mp3 ends at 1.0"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(", before the show does (12.000 s) and before its first card (the title gfx/plova.tga ends at "
                         "stream position 342000"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("warning: "), std::string::npos) << "no card warnings beside it";
    EXPECT_EQ(o.out, dir.path + ": 1 problem found\n");
}

// The summary and the document of a production tell the show's length, the soundtrack's, and each fixed
// image the show is drawn without.
TEST(InfoCheck, TheSummaryTellsTheShowTheSoundtrackAndWhatIsDrawnWithout) {
    files f = sound();
    f.erase("gfx/n.tga");
    showdir dir(f);
    ran o = info(dir.path, {});
    // Without --check a missing fixed image is told and the status stays 0; the same fault fails
    // the run under --check.
    EXPECT_EQ(o.status, 0) << o.err;
    // The animation's last frame, 180, is not drawn itself: frames 0 to 179 are 180 frames, and
    // 180 / 15 is 12 s.
    EXPECT_NE(o.out.find("\nshow: frames 0 to 179 drawn, 12.000 s\ntrack data/track.mp3: 12.0"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(" kbps, played at 44100 Hz\nfixed images: 11 of 12 load\n"
                         "  gfx/n.tga cannot be opened (loadimage 13: No such file or directory): drawn without it\n"),
              std::string::npos)
        << o.out;
    ran j = info(dir.path, {"--json", "-"});
    ASSERT_EQ(j.status, 0) << j.err;
    const nlohmann::json d = nlohmann::json::parse(j.out)["show"];
    EXPECT_EQ(d["length"], 12.0);
    EXPECT_GT(d["tracklength"].get<double>(), 11.9);
    EXPECT_EQ(d["trackrate"], 44100);
    EXPECT_GT(d["trackkbps"].get<int>(), 0);
    ASSERT_EQ(d["imagefaults"].size(), 1u);
    EXPECT_EQ(d["imagefaults"][0], "gfx/n.tga cannot be opened (loadimage 13: No such file or directory)");
}

}  // namespace
