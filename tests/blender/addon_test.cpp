// The Blender add-on (tools/blender/) in Blender 3.4 headless, installed and enabled from the built zip
// as a user installs it: its export makes a production that passes mirewort-info --check with the poses
// Blender shows, and a bad setting is told in one line. Label "peers", with the other Blender tests.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/blender/harness.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/showcompare.h"

namespace {

ran addon(const scratchdir& work, const std::string& which, std::vector<std::string> vars = {},
          const std::vector<std::string>& args = {}) {
    std::vector<std::string> a = {bin("mirewort-blender.zip"), MIREWORT_BIN_DIR, which, work.path};
    a.insert(a.end(), args.begin(), args.end());
    return blender(work.path, "addon.py", a, vars);
}

}  // namespace

// A camera that looks at a moving target through a Track-To constraint, at 30 frames a second from
// frame 10: the show starts at the scene's first frame, every object and the camera posed at each show
// frame as Blender poses it there, the camera's line of sight the constraint's.
TEST(Addon, ExportsTheSceneAsBlenderPosesIt) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    scratchdir work;
    ran b = addon(work, "export");
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    const nlohmann::json told = readjson(work.at("told.json")), shown = told["exports"]["show"];
    for (const char* name : {"show", "show.zip", "original"}) {
        EXPECT_TRUE(told["exports"][name]["error"].is_null()) << told["exports"][name]["error"];
        EXPECT_EQ(told["exports"][name]["result"], nlohmann::json::parse(R"(["FINISHED"])"));
    }
    // The verdict and the warnings in Blender's reports as mirewort-info --check gives them.
    ran check = run({bin("mirewort-info"), "--check", work.at("show")});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(shown["verdict"].get<std::string>() + "\n", check.out);
    std::vector<std::string> warned;
    for (const std::string& l : lines(check.err)) warned.push_back(l.substr(std::string("warning: ").size()));
    EXPECT_EQ(shown["warnings"], nlohmann::json(warned));
    EXPECT_NE(b.out.find("Info: " + check.out), std::string::npos) << b.out;
    // The cards as markers on the scene's timeline, where the show's clock has them.
    const nlohmann::json cards = shown["markers"];
    EXPECT_EQ(cards.size(), 5u) << cards;
    EXPECT_EQ(cards["mirewort: n.tga"], std::lround(10 + 57.103 * 30)) << cards;
    EXPECT_EQ(cards["mirewort: plova.tga ends"], std::lround(10 + 57.025 * 30)) << cards;
    // The panel's word on what each object wears: as authored, its materials as the drawing profile
    // draws them; in a production of the original kind, its texture table row, or none.
    const nlohmann::json wears = {{"show", shown["wears"]}, {"original", told["exports"]["original"]["wears"]}};
    EXPECT_EQ(wears["show"]["bod"], nlohmann::json::parse(R"(["material 2: gfx/bodskin.tga, colour 1 1 1 1, double-sided"])"));
    EXPECT_EQ(wears["show"]["plantstem"], nlohmann::json::parse(R"(["material 0: no image, colour 1 1 1 1"])"));
    EXPECT_EQ(wears["original"]["bod"], nlohmann::json::parse(R"(["texture table row: gfx/skin.tga"])"));
    EXPECT_EQ(wears["original"]["Suzanne"],
              nlohmann::json::parse(R"(["in no row of the texture table: drawn with the texture bound last"])"));
    for (const char* kind : {"show", "original"})
        EXPECT_EQ(wears[kind]["target"],
                  nlohmann::json::parse(R"x(["not in the last export (a mesh object, named in at most 11 characters)"])x"));
    // The .zip holds the same production; the original kind has no profile, the other one with the sun.
    ran zipped = run({bin("mirewort-info"), "--check", work.at("show.zip")});
    EXPECT_EQ(zipped.status, 0) << zipped.err;
    EXPECT_EQ(run({bin("mirewort-info"), "--json", "-", work.at("show.zip")}).out,
              run({bin("mirewort-info"), "--json", "-", work.at("show")}).out);
    EXPECT_FALSE(std::filesystem::exists(work.at("original/data/profile.txt")));
    EXPECT_NE(slurp(work.at("show/data/profile.txt")).find("\nlight sun "), std::string::npos);
    // The export leaves the scene as it was: the constraint turns the camera as before, the scene at its frame.
    EXPECT_LT(told["cameramoved"].get<double>(), 1e-6);
    EXPECT_EQ(told["frame"], 25);

    const nlohmann::json m = readjson(work.at("matrices.json"));
    loadedshow s(work.at("show"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.s.firstframe, 0);
    EXPECT_EQ(s.s.lastframe, 31);  // frames 10 to 70 at 30 a second: 2 s, frame 30 the last drawn
    ASSERT_EQ(size_t(s.s.geomobjcount), m["objects"].size());
    for (int32_t i = 0; i < s.s.geomobjcount; i++) {
        geomobj& g = s.s.geomobjlist[i];
        ASSERT_TRUE(m["objects"].contains(g.name)) << g.name;
        for (int32_t f = 0; f < 31; f++)
            ASSERT_TRUE(samematrix(posed(g, f), fromblender(m["objects"][g.name][size_t(f)]), 1e-4))
                << g.name << " at frame " << f;
    }
    cam& c = s.s.camlist[0];
    for (int32_t f = 0; f < 31; f++) {
        const matrix bm = fromblender(m["camera"][size_t(f)]);
        const int32_t p = selectkey(c.poslist, c.poscount, f), t = selectkey(c.targetlist, c.targetcount, f);
        const vec3 eye = c.poslist[p].point, d = vsub(c.targetlist[t].point, eye);
        const float len = vlength(d);
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(near((&eye.x)[k], bm.m[12 + k], 1e-4)) << "eye at frame " << f;
            EXPECT_TRUE(near((&d.x)[k] / len, -bm.m[8 + k], 1e-4)) << "line of sight at frame " << f;
        }
    }
}

// A setting the export cannot go on with: one line in Blender's reports, nothing written.
TEST(Addon, ABadSettingIsToldInOneLine) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    const struct {
        const char* which;
        const char* says;
    } cases[] = {
        {"nocamera", "Error: mirewort: no camera: choose one in the export dialog or give the scene a camera\n"},
        {"nomusic", "Error: mirewort: the music file @/nothere.mp3 is not there (Music, in the export dialog)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        scratchdir work;
        ran b = addon(work, c.which);
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        std::string says = c.says;
        if (says.find('@') != std::string::npos) says.replace(says.find('@'), 1, work.path);
        EXPECT_EQ(readjson(work.at("told.json"))["exports"]["show"]["error"], says);
        EXPECT_FALSE(std::filesystem::exists(work.at("show")));
    }
}

// A column skinned to a two-bone rig that steps (held keys) while its upper bone bends, at 24 frames a
// second: the add-on's own sampling of the objects and bones gives the show that Blender's exporter,
// sampling the same frames, gives through mirewort-gltf import; the steps held between the samples.
TEST(Addon, ExportsARigAsBlendersOwnExporterSamplesIt) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    scratchdir work;
    ran b = addon(work, "skinned");
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    const nlohmann::json told = readjson(work.at("told.json"));
    ASSERT_TRUE(told["exports"]["show"]["error"].is_null()) << told["exports"]["show"]["error"];
    EXPECT_EQ(told["frame"], 5);
    ran own = run({bin("mirewort-gltf"), "import", work.at("column.glb"), work.at("own"), "--camera", "Camera"});
    ASSERT_EQ(own.status, 0) << own.err;
    loadedshow a(work.at("own")), s(work.at("show"));
    expectsameshow(a, s, 1e-4);
}

// The loop: the add-on starts mirewort --watch --follow on its export (headless, offscreen) and sets
// Blender's frames; the preview answers each frame's moment, the frame mapped by the scene's rate and
// first frame, paused as Blender is. An edit saved is exported again and the preview loads it at the
// moment it showed.
TEST(Addon, ThePreviewFollowsTheTimeline) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    const struct {
        const char* fps;
        const char* first;
        std::vector<std::string> frames;
        const char* start;    // Blender's new scene stands at frame 1
        const char* moments;  // the show's seconds, its frame at 15 a second
    } cases[] = {
        {"30", "0", {"0", "75", "150"}, R"([0.033, 0, "paused"])",
         R"([[0.0, 0, "paused"], [2.5, 37, "paused"], [5.0, 75, "paused"]])"},
        // From frame 10 at 24 a second: a frame before the first is the show's start.
        {"24", "10", {"4", "85", "160"}, R"([0.0, 0, "paused"])",
         R"([[0.0, 0, "paused"], [3.125, 46, "paused"], [6.25, 93, "paused"]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fps) + " a second from frame " + c.first);
        scratchdir work;
        std::vector<std::string> args = {c.fps, c.first};
        args.insert(args.end(), c.frames.begin(), c.frames.end());
        ran b = addon(work, "follow", {"MIREWORT_TRACE=1"}, args);
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        const nlohmann::json told = readjson(work.at("told.json")), moments = nlohmann::json::parse(c.moments);
        ASSERT_TRUE(told["exports"]["show"]["error"].is_null()) << told["exports"]["show"]["error"];
        EXPECT_EQ(told["start"], nlohmann::json::parse(c.start));
        EXPECT_EQ(told["moments"], moments);
        EXPECT_EQ(told["reloaded"], true) << b.err;
        EXPECT_EQ(told["after"], moments.back());
        EXPECT_EQ(told["exit"], 0);
        // What the preview loaded is the edit: the body one unit along x.
        loadedshow s(work.at("show"));
        ASSERT_TRUE(s.ok);
        for (int32_t i = 0; i < s.s.geomobjcount; i++)
            if (std::string(s.s.geomobjlist[i].name) == "bod") {
                EXPECT_FLOAT_EQ(posed(s.s.geomobjlist[i], 75).m[12], -2.0f);
            }
    }
}

// A save with the preview running: the save returns while its check is still held back (mirewort-info
// waits until it may go), the panel saying so and the show's facts still the last ones; a newer save
// ends the older one's check before it runs; the verdict that then arrives, the newer export's, is in
// the panel and told once in the reports.
TEST(Addon, ASaveReturnsBeforeItsCheckAndTheVerdictFollows) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    scratchdir work;
    ran b = addon(work, "saves", {"MIREWORT_TRACE=1"});
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    const nlohmann::json told = readjson(work.at("told.json"));
    ASSERT_TRUE(told["exports"]["show"]["error"].is_null()) << told["exports"]["show"]["error"];
    const nlohmann::json absent =
        nlohmann::json::parse(R"x(["not in the last export (a mesh object, named in at most 11 characters)"])x");
    ASSERT_EQ(told["saved"].size(), 2u);
    for (const auto& saved : told["saved"]) {
        EXPECT_EQ(saved["reloaded"], true) << b.err;
        EXPECT_EQ(saved["panel"], "Checking the saved export...");
        EXPECT_EQ(saved["wears"], absent);
    }
    // The export's own check, then the two saves' started, the first ended before it ran.
    EXPECT_EQ(told["checks"], nlohmann::json::parse(R"(["started", "ran", "started", "started", "ran"])"));
    ran check = run({bin("mirewort-info"), "--check", work.at("show")});
    ASSERT_EQ(check.status, 0) << check.err;
    const std::string verdict = check.out.substr(0, check.out.size() - 1);
    EXPECT_EQ(told["panel"], verdict);
    EXPECT_NE(told["wears"], absent);
    EXPECT_EQ(told["markers"], told["exports"]["show"]["markers"]);
    const size_t saved = b.out.find("both saved\n");
    ASSERT_NE(saved, std::string::npos) << b.out;
    const std::string reported = "Info: " + verdict + "\n";
    EXPECT_EQ(b.out.find(reported, saved + 1), b.out.rfind(reported)) << b.out;
    EXPECT_NE(b.out.rfind(reported), std::string::npos) << b.out;
    EXPECT_EQ(b.out.substr(0, saved).find(reported), b.out.rfind(reported, saved)) << "a verdict before the saves' checks ended";
}

// With a window (Blender under Xvfb), where the timeline plays: the preview plays while Blender plays
// and, when Blender stops, pauses at Blender's time. The panel is drawn meanwhile, without an error. A
// save's verdict then comes to the panel by Blender's own timer.
TEST(Addon, ThePreviewPlaysAndPausesAsBlenderDoes) {
    if (onpath("blender").empty() || onpath("xvfb-run").empty())
        GTEST_SKIP() << "blender or Xvfb is not installed (scripts/deps installs them)";
    scratchdir work;
    ran b = blender(work.path, "playback.py", {bin("mirewort-blender.zip"), MIREWORT_BIN_DIR, work.path}, {}, true);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ((b.out + b.err).find("Traceback"), std::string::npos) << b.out << b.err;
    const nlohmann::json told = readjson(work.at("told.json"));
    ASSERT_TRUE(told.is_object()) << b.out << b.err;
    EXPECT_EQ(told["before"][2], "paused");
    EXPECT_EQ(told["playing"][2], "playing");
    EXPECT_EQ(told["stopped"][2], "paused");
    EXPECT_NEAR(told["stopped"][0].get<double>(), told["blender"].get<double>(), 0.0015) << told;
    EXPECT_EQ(told["checking"], "Checking the saved export...");
    EXPECT_NE(told["verdict"], "");
    EXPECT_EQ(told["checked"], told["verdict"]);
}
