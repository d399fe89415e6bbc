// mirewort-info run as a program, on productions written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tools/writer/writer.h"

namespace {

// Runs mirewort-info in the test's folder with the words of args.
ran info(const scratchdir& dir, const std::string& args) {
    // The words are split at blanks and go to the program without a shell, so quotes have no
    // effect and no argument can hold a blank or be empty: "--json - data/1.plm" makes three
    // arguments after the program's path.
    std::vector<std::string> argv{bin("mirewort-info")};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    runopts o;
    // The relative paths in args are taken from this folder, and the messages the tests compare
    // word for word repeat them as given.
    o.dir = dir.path;
    return run(argv, o);
}

// A shell line run in the test's folder.
ran shell(const scratchdir& dir, const std::string& line) {
    // For the tests that need a redirection, trap or ulimit, which info() cannot express because
    // it starts the program directly.
    runopts o;
    o.dir = dir.path;
    return run({"/bin/sh", "-c", line}, o);
}

// One material with two sub-materials and an image; one triangle using sub-material 1.
wmesh triangle() {
    wmesh m;
    // Must agree with the single camera of moving(): a count of 2 makes --check report a missing
    // record for cam 1.
    m.camcount = 1;
    m.materials.resize(1);
    m.materials[0].red = 1, m.materials[0].green = 2, m.materials[0].blue = 3;
    // Of this path just the file name counts: the loader looks for gfx\leaf.tga, which is why
    // stage() writes gfx/leaf.tga.
    m.materials[0].image = "C:\\maps\\leaf.tga";
    m.materials[0].subs.resize(2);
    wobject o;
    o.name = "b\"o\\d";
    // 0.1f and 1e30f have no exact binary form, so the document shows them with nine significant
    // digits, 0.100000001 and 1.00000002e+30, enough to get the same float back.
    o.corners[7] = vset(0.1f, -2.5f, 1e30f);
    o.verts = {vset(0, 0, 0), vset(1, 0, 0), vset(0, 1, 0)};
    o.edges = {1, 2, 3};
    wface f;
    // In the document this gives the face "material": [0, 1], and of the three material entries
    // just this sub-material has "mapped": 1.
    f.sub = 1;
    // The one normal that differs from the others, so the document shows where it went: to vertex
    // 2, the first entry of the loaded face's vertidx [2, 1, 0].
    f.vnormal[0] = vset(0, 1, 0);
    o.faces = {f};
    // The second coordinate comes out of the loader as 1 - v: 0.25 is expected as 0.75, and the 0
    // and 1 of the other two points change places.
    o.tverts = {{0, 0}, {1, 0.25f}, {0, 1}};
    m.objects = {o};
    return m;
}

// The mesh and the image its material names.
void stage(const scratchdir& dir, const wmesh& m) {
    // gtest's ASSERT macros need a function returning void, and a failed one leaves just this
    // helper: the test is marked failed, but its body goes on.
    ASSERT_TRUE(writefile(dir.at("data/1.plm"), writemesh(m)));
    // 2 x 2 pixels of 24 bits take 12 bytes.
    ASSERT_TRUE(writefile(dir.at("gfx/leaf.tga"), writetga(2, 2, 24, std::vector<uint8_t>(12, 9))));
}

// An animation that fits triangle(): one camera, and one track under the object's name. The last
// frame is exclusive, so 2 to 30 draws frames 2 to 29. With keys at 0 and 10, a pose at frame 4
// uses key 0 and one at frame 12 uses key 1.
wanim moving() {
    wanim a;
    a.firstframe = 2;
    a.lastframe = 30;
    a.spare = 7;
    a.cams = {stillcam(vset(0, -10, 0), vset(0, 0, 0), 0.5f)};
    wtrack t;
    // The loader finds the object by this name. A track whose name no object has makes the
    // animation fail with status 2.
    t.name = "b\"o\\d";
    t.keys = {movekey(0, vset(0, 0, 0)), movekey(10, vset(1, 2, 3))};
    a.tracks = {t};
    return a;
}

TEST(Info, JsonDocumentOfAMesh) {
    scratchdir dir;
    stage(dir, triangle());
    ran r = info(dir, "--json out.json data/1.plm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("object 'b\"o\\d': 3 verts, 3 edges, 1 faces, 3 tverts, mapped"), std::string::npos) << r.out;
    // Compared byte for byte, so a change in field order, spacing or number format fails here and
    // has to be made in this text too.
    EXPECT_EQ(slurp(dir.at("out.json")),
              "{\"status\": 0, \"camcount\": 1, \"lightcount\": 0,\n"
              " \"materials\": [{\"red\": 1, \"green\": 2, \"blue\": 3, \"hastexture\": 1, \"mapped\": 0, "
              "\"texture\": 0, \"sublist\": [{\"red\": 200, \"green\": 200, \"blue\": 200, \"hastexture\": 0, "
              "\"mapped\": 0, \"texture\": null, \"sublist\": []}, {\"red\": 200, \"green\": 200, \"blue\": 200, "
              "\"hastexture\": 0, \"mapped\": 1, \"texture\": null, \"sublist\": []}]}],\n"
              " \"geomobjs\": [\n"
              "  {\"name\": \"b\\\"o\\\\d\",\n"
              "   \"corners\": [[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], "
              "[0.100000001, -2.5, 1.00000002e+30]],\n"
              "   \"verts\": [{\"pos\": [0, 0, 0], \"normal\": [0, 0, 1]}, {\"pos\": [1, 0, 0], \"normal\": [0, 0, 1]}, "
              "{\"pos\": [0, 1, 0], \"normal\": [0, 1, 0]}],\n"
              "   \"edges\": [1, 2, 3],\n"
              "   \"tverts\": [[0, 1], [1, 0.75], [0, 0]],\n"
              "   \"faces\": [{\"vertidx\": [2, 1, 0], \"edges\": [0, 1, 2], \"tverts\": [2, 1, 0], "
              "\"normal\": [0, 0, 1], \"material\": [0, 1]}]}]}\n");
}

TEST(Info, NonFiniteNumbersAreNull) {
    scratchdir dir;
    wmesh m = triangle();
    // JSON has no way to write an infinity or a NaN, so each must become null for the document to
    // stay parseable.
    m.objects[0].verts[1] = vset(INFINITY, NAN, -INFINITY);
    stage(dir, m);
    ran r = info(dir, "--json - data/1.plm");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("{\"pos\": [null, null, null]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("mesh data/1.plm"), std::string::npos);  // no summary mixed into the document
}

TEST(Info, JsonOnStandardOutputIsTheDocumentAlone) {
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("data/1.plm"), writemesh(triangle())));  // its image is missing
    // The loader's warning, with one backslash once the C++ escapes are read. It goes to standard
    // output, except when the document is written there: then it moves to standard error.
    const char* line = " (!)-- Texture 'gfx\\leaf.tga' not found.\n";
    ran piped = info(dir, "--json - data/1.plm");
    // A missing image is a warning and leaves the status at 0.
    EXPECT_EQ(piped.status, 0);
    // rfind with position 0 matches at the very start or not at all, so anything printed ahead of
    // the document fails this.
    EXPECT_EQ(piped.out.rfind("{\"status\": 0,", 0), 0u) << piped.out;
    EXPECT_NE(piped.err.find(line), std::string::npos) << piped.err;
    // Written to a file, the warning stays on standard output before the summary.
    ran filed = info(dir, "--json out.json data/1.plm");
    EXPECT_EQ(filed.out.rfind(line, 0), 0u) << filed.out;
    // An exact comparison: loadtga's own line is on standard error either way, and the texture
    // warning must not be repeated there.
    EXPECT_EQ(filed.err, "loadtga: No such file or directory\n");
}

TEST(Info, OutputThatCannotBeWrittenIsAFailure) {
    scratchdir dir;
    stage(dir, triangle());
    // The summary, the document on standard output and the document in a named file. Each write to
    // /dev/full fails with ENOSPC, an error that buffered output may not meet until it is flushed,
    // so the program has to look for it at the end too.
    for (const char* args : {"data/1.plm", "--json - data/1.plm", "--json /dev/full data/1.plm"}) {
        SCOPED_TRACE(args);
        ran r = shell(dir, bin("mirewort-info") + " " + args + " >/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
}

TEST(Info, ExitStatusIsTheLoadersAndAFailedLoadKeepsWhatWasRead) {
    scratchdir dir;
    {
        wmesh m = triangle();
        m.objects.push_back(m.objects[0]);
        m.objects[1].name = "second";
        // The object has vertices 0 to 2, so 3 is the first index out of range. The first object
        // stays good, to show that it survives the failure of the second.
        m.objects[1].faces[0].v[1] = 3;
        stage(dir, m);
        ran r = info(dir, "--json - data/1.plm");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("object 'second' face 0 has vertex index 3"), std::string::npos) << r.err;
        // The document is written even though the load failed, and its status is the same as the
        // exit status.
        EXPECT_EQ(r.out.rfind("{\"status\": 1,", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\"name\": \"b\\\"o\\\\d\""), std::string::npos);
        EXPECT_NE(r.out.find("\"name\": \"second\""), std::string::npos);
        EXPECT_NE(r.out.find("\"material\": null"), std::string::npos);  // the face it stopped at
    }
    {
        std::vector<uint8_t> bytes = writemesh(triangle());
        // Offset 14 follows from the layout writemesh() gives the file's start, so it has to move
        // if that layout changes. This failure exits with 2, where a bad index exits with 1.
        bytes[14] = 0xff, bytes[15] = 0xff;  // a material count of -1
        ASSERT_TRUE(writefile(dir.at("data/1.plm"), bytes));
        ran r = info(dir, "data/1.plm");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("Not enough memory: ", 0), 0u) << r.err;
    }
}

TEST(Info, EveryFailureNamesItsFile) {
    scratchdir dir;
    stage(dir, triangle());
    ASSERT_TRUE(writefile(dir.at("data/1a.plm"), writeanim(moving())));
    ASSERT_TRUE(writefile(dir.at("data/bad.plm"), {'n', 'o'}));
    // Each text is the whole last line of standard error, so the wording in the program and here
    // must change together.
    struct {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"missing.plm", 1, "mirewort-info: missing.plm: the mesh did not load (status 1)\n"},
        {"data/1.plm data/gone.plm", 1, "mirewort-info: data/gone.plm: the animation did not load (status 1)\n"},
        {"data/bad.plm", 1, "mirewort-info: data/bad.plm: the mesh did not load (status 1)\n"},
        {"--json nothere/out.json data/1.plm", 1, "mirewort-info: nothere/out.json: no such folder 'nothere'\n"},
        {"--json data data/1.plm", 1, "mirewort-info: data: it is a folder\n"},
        {"--check /nonexistent", 1, "mirewort-info: /nonexistent: No such file or directory; give the path of a production folder (data/, gfx/)\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        ran r = info(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        // The loader's own line stays; the last line names the file.
        ASSERT_FALSE(lines(r.err).empty());
        // lines() drops the line ends, so one is put back before comparing. back() needs at least
        // one line, which the assertion above makes sure of.
        EXPECT_EQ(lines(r.err).back() + "\n", c.says) << r.err;
    }
    // A missing output folder is reported, not created.
    EXPECT_FALSE(std::filesystem::exists(dir.at("nothere")));
}

TEST(Info, JsonIsReplacedOnlyWhenWhole) {
    scratchdir dir;
    stage(dir, triangle());
    ASSERT_TRUE(writefile(dir.at("out.json"), {'o', 'l', 'd'}));
    // A full disk for mirewort-info alone: no write gets a byte out.
    ran full = shell(dir, "trap '' XFSZ; ulimit -f 0; exec " + bin("mirewort-info") + " --json out.json --overwrite data/1.plm");
    // With a limit of 0, writing to a regular file raises SIGXFSZ, which would kill the program.
    // Ignored by the trap, a setting that survives exec, it lets the write fail with EFBIG
    // instead, the "File too large" expected below.
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(lines(full.err).back(), "mirewort-info: out.json: File too large") << full.err;
    // The failed run had --overwrite, so the old content survives only if the file is left alone
    // until the new document is complete.
    EXPECT_EQ(slurp(dir.at("out.json")), "old");
    // Without --overwrite it is not replaced at all.
    ran kept = info(dir, "--json out.json data/1.plm");
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "mirewort-info: out.json exists; give --overwrite to replace it\n");
    EXPECT_EQ(slurp(dir.at("out.json")), "old");
    // Written whole, it replaces the old one and leaves nothing else beside it; a device is written as it is.
    EXPECT_EQ(info(dir, "--json out.json --overwrite data/1.plm").status, 0);
    EXPECT_EQ(slurp(dir.at("out.json")).rfind("{\"status\": 0,", 0), 0u);
    // /dev/null exists already, yet no --overwrite is needed: the refusal above does not apply to
    // a device.
    EXPECT_EQ(info(dir, "--json /dev/null data/1.plm").status, 0);
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    // directory_iterator gives the names in no set order. A temporary file left by one of the runs
    // would show up as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data", "gfx", "out.json"}));
}

TEST(Info, BadArguments) {
    scratchdir dir;
    // In turn: an option without its value, a time that is no number, a pose without an animation,
    // a malformed frame, an unknown option, too many files, --only without --json, an unknown name
    // in its list, and an empty one after the comma. The folder is empty, so a status of 64
    // instead of a load failure shows that arguments are judged before a file is read.
    for (const char* args : {"--json", "--at x data/1.plm", "--at 12 data/1.plm", "--at -f2 data/1.plm a",
                             "--frobnicate data/1.plm", "a b c", "--only show data/1.plm",
                             "--json - --only show,bogus data/1.plm", "--json - --only show, data/1.plm"}) {
        ran r = info(dir, args);
        // 64 is EX_USAGE of sysexits.h, distinct from the loaders' 1 and 2.
        EXPECT_EQ(r.status, 64) << args;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("; see mirewort-info --help\n"), std::string::npos) << args << ": " << r.err;
    }
}

TEST(Info, AnimationAndPose) {
    scratchdir dir;
    stage(dir, triangle());
    ASSERT_TRUE(writefile(dir.at("data/1a.plm"), writeanim(moving())));
    // An f before the number gives a frame; a bare number is seconds.
    ran r = info(dir, "--at f12 --json - data/1.plm data/1a.plm");
    EXPECT_EQ(r.status, 0) << r.err;
    // Each transform is a 4 x 4 matrix with its translation in elements 12 to 14, so the key that
    // moves by (1, 2, 3) ends in 1, 2, 3, 1.
    EXPECT_NE(r.out.find("\"anim\": {\"status\": 0, \"firstframe\": 2, \"lastframe\": 30, \"spare\": 7, "
                         "\"camcount\": 1, \"lightcount\": 0,\n"
                         "  \"camlist\": [{\"fovlist\": [0.5], \"poslist\": [{\"frame\": 0, \"point\": [0, -10, 0]}], "
                         "\"targetlist\": [{\"frame\": 0, \"point\": [0, 0, 0]}]}],\n"
                         "  \"tracks\": [{\"name\": \"b\\\"o\\\\d\", \"keycount\": 2, \"animkeylist\": [{\"frame\": 0, \"transform\": "
                         "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}, {\"frame\": 10, \"transform\": "
                         "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1]}]}]}"),
              std::string::npos)
        << r.out;
    // Eye 10 behind the target along +y: the view is the translation alone.
    EXPECT_NE(r.out.find("\"pose\": {\"frame\": 12, \"cam\": {\"eye\": [0, -10, 0], \"view\": "
                         "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 10, 0, 1]},\n"
                         "  \"geomobjs\": [{\"name\": \"b\\\"o\\\\d\", \"key\": 1}]}}"),
              std::string::npos)
        << r.out;
    // Seconds as the presentation's clock shows them: 0.8 s is frame 12, 0.3 s frame 4.
    EXPECT_NE(info(dir, "--at 0.8 --json - data/1.plm data/1a.plm").out.find("\"pose\": {\"frame\": 12,"), std::string::npos);
    // The expected values fit 15 frames a second, rounded down: 0.3 x 15 = 4.5 gives frame 4.
    ran human = info(dir, "--at 0.3 data/1.plm data/1a.plm");
    EXPECT_NE(human.out.find("frames 2 to 30"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("pose at frame 4\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("key 0 (frame 0)"), std::string::npos) << human.out;
}

TEST(Info, PoseBeforeTheAnimationIsRefusedAndPastItsEndIsTheLastFrame) {
    scratchdir dir;
    stage(dir, triangle());
    ASSERT_TRUE(writefile(dir.at("data/1a.plm"), writeanim(moving())));  // frames 2 to 30: 29 is the last one drawn
    // The first frame, the last one drawn, and a time just short of the end: 1.99 x 15 = 29.85,
    // still frame 29.
    for (const char* at : {"f2", "f29", "1.99"}) EXPECT_EQ(info(dir, std::string("--at ") + at + " data/1.plm data/1a.plm").status, 0) << at;
    // 2 seconds is frame 30, the exclusive end, so it is already past the show, as f30 is. Such
    // times are moved back to frame 29 with a notice, and the run still succeeds.
    for (const char* at : {"99999", "f30", "2", "f999999"}) {
        SCOPED_TRACE(at);
        ran r = info(dir, std::string("--at ") + at + " data/1.plm data/1a.plm");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("pose at frame 29\n"), std::string::npos) << r.out;
        // Frame 29 starts at 29 / 15 = 1.9333 s and is shown as 1.934, rounded up, so that the
        // printed time given back to --at falls in frame 29 and not in 28.
        EXPECT_EQ(r.err, std::string("mirewort-info: --at ") + at +
                             " is past the end of the show (2.000 s): its last frame, 29, at 1.934 s\n");
    }
    // Too early is an error, unlike too late: nothing is moved to frame 2, and neither a summary
    // nor a file is written.
    for (const char* at : {"-1", "0", "f1"}) {
        SCOPED_TRACE(at);
        ran r = info(dir, std::string("--at ") + at + " --json out.json data/1.plm data/1a.plm");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");  // no summary with an empty pose
        EXPECT_EQ(r.err, std::string("mirewort-info: --at ") + at +
                             " is outside the animation: it has frames 2 to 29 (0.134 s up to 2.000 s)\n");
        EXPECT_FALSE(std::filesystem::exists(dir.at("out.json")));
    }
}

TEST(Info, AnimationFailureIsTheExitStatus) {
    scratchdir dir;
    stage(dir, triangle());
    wanim a = moving();
    a.tracks[0].name = "nobody";
    ASSERT_TRUE(writefile(dir.at("data/1a.plm"), writeanim(a)));
    ran r = info(dir, "--json - data/1.plm data/1a.plm");
    EXPECT_EQ(r.status, 2);
    // The top status stays the mesh's own 0; the animation's 2 stands inside "anim" and becomes
    // the exit status.
    EXPECT_EQ(r.out.rfind("{\"status\": 0,", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"anim\": {\"status\": 2,"), std::string::npos) << r.out;
    // A mesh that fails is not followed by its animation.
    ASSERT_TRUE(writefile(dir.at("data/1.plm"), {'n', 'o'}));
    ran m = info(dir, "--json - data/1.plm data/1a.plm");
    // The faulty animation is still in place and would give 2, so a 1 shows that the mesh's
    // failure decided the run.
    EXPECT_EQ(m.status, 1);
    EXPECT_NE(m.out.find("\"anim\": null"), std::string::npos) << m.out;
}

TEST(Info, CheckOfFilesOutsideAProductionSaysWhatItLeftOut) {
    // Not in a data/ folder: the animation's hold on the mesh is checked, the rest is said to be left out.
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("gfx/leaf.tga"), writetga(2, 2, 24, std::vector<uint8_t>(12, 9))));
    // Expected on standard error after a check with problems as well as after one without, since
    // the files lie outside a data/ folder in both.
    const std::string left =
        "mirewort-info: not checked: the track, the fixed images and the overlay points, since m.plm is not in a "
        "production's data/ folder (material images were looked up in gfx/ here)\n";
    ASSERT_TRUE(writefile(dir.at("m.plm"), writemesh(triangle())));
    ASSERT_TRUE(writefile(dir.at("a.plm"), writeanim(moving())));
    ran clean = info(dir, "--check m.plm a.plm");
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, left);
    EXPECT_EQ(clean.out, "m.plm and a.plm: no problems found\n");

    // Each case breaks one thing in an otherwise good pair and names the one problem line it must
    // cause. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    struct {
        const char* what;
        void (*apply)(wmesh&, wanim&);
        const char* warning;
    } cases[] = {
        {"object without keys", [](wmesh&, wanim& a) { a.tracks.clear(); }, "problem: object 'b\"o\\d' has no keys\n"},
        {"cam without keys", [](wmesh&, wanim& a) { a.cams[0].target.clear(); },
         "problem: cam 0 has no target keys\n"},
        {"missing camera record", [](wmesh& m, wanim&) { m.camcount = 2; },
         "problem: the animation has no camera record for cam 1\n"},
        {"keys out of order",
         [](wmesh&, wanim& a) { a.tracks[0].keys.push_back(movekey(5, vset(0, 0, 0))); },
         "problem: the keys of object 'b\"o\\d' are out of frame order: key 2 (frame 5) comes after frame 10\n"},
        {"camera keys out of order",
         [](wmesh&, wanim& a) { a.cams[0].pos = {{4, vset(0, -1, 0)}, {3, vset(0, -2, 0)}}; },
         "problem: the position keys of cam 0 are out of frame order: key 1 (frame 3) comes after frame 4\n"},
    };
    for (auto& c : cases) {
        // Made anew for each case, so that one case's damage does not add to the next one's count
        // of problems.
        wmesh m = triangle();
        wanim a = moving();
        c.apply(m, a);
        ASSERT_TRUE(writefile(dir.at("m.plm"), writemesh(m)));
        ASSERT_TRUE(writefile(dir.at("a.plm"), writeanim(a)));
        ran r = info(dir, "--check m.plm a.plm");
        EXPECT_EQ(r.status, 1) << c.what;
        // Problems come first and the note on what was left out last. Both go to standard error,
        // while the count is on standard output.
        EXPECT_EQ(r.err, c.warning + left) << c.what;
        EXPECT_EQ(r.out, "m.plm and a.plm: 1 problem found\n") << c.what;
        // Without --check the same production is fine by the loaders.
        EXPECT_EQ(info(dir, "m.plm a.plm").status, 0) << c.what;
    }
}

}  // namespace
