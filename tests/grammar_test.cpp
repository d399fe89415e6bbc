// One command-line grammar for every program: the same words and status for an unknown option, a bad or
// missing value, --help and --version, each time form, a time past the end, an output that exists and
// one the program cannot write.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/tinyshow.h"

namespace {

const char* const programs[] = {"mirewort", "mirewort-info", "mirewort-render", "mirewort-make", "mirewort-gltf"};

struct row {
    std::vector<std::string> args;  // args[0] is the program; "%" is the production's folder
    int status;
    std::string err;  // standard error, whole; "" for none
};

// Runs a row in a scratch folder beside the tiny production (show/); mirewort, which holds a still or
// plays until told, is stopped once a line is out.
ran runrow(const scratchdir& d, const std::string& show, std::vector<std::string> args) {
    for (std::string& a : args)
        if (a == "%") a = show;
    const bool player = args[0] == "mirewort";
    args[0] = bin(args[0]);
    runopts o{d.path, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"}, 60};
    bool stopped = false;
    o.watch = [&](pid_t pid, const std::string& err) {
        if (player && !stopped && err.find('\n') != std::string::npos) {
            stopped = true;
            ::kill(pid, SIGTERM);
        }
    };
    return run(args, o);
}

std::string see(const std::string& program, const std::string& why) {
    return program + ": " + why + "; see " + program + " --help\n";
}

TEST(Grammar, EveryProgramSaysItTheSameWay) {
    scratchdir d;
    showdir show(tinyshow::production());
    ASSERT_TRUE(writefile(d.at("old.png"), {'o', 'l', 'd'}));
    ASSERT_TRUE(writefile(d.at("old.json"), {'o', 'l', 'd'}));
    ASSERT_TRUE(writefile(d.at("old.glb"), {'o', 'l', 'd'}));
    const std::string version = std::string(" ") + MIREWORT_VERSION + "\n";
    const std::string time = "a time (12.5, 1:05 or f187)";
    std::vector<row> rows;
    for (const char* p : programs) {
        // An unknown option, before anything else is looked at; --version and --help anywhere.
        rows.push_back({{p, "--bogus"}, 64, see(p, "unknown option '--bogus'")});
        rows.push_back({{p, "-V"}, 64, see(p, "unknown option '-V'")});
        rows.push_back({{p, "--version", "extra"}, 0, ""});
        rows.push_back({{p, "--help"}, 0, ""});
        rows.push_back({{p, "-h"}, 0, ""});
        rows.push_back({{p, "--bogus", "--help"}, 64, see(p, "unknown option '--bogus'")});
    }
    const std::vector<row> more = {
        {{"mirewort-gltf", "import", "s.glb", "out", "--bogus"}, 64, see("mirewort-gltf", "unknown option '--bogus'")},
        {{"mirewort-gltf", "import", "s.glb", "--help"}, 0, ""},
        {{"mirewort-gltf", "export", "--version"}, 0, ""},
        {{"mirewort-gltf", "export", "--bogus", "x.glb"}, 64, see("mirewort-gltf", "unknown option '--bogus'")},
        // A bad value and a missing one, in each program that takes a time.
        {{"mirewort", "--still", "12,5"}, 64, see("mirewort", "--still takes " + time + ", not '12,5'")},
        {{"mirewort", "--controls", "--start", "12,5"}, 64, see("mirewort", "--start takes " + time + ", not '12,5'")},
        {{"mirewort-info", "--at", "12,5"}, 64, see("mirewort-info", "--at takes " + time + ", not '12,5'")},
        {{"mirewort-render", "--still", "12,5", "x.png"}, 64, see("mirewort-render", "--still takes " + time + ", not '12,5'")},
        {{"mirewort-render", "--frames", "d", "--from", "12,5"}, 64, see("mirewort-render", "--from takes " + time + ", not '12,5'")},
        {{"mirewort", "--still"}, 64, see("mirewort", "--still needs " + time)},
        {{"mirewort-info", "--at"}, 64, see("mirewort-info", "--at needs " + time)},
        {{"mirewort-render", "--frames", "d", "--to"}, 64, see("mirewort-render", "--to needs " + time)},
        // Each time form is taken: the run goes on to the folder, which is not there.
        {{"mirewort", "--still", "1:05", "no/such"}, 1, ""},
        {{"mirewort", "--still", "0:01:05.5", "no/such"}, 1, ""},
        {{"mirewort", "--still", "f187", "no/such"}, 1, ""},
        {{"mirewort", "--controls", "--start", "65.5", "no/such"}, 1, ""},
        {{"mirewort-info", "--at", "0:00.1", "%"}, 0, ""},
        {{"mirewort-info", "--at", "0:00:00.1", "%"}, 0, ""},
        {{"mirewort-info", "--at", "f2", "%"}, 0, ""},
        {{"mirewort-render", "--still", "1:05", "x.png", "no/such"}, 1, ""},
        {{"mirewort-render", "--frames", "d", "--from", "f187", "--to", "0:01:05.5", "no/such"}, 1, ""},
        // A time past the end: the last frame, and a line saying so.
        {{"mirewort", "--still", "1:05", "%"}, 143,
         "mirewort: --still 1:05 is past the end of the show (0.200 s): its last frame, 2, at 0.134 s\n"},
        {{"mirewort-info", "--at", "1:05", "%"}, 0,
         "mirewort-info: --at 1:05 is past the end of the show (0.200 s): its last frame, 2, at 0.134 s\n"},
        {{"mirewort-render", "--still", "1:05", "x.png", "%"}, 0,
         "mirewort-render: --still 1:05 is past the end of the show (0.200 s): its last frame, 2, at 0.134 s\n"},
        // An output that is there: refused without --overwrite, in the same words.
        {{"mirewort-render", "--still", "0", "old.png", "%"}, 1, "mirewort-render: old.png exists; give --overwrite to replace it\n"},
        {{"mirewort-info", "--json", "old.json", "%"}, 1, "mirewort-info: old.json exists; give --overwrite to replace it\n"},
        {{"mirewort-gltf", "export", "%", "old.glb"}, 1, "mirewort-gltf: old.glb exists; give --overwrite to replace it\n"},
        {{"mirewort-make", "%"}, 1, "mirewort-make: " + show.path + " exists; give --overwrite to replace it\n"},
        {{"mirewort-gltf", "import", "s.glb", "%"}, 1, "mirewort-gltf: " + show.path + " exists; give --overwrite to replace it\n"},
        // An output the program cannot write.
        {{"mirewort-render", "--still", "0", "x.jpg", "%"}, 64,
         see("mirewort-render", "--still writes a PNG image: give a name ending in .png, not 'x.jpg'")},
        {{"mirewort-render", "--video", "x.txt", "%"}, 64,
         see("mirewort-render", "--video writes .mp4, .mkv or .mov (the name picks the container), not 'x.txt'")},
        {{"mirewort-gltf", "export", "%", "x.gltf"}, 64,
         see("mirewort-gltf", "export writes a binary glTF: give a name ending in .glb, not 'x.gltf'")},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const ran o = runrow(d, show.path, r.args);
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.status, r.status) << o.err;
        if (r.status == 1 && r.err.empty() && r.args.back() == "no/such") {
            EXPECT_NE(o.err.find("no/such: No such file or directory"), std::string::npos) << o.err;
        } else if (!r.err.empty()) {
            std::string said;
            for (const std::string& l : saidlines(o.err)) said += l + "\n";
            EXPECT_EQ(said, r.err);
        }
        if (r.status == 0 && (r.args.back() == "--version" || r.args[1] == "--version")) {
            EXPECT_EQ(o.out, r.args[0] + version);
        } else if (r.status == 0 && (r.args.back() == "--help" || r.args[1] == "--help" || r.args[1] == "-h")) {
            EXPECT_EQ(o.out.rfind("usage: " + r.args[0] + " ", 0), 0u) << o.out;
            EXPECT_EQ(o.err, "");
        } else if (r.status == 64) {
            EXPECT_EQ(o.out, "");
        }
    }
    EXPECT_EQ(slurp(d.at("old.png")), "old");
    EXPECT_EQ(slurp(d.at("old.json")), "old");
    EXPECT_EQ(slurp(d.at("old.glb")), "old");
}

}  // namespace
