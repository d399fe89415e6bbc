// mirewort --controls and --watch as a viewer uses them: the real program in a real X window (Xvfb), keys
// sent through the window system (xdotool), the screen read back through Xlib.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "app/follow.h"
#include "app/frameclock.h"
#include "app/player.h"
#include "app/timearg.h"
#include "platform/streampos.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/xplayer.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

using namespace xplayer;

// A 12 s show that moves all through: a box sliding past a camera, the overlay fading over it.
wanim movinganim(float eyex) {
    // Only eyex differs between versions, so a new version pictures the same moment differently
    // while frames and times stay as they were: 180 frames at 15 a second, 12 s.
    wanim a;
    a.firstframe = 0;
    a.lastframe = 180;
    a.cams = {stillcam({eyex, -60, 0}, {0, 0, 0}, 0.8f)};
    wtrack box;
    box.name = "box";
    // Keys hold till the next one: one every other frame, so that every moment has its picture.
    for (int16_t f = 0; f < 180; f += 2) box.keys.push_back(movekey(f, {-30 + f / 3.0f, 0, (f % 20) / 4.0f - 2}));
    a.tracks = {box};
    return a;
}

files movingshow() {
    wmesh m;
    m.materials.resize(1);
    m.materials[0].image = "leaf.tga";
    m.objects = {flattriangle("box", 0)};
    std::vector<uint8_t> leaf;
    // The byte count must match the size and depth given to writetga: 16 texels of 3 bytes for 4 x
    // 4 at 24 bits, and below 64 texels of 4 bytes for 8 x 8 at 32. The values stay within a byte:
    // the last ones are 200 - 150 = 50 here and 63 * 4 = 252 there.
    for (int i = 0; i < 16; i++) leaf.insert(leaf.end(), {uint8_t(40 * (i % 4)), uint8_t(200 - 10 * i), 90});
    std::vector<uint8_t> plova;
    for (int i = 0; i < 64; i++) plova.insert(plova.end(), {uint8_t(i * 4), 60, 120, 180});
    files f;
    f["data/1.plm"] = writemesh(m);
    f["data/1a.plm"] = writeanim(movinganim(0));
    // The music lasts 13 s, a second longer than the animation, so the sound is still running when
    // the last frame comes.
    f["data/track.mp3"] = encodemp3(tonepcm(2, 44100, 44100 * 13, 330.0, 6000), 2, 44100, 64);
    f["gfx/leaf.tga"] = writetga(4, 4, 24, leaf);
    f["gfx/plova.tga"] = writetga(8, 8, 32, plova);
    return f;
}

// A file replaced as the project's writers replace it: written aside, renamed into place.
void replacefile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The rename puts the whole file in place in one step, so a program watching the folder never
    // opens a half-written one under the real name. A failed ASSERT here leaves only this helper;
    // the calling test goes on.
    ASSERT_TRUE(writefile(path + ".new", bytes));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}


// One drawing pass: the frame it drew and the music's time it reported, in milliseconds. The time
// belongs to the pass after it: the tests expect each frame to be frameat() of the previous pass's
// time.
struct pass {
    int frame, time;
};

// The trace's drawing passes after the first line holding `after`.
std::vector<pass> passesafter(const std::string& err, const std::string& after) {
    std::vector<pass> v;
    // The first match counts, so the marker must be text that does not occur earlier in the trace.
    // Without a match the list is empty, which callers must check before they use front() or
    // back().
    const size_t from = err.find(after);
    if (from == std::string::npos) return v;
    for (const std::string& l : lines(err.substr(from))) {
        pass p;
        if (std::sscanf(l.c_str(), "trace: pass frame=%d drawn time=%d", &p.frame, &p.time) == 2) v.push_back(p);
    }
    return v;
}

// gtest builds a new fixture for each test, so each starts from a fresh movingshow(), whatever
// files another test has replaced.
class Controls : public playertest {
protected:
    Controls() : playertest(movingshow()) {}
};

TEST_F(Controls, PausedSeeksHoldTheStillOfTheirMomentThenPlayOnInStep) {
    child show({bin("mirewort"), "--controls", dir.path}, vars(), dir.path + "/err.txt");
    ASSERT_TRUE(show.waitfor("trace: pass frame=")) << show.err();
    // Pausing first and then going Home makes the result independent of how long the program took
    // to start: from 0, two steps of 5 s give 10 s, which is frame 150.
    x->keys({"space", "Home", "Right", "Right"});
    ASSERT_TRUE(show.waitfor("still drawn at 10.000 s")) << show.err();
    sleepms(100);
    const std::vector<uint8_t> paused = x->grab();
    ASSERT_EQ(paused.size(), size_t(640 * 480 * 3));
    EXPECT_NE(std::count(paused.begin(), paused.end(), paused[0]), long(paused.size())) << "a picture, not a blank";
    const std::string err = show.err();
    EXPECT_NE(err.find("trace: display at"), std::string::npos) << "the display is there while paused";
    // The grabbed picture carries the display and the rendered still does not, so both go through
    // beside() with the same trace before they are compared.
    EXPECT_EQ(beside(paused, err), beside(renderstill(dir.path, "10"), err)) << "the paused moment is mirewort-render --still 10";
    // This guards the comparison above against passing for any picture. 9.9 s falls in frame 148,
    // where the box is at x = 19.33 and z = 0; at frame 150 it is at x = 20 and z = 0.5.
    EXPECT_NE(beside(paused, err), beside(renderstill(dir.path, "9.9"), err)) << "a moment of its own";
    EXPECT_EQ(x->title(), "mirewort 0:10.0 / 0:12.0, frame 150\n");
    sleepms(1000);
    EXPECT_EQ(x->grab(), paused) << "nothing moves while paused";
    // Covered by another window and uncovered, the held picture is drawn again, the same.
    coverscreen(x->x, 640, 480, 200);
    // The text spans two lines, so it matches only when the still is drawn twice in a row at this
    // moment; the one drawing after the seek is not enough.
    ASSERT_TRUE(show.waitfor("still drawn at 10.000 s frame=150\ntrace: still drawn at 10.000 s")) << show.err();
    sleepms(100);
    EXPECT_EQ(x->grab(), paused);

    // Played on: the frames follow the music from the moment held, at the music's pace.
    x->keys({"space"});
    ASSERT_TRUE(show.waitfor("trace: play from 10.000 s")) << show.err();
    // The clock starts once the trace line has been seen, a little after the music did, and stops
    // before the trace is read again. The limits below have to absorb both delays.
    const wallclock::time_point resumed = wallclock::now();
    sleepms(700);
    const double wall = std::chrono::duration<double, std::milli>(wallclock::now() - resumed).count();
    std::vector<pass> v = passesafter(show.err(), "trace: play from 10.000 s");
    ASSERT_GT(v.size(), 3u) << show.err();
    EXPECT_EQ(v[0].frame, 150);
    for (size_t i = 1; i < v.size(); i++) {
        // Each frame must follow from the time of the pass before it. The first pass has none
        // before it, so its frame is checked against the held moment instead.
        EXPECT_EQ(v[i].frame, frameat(v[i - 1].time)) << "pass " << i;
        EXPECT_GE(v[i].time, v[i - 1].time);
    }
    EXPECT_GE(v[0].time, 10000);
    EXPECT_LE(v[0].time, 10000 + 250);
    // For a wall time of 700 ms the last pass must lie between 430 and 830 ms after the 10 s mark,
    // which allows for a slow start and for passes some way apart.
    EXPECT_GT(v.back().time - 10000, wall * 0.7 - 60) << wall;
    EXPECT_LT(v.back().time - 10000, wall * 1.1 + 60) << wall;

    x->keys({"Escape"});
    EXPECT_EQ(show.wait(), 0) << show.err();
}

// The seeks' trace lines after the first one.
std::vector<std::string> seeks(const std::string& err) {
    std::vector<std::string> v;
    for (const std::string& l : lines(err))
        if (l.compare(0, 15, "trace: seek to ") == 0) v.push_back(l.substr(7));
    // Pausing traces a seek too, at whatever moment the key arrived. That time cannot be
    // predicted, so the first line is dropped and the caller must pause before any other seek.
    if (!v.empty()) v.erase(v.begin());
    return v;
}

std::string seekline(fraction t, const char* paused = " paused") {
    // The time is first cut to a whole sample at 44100 Hz, then turned into milliseconds and into
    // a frame: 5 s is sample 220500, 5000 ms and frame 75.
    const int32_t ms = heardtime(uint64_t(t.num * 44100 / t.den), 44100);
    return "seek to " + showtime(t) + " frame=" + std::to_string(frameat(ms)) + paused;
}

TEST_F(Controls, SeeksStayInsideTheShowAndTheEndHoldsTillReplay) {
    child show({bin("mirewort"), "--controls", dir.path}, vars(), dir.path + "/err.txt");
    ASSERT_TRUE(show.waitfor("trace: pass frame=")) << show.err();
    // Left at 0 stays at 0; End is the last drawable frame's start, and Right past it stays there.
    x->keys({"space", "Home", "Left", "End", "Right", "Left", "End", "space"});
    ASSERT_TRUE(show.waitfor("trace: end held at")) << show.err();
    sleepms(300);
    const std::string held = show.err();
    // The closing space plays on from the last frame's start, so the end comes within about 0.07
    // s; 300 ms later no further pass may have been traced.
    EXPECT_EQ(held.substr(held.find("trace: end held at")).find("pass frame="), std::string::npos)
        << "nothing is drawn after the end";
    // R plays it again from 0.
    x->keys({"r"});
    ASSERT_TRUE(show.waitfor("trace: play from 0.000 s")) << show.err();
    ASSERT_TRUE(show.waitfor("trace: pass frame=0 drawn")) << show.err();
    x->keys({"Escape"});
    EXPECT_EQ(show.wait(), 0) << show.err();
    // framestart() counts in 44100ths of a second here, so 5 s back is 5 * 44100 off the
    // numerator: from about 11.93 s to about 6.93 s, frame 104. The list below follows the keys in
    // order from Home, with R's return to 0 last.
    const fraction zero{0, 1}, last = framestart(179), back{last.num - 5 * 44100, 44100};
    const std::vector<std::string> want = {seekline(zero), seekline(zero), seekline(last), seekline(last),
                                           seekline(back), seekline(last), seekline(zero)};
    EXPECT_EQ(seeks(show.err()), want);
}

TEST_F(Controls, WithoutTheOptionKeysButEscapeChangeNothing) {
    child show({bin("mirewort"), dir.path}, vars(), dir.path + "/err.txt");
    ASSERT_TRUE(show.waitfor("trace: pass frame=")) << show.err();
    x->keys({"space", "Left", "Right", "Home", "End", "r", "k", "F1"});
    sleepms(300);
    EXPECT_EQ(x->title(), "mirewort\n");
    x->keys({"Escape"});
    EXPECT_EQ(show.wait(), 0) << show.err();
    const std::string err = show.err();
    EXPECT_EQ(err.find("seek"), std::string::npos);
    EXPECT_EQ(err.find("still"), std::string::npos);
    // Had one of the keys moved the time, a frame would no longer follow from the previous pass's
    // time, or the time would run backwards.
    std::vector<pass> v = passesafter(err, "trace: playstream");
    ASSERT_GT(v.size(), 3u);
    for (size_t i = 1; i < v.size(); i++) {
        EXPECT_EQ(v[i].frame, frameat(v[i - 1].time)) << "pass " << i;
        EXPECT_GE(v[i].time, v[i - 1].time) << "pass " << i;
    }
}

TEST_F(Controls, WatchLoadsAChangedAnimationAtTheSameTimeAndKeepsTheOldShowOnABrokenOne) {
    child show({bin("mirewort"), "--watch", dir.path}, vars(), dir.path + "/err.txt");
    ASSERT_TRUE(show.waitfor("trace: pass frame=")) << show.err();
    // --watch is given without --controls, yet these keys are expected to work, so --watch has to
    // bring the controls with it.
    x->keys({"space", "Home", "Right"});
    ASSERT_TRUE(show.waitfor("still drawn at 5.000 s")) << show.err();
    sleepms(100);
    const std::vector<uint8_t> before = x->grab();

    // A shifted camera: a new picture of the same moment, as the exporter draws the new production.
    replacefile(dir.path + "/data/1a.plm", writeanim(movinganim(8)));
    ASSERT_TRUE(show.waitfor("trace: reloaded in")) << show.err();
    // The pattern begins with the end of the reload's own line, so the still drawn earlier for the
    // seek cannot satisfy it.
    EXPECT_TRUE(show.waitfor("at 5.000 s\ntrace: still drawn at 5.000 s frame=75\n")) << show.err();
    sleepms(100);
    const std::vector<uint8_t> after = x->grab();
    EXPECT_NE(after, before);
    // renderstill() reads the folder as it is now, so this has to come before the broken file
    // replaces the good one.
    EXPECT_EQ(beside(after, show.err()), beside(renderstill(dir.path, "5"), show.err()));
    EXPECT_EQ(x->title(), "mirewort 0:05.0 / 0:12.0, frame 75\n");

    // A broken one: the loader's lines, one line that the old show goes on, and it does.
    std::vector<uint8_t> broken = writeanim(movinganim(-8));
    broken.resize(broken.size() / 2);
    replacefile(dir.path + "/data/1a.plm", broken);
    ASSERT_TRUE(show.waitfor("mirewort: the changed production did not load; the old show goes on\n")) << show.err();
    sleepms(100);
    const std::vector<uint8_t> kept = x->grab();
    // The reference is the earlier grab, since the folder no longer holds an animation that a
    // still could be rendered from.
    EXPECT_EQ(beside(kept, show.err()), beside(after, show.err()));
    EXPECT_NE(kept, after) << "the display says the old show goes on";
    EXPECT_EQ(x->title(), "mirewort 0:05.0 / 0:12.0, frame 75 (the changed files did not load: the old show goes on)\n");
    const std::string err = show.err();
    EXPECT_NE(err.find("ANIM error: couldn't load!"), std::string::npos) << err;

    // Played on, a changed soundtrack starts the music again at the time it was at.
    x->keys({"space"});
    ASSERT_TRUE(show.waitfor("trace: play from 5.000 s")) << show.err();
    // The halved animation is still in the folder at this point, so the new soundtrack has to be
    // taken up even though the animation beside it does not load.
    replacefile(dir.path + "/data/track.mp3", encodemp3(tonepcm(2, 44100, 44100 * 13, 440.0, 6000), 2, 44100, 64));
    ASSERT_TRUE(show.waitfor("trace: track reloaded at")) << show.err();
    x->keys({"Escape"});
    EXPECT_EQ(show.wait(), 0) << show.err();
    const std::string all = show.err();
    int at = 0;
    // Only whole seconds are read, so the first pass may lie anywhere in that second, plus 100 ms:
    // for 5 it must be from 5000 to 6100 ms.
    ASSERT_EQ(std::sscanf(all.substr(all.find("trace: track reloaded at")).c_str(), "trace: track reloaded at %d", &at), 1);
    std::vector<pass> v = passesafter(all, "trace: track reloaded at");
    ASSERT_FALSE(v.empty());
    EXPECT_GE(v.front().time, at * 1000);
    EXPECT_LE(v.front().time, at * 1000 + 1100);
}

// mirewort --follow with a pipe for its standard input, its answers in a file.
struct followed {
    // The pipe's write end, owned by this struct; -1 means that it is closed or was never opened.
    int in = -1;
    std::unique_ptr<child> show;
    followed(const std::string& dir, const std::vector<std::string>& vars) {
        int p[2];
        // O_CLOEXEC keeps the write end out of the started program. If the program held a copy, it
        // would never see the end of its own input. When the pipe fails, show stays null.
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        show = std::make_unique<child>(std::vector<std::string>{bin("mirewort"), "--follow", dir}, vars, dir + "/err.txt",
                                       -1, p[0], dir + "/out.txt");
        ::close(p[0]);
        in = p[1];
    }
    // The destructor's body runs before the members are destroyed, so the program sees its input
    // end before its child object goes.
    ~followed() { closeinput(); }
    void send(const std::string& text) { ASSERT_EQ(::write(in, text.data(), text.size()), ssize_t(text.size())); }
    void closeinput() {
        // Resetting to -1 lets a test close the input itself and the destructor call this again,
        // without closing a descriptor number that has since been reused.
        if (in >= 0) ::close(in);
        in = -1;
    }
};

std::string paused(fraction at, int32_t frame) { return followanswer(at, frame, state_paused); }

TEST_F(Controls, FollowSeekThenPauseHoldsTheStillOfThatMoment) {
    followed f(dir.path, vars());
    ASSERT_TRUE(f.show->waitfor("trace: pass frame=")) << f.show->err();
    // Both answers must give exactly 10.000: the pause is applied before any of the music after
    // the seek has played.
    f.send("seek 10\npause\n");
    const std::vector<std::string> got = f.show->outlines(2);
    ASSERT_EQ(got, (std::vector<std::string>{"at 10.000 150 playing", "at 10.000 150 paused"})) << f.show->err();
    sleepms(100);
    EXPECT_EQ(beside(x->grab(), f.show->err()), beside(renderstill(dir.path, "10"), f.show->err()))
        << "the moment is mirewort-render --still 10";
    f.send("quit\n");
    EXPECT_EQ(f.show->wait(), 0) << f.show->err();
    // A third line is asked for, but the last one is still the pause's: quit gets no answer.
    EXPECT_EQ(f.show->outlines(3).back(), "at 10.000 150 paused");
}

TEST_F(Controls, FollowAnswersEachCommandInOrderAndBadLinesChangeNothing) {
    followed f(dir.path, vars());
    ASSERT_TRUE(f.show->waitfor("trace: pass frame=")) << f.show->err();
    // One write: each command is still applied after the one before is answered.
    f.send("pause\nseek 5\nwhere\njump 3\nseek 1e3\nseek\n\nplay now\nwhere\nseek f30\nseek 0:07.5\nseek 99\n"
           "play\nseek 2\nwhere\npause\n");
    const std::vector<std::string> got = f.show->outlines(16);
    ASSERT_EQ(got.size(), 16u) << f.show->err();
    // Entry 0 is a blank that the loop skips, because the first pause lands at an unknown time.
    // The seek to 0:07.5 is 15/2 s, or 112.5 frames, cut to 112. The where after the five bad
    // lines still gives 5 s.
    const std::vector<std::string> fixed = {
        "", paused({5, 1}, 75), paused({5, 1}, 75),
        "error: unknown command \"jump\"; see docs/follow.md",
        "error: \"1e3\" is not a time (12.5, 1:05 or f187)",
        "error: seek needs a time, such as seek 12.5 or seek f187; see docs/follow.md",
        "error: an empty line; see docs/follow.md",
        "error: play takes nothing after it, not \"now\"",
        paused({5, 1}, 75), paused(framestart(30), 30), paused({15, 2}, 112), paused(framestart(179), 179),
    };
    for (size_t i = 1; i < fixed.size(); i++) EXPECT_EQ(got[i], fixed[i]) << "answer " << i;
    EXPECT_EQ(got[0].substr(got[0].size() - 7), " paused");
    // Played on from the last frame's moment, then a seek while playing keeps playing.
    EXPECT_EQ(got[12].substr(got[12].size() - 8), " playing") << got[12];
    EXPECT_EQ(got[13], "at 2.000 30 playing");
    double t = 0;
    int frame = 0;
    // The time moves on while playing, so only its agreement with the frame can be checked.
    // Rounding recovers the printed milliseconds, where a product just under a whole number would
    // otherwise lose one.
    ASSERT_EQ(std::sscanf(got[14].c_str(), "at %lf %d playing", &t, &frame), 2) << got[14];
    EXPECT_GE(t, 2.0);
    EXPECT_EQ(frame, frameat(int32_t(std::lround(t * 1000))));
    EXPECT_EQ(got[15].substr(got[15].size() - 7), " paused");
    // A seek past the end is no error in the answers, where it gives the last frame's moment; the
    // note about it goes to standard error.
    EXPECT_NE(f.show->err().find("mirewort: seek 99 is past the end of the show (12.000 s): its last frame, 179, at 11.934 s\n"),
              std::string::npos)
        << f.show->err();
    // The input's end quits as quit does.
    f.closeinput();
    EXPECT_EQ(f.show->wait(), 0) << f.show->err();
}

// Not a production: the start-up failure of the player without the option, line for line.
TEST(Watch, AFolderThatIsNoProductionFailsAsWithoutTheOption) {
    showdir empty({});
    // SDL's offscreen and dummy drivers let both runs go without a screen or a sound device, so
    // that the missing production is what stops them.
    runopts opts{"", {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"}, 60};
    ran plain = run({bin("mirewort"), empty.path}, opts);
    ran watched = run({bin("mirewort"), "--watch", empty.path}, opts);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(watched.status, plain.status);
    EXPECT_EQ(watched.out, plain.out);
    EXPECT_EQ(watched.err, plain.err);
}

TEST(Watch, ClockTextIsMinutesAndSecondsToATenthTruncated) {
    EXPECT_EQ(clocktext(0), "0:00.0");
    EXPECT_EQ(clocktext(42.39), "0:42.3");
    EXPECT_EQ(clocktext(79), "1:19.0");
    // Rounding would give 10:00.0 here. Minutes are not carried into hours, so 3600 s is 60:00.0,
    // and a time before 0 shows as 0.
    EXPECT_EQ(clocktext(599.99), "9:59.9");
    EXPECT_EQ(clocktext(3600), "60:00.0");
    EXPECT_EQ(clocktext(-1), "0:00.0");
}

}  // namespace
