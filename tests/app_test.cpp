// The presentation as a user runs it: the real program, headless, on tiny productions written here.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frameclock.h"
#include "app/view.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

// ---- The frame arithmetic ----

TEST(FrameClock, PlayTimeGivesFramesAtFifteenASecond) {
    struct row {
        int32_t ms, frame;
    };
    const row rows[] = {{0, 0}, {66, 0}, {67, 1}, {999, 14}, {1000, 15}, {1067, 16}};
    for (const row& r : rows) EXPECT_EQ(frameat(r.ms), r.frame) << r.ms << " ms";
}

TEST(FrameClock, EqualsTheIntegerQuotientBelow116Minutes) {
    // The float constant is a little above 0.001, so the product reaches each next frame early; the first
    // time that shows in the truncated value lies just past 116 minutes.
    const int32_t limit = 120 * 60000;
    int32_t first = -1;
    for (int32_t t = 0; t < limit && first < 0; t++)
        if (frameat(t) != int32_t(int64_t(t) * 15 / 1000)) first = t;
    ASSERT_GE(first, 116 * 60000) << "differs at " << first << " ms";
    EXPECT_LT(first, 117 * 60000);
    EXPECT_EQ(frameat(first - 1), (first - 1) * int64_t(15) / 1000);
    EXPECT_EQ(frameat(first), first * int64_t(15) / 1000 + 1);
}

// ---- Running the program ----

// Runs mirewort in dir with the trace on and the given variables set. With sendsignal, the signal goes to
// it once it has drawn its first frame.
ran runshow(const std::string& dir, const std::vector<std::string>& vars = {}, int sendsignal = 0,
            const std::vector<std::string>& args = {}) {
    std::vector<std::string> env{"MIREWORT_TRACE=1"};
    env.insert(env.end(), vars.begin(), vars.end());
    runopts opts{dir, env, 180};
    bool signalled = false;
    if (sendsignal != 0)
        opts.watch = [&](pid_t pid, const std::string& err) {
            if (!signalled && err.find(" drawn ") != std::string::npos) {
                kill(pid, sendsignal);
                signalled = true;
            }
        };
    std::vector<std::string> argv{bin("mirewort")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, opts);
}

// The trace lines of standard error, without their prefix.
std::vector<std::string> trace(const ran& o) {
    std::vector<std::string> v;
    for (const std::string& l : lines(o.err))
        if (l.compare(0, 7, "trace: ") == 0) v.push_back(l.substr(7));
    return v;
}

// Every other line of standard error.
std::vector<std::string> errlines(const ran& o) {
    std::vector<std::string> v;
    for (const std::string& l : lines(o.err))
        if (l.compare(0, 7, "trace: ") != 0) v.push_back(l);
    return v;
}

// The trace without its drawing passes: the start-up and shutdown steps in order.
std::string steps(const ran& o) {
    std::string s;
    for (const std::string& t : trace(o))
        if (t.compare(0, 5, "pass ") != 0) s += (s.empty() ? "" : ", ") + t;
    return s;
}

struct pass {
    int32_t frame;
    bool drawn;
    int32_t time, next;
};

std::vector<pass> passes(const ran& o) {
    std::vector<pass> v;
    for (const std::string& t : trace(o)) {
        pass p;
        char kind[16];
        if (std::sscanf(t.c_str(), "pass frame=%d %15s time=%d next=%d", &p.frame, kind, &p.time, &p.next) == 4) {
            p.drawn = std::string(kind) == "drawn";
            v.push_back(p);
        }
    }
    return v;
}

// What every run that reached its loop shows: the first pass shows firstframe; each later one shows the
// frame of the play time read in the pass before; only negative frames go undrawn; the play time never
// goes back; and the loop leaves at the first computed frame at or past lastframe (unless stopped).
void checkpasses(const std::vector<pass>& v, int32_t first, int32_t last, bool toend) {
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].frame, first);
    for (size_t i = 0; i < v.size(); i++) {
        SCOPED_TRACE("pass " + std::to_string(i));
        EXPECT_EQ(v[i].drawn, v[i].frame >= 0);
        EXPECT_EQ(v[i].next, frameat(v[i].time));
        if (i > 0) {
            EXPECT_EQ(v[i].frame, v[i - 1].next);
            EXPECT_GE(v[i].time, v[i - 1].time);
        }
        if (i + 1 < v.size() || !toend) {
            EXPECT_LT(v[i].next, last);
        }
    }
    if (toend) {
        EXPECT_GE(v.back().next, last);
    }
}

// ---- Productions ----

std::vector<uint8_t> music(double seconds) {
    const int rate = 44100;
    return encodemp3(tonepcm(2, rate, int(seconds * rate), 330.0, 6000), 2, rate, 64);
}

std::vector<uint8_t> pixels(int w, int h, int bpp, uint8_t v) { return std::vector<uint8_t>(size_t(w * h * bpp), v); }

// A box with a found image and a leaf whose material falls back and whose track has no keys, so the
// loaders each print a line; a missing material image prints one more. A 1.5 s soundtrack.
wmesh showmesh() {
    wmesh m;
    m.materials.resize(2);
    m.materials[0].image = "leaf.tga";
    m.materials[1].image = "nothere.tga";
    m.objects = {flattriangle("box", 0), flattriangle("leaf", -1)};
    return m;
}

wanim showanim(int16_t first, int16_t last) {
    wanim a;
    a.firstframe = first;
    a.lastframe = last;
    a.cams = {stillcam({0, -60, 0}, {0, 0, 0}, 0.8f)};
    wtrack box;
    box.name = "box";
    box.keys = {movekey(0, {0, 0, 0}), movekey(10, {5, 0, 0})};
    wtrack leaf;
    leaf.name = "leaf";
    a.tracks = {box, leaf};
    return a;
}

files production(int16_t first = 0, int16_t last = 20) {
    files f;
    f["data/1.plm"] = writemesh(showmesh());
    f["data/1a.plm"] = writeanim(showanim(first, last));
    f["data/track.mp3"] = music(1.5);
    f["gfx/leaf.tga"] = writetga(4, 4, 24, pixels(4, 4, 3, 0x80));
    f["gfx/sunset.tga"] = writetga(8, 4, 24, pixels(8, 4, 3, 0x40));
    f["gfx/plova.tga"] = writetga(8, 8, 32, pixels(8, 8, 4, 0xc0));
    return f;
}

const char* showout =
    " (!)-- Texture 'gfx\\nothere.tga' not found.\n"
    "obj 'leaf' face 0 has no material!\n"
    "no animakeys!\n";
const char* showerr = "loadtga: No such file or directory";  // the missing material image

const char* runsteps = "setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, playstream";

// ---- Whole runs ----

TEST(Presentation, PlaysToTheLastFrameInStepWithTheMusic) {
    showdir dir(production(0, 20));
    ran o = runshow(dir.path);
    ASSERT_FALSE(o.hung);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, showout);
    EXPECT_EQ(errlines(o), std::vector<std::string>{showerr});
    EXPECT_EQ(steps(o), std::string(runsteps) + ", closestream, soundclose, destroywindow, exit 0");
    std::vector<pass> v = passes(o);
    checkpasses(v, 0, 20, true);
    // The music, not the drawing, moved the frames: more passes than frames, and never backwards. A slow
    // pass (the GL driver compiling a new state) may skip frames, as the music clock intends.
    EXPECT_GT(v.size(), size_t(20));
    for (size_t i = 1; i < v.size(); i++) EXPECT_GE(v[i].frame, v[i - 1].frame) << "pass " << i;
    EXPECT_GE(v.back().time, 20 * 1000 / 15);
}

TEST(Presentation, FrameRangeEdges) {
    struct row {
        const char* what;
        int16_t first, last;
    };
    const row rows[] = {
        {"lastframe 0: one frame presented, showing firstframe", 0, 0},
        {"negative firstframe: a cleared first frame, then the frame of the play time", -5, 6},
        {"firstframe past lastframe is drawn without a comparison", 5, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        showdir dir(production(r.first, r.last));
        ran o = runshow(dir.path);
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(errlines(o), std::vector<std::string>{showerr});
        EXPECT_EQ(steps(o), std::string(runsteps) + ", closestream, soundclose, destroywindow, exit 0");
        std::vector<pass> v = passes(o);
        checkpasses(v, r.first, r.last, true);
        if (r.last == 0) {
            EXPECT_EQ(v.size(), 1u);
        }
        if (r.first < 0) {
            ASSERT_GE(v.size(), 2u);
            EXPECT_FALSE(v[0].drawn);
            EXPECT_TRUE(v[1].drawn);
        }
    }
}

// A signal ends the run as a quit would, through the whole shutdown, and the status tells which it was.
TEST(Presentation, SignalsEndTheRunThroughTheShutdownWithTheirStatus) {
    struct row {
        int sig, status;
    };
    for (const row& r : {row{SIGTERM, 143}, row{SIGINT, 130}, row{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(r.sig));
        showdir dir(production(0, 32767));  // would play for over half an hour
        ran o = runshow(dir.path, {}, r.sig);
        const std::string s = std::to_string(r.status);
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, r.status);
        EXPECT_EQ(o.out, showout);  // a normal exit: the buffered output is all there
        EXPECT_EQ(errlines(o), std::vector<std::string>{showerr});
        EXPECT_EQ(steps(o), std::string(runsteps) + ", quit " + s + ", closestream, soundclose, destroywindow, exit " + s);
        checkpasses(passes(o), 0, 32767, false);
    }
}

// --still draws its moment once, with no music and no pass of the live loop, and holds it until the run
// is ended; a time past the end holds the last frame.
TEST(Presentation, StillHoldsOneMomentWithoutMusicUntilEnded) {
    struct row {
        const char* at;
        const char* shown;
    };
    for (const row& r : {row{"0.5", "0.500 s"}, row{"f3", "0.200 s"}, row{"99", "1.267 s"}}) {
        SCOPED_TRACE(r.at);
        showdir dir(production(0, 20));
        ran o = runshow(dir.path, {}, SIGTERM, {"--still", r.at});
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.status, 143);
        EXPECT_EQ(steps(o), std::string("setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, still drawn at ") +
                                r.shown + ", quit 143, closestream, soundclose, destroywindow, exit 143");
        EXPECT_TRUE(passes(o).empty());
    }
}

// The variables that make one platform call fail inside the real program (tests/shims/failcall.c).
// The shim comes before the sanitizer's runtime in the load order, which that runtime would refuse.
std::vector<std::string> failcall(const char* call) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + MIREWORT_FAILCALL, std::string("MIREWORT_FAIL=") + call,
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

// A signal in the middle of start-up (here while the GL context is made) ends it at the next step: what
// was made so far is let go in the shutdown's order, and nothing is drawn.
TEST(Presentation, SignalDuringStartUpEndsItBeforeTheNextStep) {
    struct row {
        int sig, status;
    };
    for (const row& r : {row{SIGTERM, 143}, row{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(r.sig));
        showdir dir(production());
        ran o = runshow(dir.path, failcall(("raise:" + std::to_string(r.sig)).c_str()));
        const std::string s = std::to_string(r.status);
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, r.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(errlines(o), std::vector<std::string>{});
        EXPECT_EQ(steps(o), "setsoundoutput, soundinit, openstream, makewindow, makecontext, signal " +
                                std::to_string(r.sig) + ", closestream, soundclose, destroywindow, exit " + s);
        EXPECT_TRUE(passes(o).empty());
    }
}

// The line after the box when a production file is not there at all starts with the file and the
// folder (the wording whole is checked in tests/cmdline_test.cpp).
std::string missing(const char* file) { return std::string("mirewort: ") + file + " in /"; }

TEST(Presentation, FailedStartUpShowsItsBoxAndEndsWithStatusOne) {
    struct row {
        const char* what;
        void (*change)(files&);
        std::vector<std::string> vars;
        std::vector<std::string> err;  // each line's start
        const char* out;
        const char* steps;
    };
    const row rows[] = {
        {"no output device", [](files&) {}, {"SDL_AUDIODRIVER=nosuchdriver"},
         {"Error initializing output device.", "mirewort: no sound output device ("}, "",
         "setsoundoutput, soundinit, soundclose, exit 1"},
        {"no track", [](files& f) { f.erase("data/track.mp3"); }, {},
         {"File not found", missing("data/track.mp3")}, "",
         "setsoundoutput, soundinit, openstream, soundclose, exit 1"},
        {"a track that is not MP3",
         [](files& f) {
             std::string text(4000, 'x');
             f["data/track.mp3"].assign(text.begin(), text.end());
         },
         {}, {"Unknown file format"}, "", "setsoundoutput, soundinit, openstream, soundclose, exit 1"},
        {"no window", [](files&) {}, {"SDL_VIDEODRIVER=dummy"},
         {"ERROR: creating window"}, "", "setsoundoutput, soundinit, openstream, makewindow, soundclose, exit 1"},
        {"no GL context", [](files&) {}, failcall("context"), {"ERROR: creating OpenGL context"}, "",
         "setsoundoutput, soundinit, openstream, makewindow, makecontext, soundclose, destroywindow, exit 1"},
        {"no mesh", [](files& f) { f.erase("data/1.plm"); }, {},
         {"Unable to open file: No such file or directory", "MESH error: couldn't load!",
          missing("data/1.plm")},
         "",
         "setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, soundclose, destroywindow, "
         "exit 1"},
        {"a bad mesh",
         [](files& f) {
             wmesh m = showmesh();
             m.objects[0].faces[0].v[1] = 7;
             f["data/1.plm"] = writemesh(m);
         },
         {},
         {showerr, "data/1.plm: object 'box' face 0 has vertex index 7, but the object has 3 vertices",
          "MESH error: couldn't load!"},
         " (!)-- Texture 'gfx\\nothere.tga' not found.\n",
         "setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, soundclose, destroywindow, "
         "exit 1"},
        {"no animation", [](files& f) { f.erase("data/1a.plm"); }, {},
         {showerr, "Unable to open file: No such file or directory", "ANIM error: couldn't load!",
          missing("data/1a.plm")},
         " (!)-- Texture 'gfx\\nothere.tga' not found.\nobj 'leaf' face 0 has no material!\n",
         "setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, soundclose, destroywindow, "
         "exit 1"},
        {"a bad animation", [](files& f) { f["data/1a.plm"].resize(30); }, {},
         {showerr, "data/1a.plm: file ends inside", "ANIM error: couldn't load!"},
         " (!)-- Texture 'gfx\\nothere.tga' not found.\nobj 'leaf' face 0 has no material!\n",
         "setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, soundclose, destroywindow, "
         "exit 1"},
        {"the stream cannot play", [](files&) {}, failcall("stdthread"), {showerr, "Playing the sound failed."},
         " (!)-- Texture 'gfx\\nothere.tga' not found.\nobj 'leaf' face 0 has no material!\nno animakeys!\n",
         "setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, playstream, soundclose, "
         "destroywindow, exit 1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        files f = production();
        r.change(f);
        showdir dir(f);
        ran o = runshow(dir.path, r.vars);
        const std::vector<std::string> err = errlines(o);
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, r.out);
        ASSERT_EQ(err.size(), r.err.size()) << testing::PrintToString(err);
        for (size_t i = 0; i < r.err.size(); i++) EXPECT_EQ(err[i].compare(0, r.err[i].size(), r.err[i]), 0) << err[i];
        EXPECT_EQ(steps(o), r.steps);
        EXPECT_TRUE(passes(o).empty());
    }
}

// ---- The command line ----

TEST(CommandLine, OptionsPrintOrRefuseWithTheirStatus) {
    struct row {
        std::vector<std::string> args;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // all of standard error
    };
    const row rows[] = {
        {{"--help"}, 0, "usage: mirewort [--fullscreen | --window WxH] [--still TIME | --controls | --watch | --follow]\n", ""},
        {{"--version"}, 0, "mirewort ", ""},
        {{"--frobnicate"}, 64, "", "mirewort: unknown option '--frobnicate'; see mirewort --help\n"},
        {{"-x", "--help"}, 64, "", "mirewort: unknown option '-x'; see mirewort --help\n"},
        {{"--window"}, 64, "", "mirewort: --window needs a size (1280x960); see mirewort --help\n"},
        {{"--window", "0x480"}, 64, "", "mirewort: --window takes a size (1280x960), not '0x480'; see mirewort --help\n"},
        {{"--window", "640x"}, 64, "", "mirewort: --window takes a size (1280x960), not '640x'; see mirewort --help\n"},
        {{"--window", "640x480x2"}, 64, "", "mirewort: --window takes a size (1280x960), not '640x480x2'; see mirewort --help\n"},
        {{"--window", "-640x480"}, 64, "", "mirewort: --window takes a size (1280x960), not '-640x480'; see mirewort --help\n"},
        {{"--window", "800x600", "--fullscreen"}, 64, "",
         "mirewort: --fullscreen and --window exclude each other; see mirewort --help\n"},
        {{"--still", "12,5"}, 64, "", "mirewort: --still takes a time (12.5, 1:05 or f187), not '12,5'; see mirewort --help\n"},
        {{"--still"}, 64, "", "mirewort: --still needs a time (12.5, 1:05 or f187); see mirewort --help\n"},
        {{"--start", "1", "x"}, 64, "", "mirewort: --start goes with --controls, --watch and --follow; see mirewort --help\n"},
        {{"--still", "3", "--controls"}, 64, "", "mirewort: --still and --controls exclude each other; see mirewort --help\n"},
        {{"--watch", "--still", "3"}, 64, "", "mirewort: --still and --watch exclude each other; see mirewort --help\n"},
        {{"a", "b"}, 64, "", "mirewort: one production folder only ('a' and 'b'); see mirewort --help\n"},
        {{"no/such/folder"}, 1, "",
         "mirewort: no/such/folder: No such file or directory; give the path of a production folder (data/, gfx/)\n"},
    };
    showdir empty(files{});
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        std::vector<std::string> args{bin("mirewort")};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ran o = run(args, {empty.path, {"MIREWORT_TRACE=1"}, 60});
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.status, r.status);
        EXPECT_EQ(o.out.compare(0, std::strlen(r.out), r.out), 0) << o.out;
        if (r.status != 0) {
            EXPECT_EQ(o.out, "");
        }
        EXPECT_EQ(o.err, r.err);  // nothing started: not even the trace
    }
}

// A folder given plays as if mirewort ran in it; a bigger picture keeps its 4:3 shape in the middle.
TEST(CommandLine, PlaysTheFolderGivenAtTheSizeAsked) {
    showdir show(production(0, 5));
    showdir elsewhere(files{});
    struct row {
        std::vector<std::string> args;
        const char* viewport;  // the trace's line, or none for the default 640 x 480
    };
    const row rows[] = {
        {{show.path}, nullptr},
        {{"--window", "800x480", show.path}, "viewport 80 0 640 480 of 800x480"},
        {{"--window", "640x960", "--", show.path}, "viewport 0 240 640 480 of 640x960"},
        {{"--window", "1280x960", show.path}, "viewport 0 0 1280 960 of 1280x960"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        std::vector<std::string> args{bin("mirewort")};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ran o = run(args, {elsewhere.path, {"MIREWORT_TRACE=1"}, 180});
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, showout);
        std::string want = "setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, ";
        if (r.viewport) want += std::string(r.viewport) + ", ";
        EXPECT_EQ(steps(o), want + "playstream, closestream, soundclose, destroywindow, exit 0");
        checkpasses(passes(o), 0, 5, true);
    }
}

}  // namespace

namespace {

// Full screen takes the desktop's size, and the picture the largest 4:3 box centred in it.
TEST(CommandLine, FullscreenCoversTheDesktop) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_DisplayMode desktop{};
    const int got = SDL_GetDesktopDisplayMode(0, &desktop);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_EQ(got, 0) << SDL_GetError();
    if (desktop.w == 640 && desktop.h == 480) GTEST_SKIP() << "the desktop is the picture's own size";
    showdir show(production(0, 3));
    ran o = run({bin("mirewort"), "--fullscreen"}, {show.path, {"MIREWORT_TRACE=1"}, 180});
    ASSERT_FALSE(o.hung);
    EXPECT_EQ(o.status, 0);
    const viewbox b = fitview(desktop.w, desktop.h);
    char want[96];
    std::snprintf(want, sizeof want, "viewport %d %d %d %d of %dx%d", b.x, b.y, b.w, b.h, desktop.w, desktop.h);
    EXPECT_EQ(steps(o), "setsoundoutput, soundinit, openstream, makewindow, makecontext, setupscene, " +
                            std::string(want) + ", playstream, closestream, soundclose, destroywindow, exit 0");
}

TEST(FitView, LargestCentredFourByThreeBox) {
    struct row {
        int32_t w, h;
        viewbox b;
    };
    const row rows[] = {
        {640, 480, {0, 0, 640, 480}},    {1920, 1080, {240, 0, 1440, 1080}}, {1080, 1920, {0, 555, 1080, 810}},
        {1281, 960, {0, 0, 1280, 960}},  {1, 1, {0, 0, 1, 0}},
    };
    for (const row& r : rows) {
        const viewbox b = fitview(r.w, r.h);
        EXPECT_EQ(b.x, r.b.x) << r.w << "x" << r.h;
        EXPECT_EQ(b.y, r.b.y) << r.w << "x" << r.h;
        EXPECT_EQ(b.w, r.b.w) << r.w << "x" << r.h;
        EXPECT_EQ(b.h, r.b.h) << r.w << "x" << r.h;
    }
}

}  // namespace
