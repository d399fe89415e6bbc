// The presentation as a user runs it: the real program, headless, on tiny productions written here.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frameclock.h"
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
ran runshow(const std::string& dir, const std::vector<std::string>& vars = {}, int sendsignal = 0) {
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
    return run({bin("mirewort")}, opts);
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

std::vector<uint8_t> track(double seconds) {
    const int rate = 44100;
    return encodemp3(tonepcm(2, rate, int(seconds * rate), 330.0, 6000), 2, rate, 64);
}

std::vector<uint8_t> pixels(int w, int h, int bpp, uint8_t v) { return std::vector<uint8_t>(size_t(w * h * bpp), v); }

// A box with a found image and a leaf whose material falls back and whose track has no keys, so the
// loaders each print a line; a missing material image prints one more. A 1.5 s track.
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
    f["data/track.mp3"] = track(1.5);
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

TEST(Presentation, SignalEndsTheRunLikeAClose) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        showdir dir(production(0, 32767));  // would play for over half an hour
        ran o = runshow(dir.path, {}, sig);
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, showout);  // a normal exit: the buffered output is all there
        EXPECT_EQ(errlines(o), std::vector<std::string>{showerr});
        EXPECT_EQ(steps(o), std::string(runsteps) + ", quit 0, closestream, soundclose, destroywindow, exit 0");
        checkpasses(passes(o), 0, 32767, false);
    }
}

// The variables that make one platform call fail inside the real program (tests/shims/failcall.c).
// The shim comes before the sanitizer's runtime in the load order, which that runtime would refuse.
std::vector<std::string> failcall(const char* call) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + MIREWORT_FAILCALL, std::string("MIREWORT_FAIL=") + call,
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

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
         {"Error initializing output device."}, "", "setsoundoutput, soundinit, soundclose, exit 1"},
        {"no track", [](files& f) { f.erase("data/track.mp3"); }, {},
         {"File not found"}, "", "setsoundoutput, soundinit, openstream, soundclose, exit 1"},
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
         {"Unable to open file: No such file or directory", "MESH error: couldn't load!"}, "",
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
         {showerr, "Unable to open file: No such file or directory", "ANIM error: couldn't load!"},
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

}  // namespace
