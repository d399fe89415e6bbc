// The player's on-screen display and keys as a viewer meets them, in a real X window (Xvfb): the time
// drawn after a key, gone 2 s later, there while paused, never in a still or an export; each key; the
// start at a time and the run without a sound device.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/timearg.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/tinyshow.h"
#include "tests/xplayer.h"
#include "tools/writer/writer.h"

namespace {

using namespace xplayer;

// A show that stands still for 10 s: one box, one camera, no card images, so that once the title's fade
// has come in (within a second) every moment's picture is the same and only the display changes it.
files stillshow() {
    wanim a = tinyshow::anim();
    a.lastframe = 150;
    files f = tinyshow::production(tinyshow::mesh(), a);
    f["data/track.mp3"] = fixture::music(11);
    f.erase("gfx/sunset.tga");
    return f;
}

// The display's box from the trace's last line of it: x, y, width, height.
std::vector<int> displaybox(const std::string& err) {
    std::vector<int> box(4, 0);
    for (const std::string& l : lines(err))
        std::sscanf(l.c_str(), "trace: display at %d %d %d %d", &box[0], &box[1], &box[2], &box[3]);
    return box;
}

// Pixels that differ between two grabs, and how many of them lie outside a box.
struct difference {
    long all = 0, outside = 0;
};
difference differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<int>& box) {
    difference d;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const size_t i = (size_t(y) * 640 + size_t(x)) * 3;
            if (a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2]) continue;
            d.all++;
            d.outside += x < box[0] || y < box[1] || x >= box[0] + box[2] || y >= box[1] + box[3];
        }
    return d;
}

class Display : public playertest {
protected:
    Display() : playertest(stillshow()) {}
};

TEST_F(Display, TheTimeAfterAKeyGoneTwoSecondsLaterAndThereWhilePaused) {
    child show({bin("mirewort"), "--controls", dir.path}, vars(), dir.path + "/err.txt");
    ASSERT_TRUE(show.waitfor("trace: pass frame=")) << show.err();
    sleepms(1500);
    const std::vector<uint8_t> bare = x->grab();
    EXPECT_EQ(show.err().find("trace: display at"), std::string::npos) << "nothing shown before a key";
    // A still draws the same picture, with no pixel of the display.
    EXPECT_EQ(bare, renderstill(dir.path, "3"));

    x->keys({"Right"});
    ASSERT_TRUE(show.waitfor("trace: display at")) << show.err();
    sleepms(100);
    const std::vector<uint8_t> shown = x->grab();
    const std::vector<int> box = displaybox(show.err());
    const difference d = differ(shown, bare, box);
    EXPECT_GT(d.all, 500) << "the time is drawn";
    EXPECT_EQ(d.outside, 0) << "only in its box";
    EXPECT_GT(box[3], 480 / 22) << "a line a twenty-second of the picture";
    sleepms(2300);
    EXPECT_EQ(x->grab(), bare) << "gone after 2 s";

    x->keys({"space"});
    ASSERT_TRUE(show.waitfor("trace: still drawn at")) << show.err();
    sleepms(2300);
    const difference p = differ(x->grab(), bare, displaybox(show.err()));
    EXPECT_GT(p.all, 500) << "there while paused";
    EXPECT_EQ(p.outside, 0);
    x->keys({"Escape"});
    EXPECT_EQ(show.wait(), 0) << show.err();
}

TEST_F(Display, EachKeyOfThePlayer) {
    child show({bin("mirewort"), "--controls", "--window", "320x240", dir.path}, vars(), dir.path + "/err.txt");
    ASSERT_TRUE(show.waitfor("trace: pass frame=")) << show.err();
    // f: full screen, the picture fitted to it (back again is the window manager's to size: Xvfb has none).
    x->keys({"f"});
    ASSERT_TRUE(show.waitfor("trace: resized to 640x480")) << show.err();
    // m mutes and sounds again; 9 and 0 step the volume by a tenth, never past full.
    x->keys({"m", "m", "9", "9", "0", "0", "0"});
    auto volumes = [&] {
        std::vector<std::string> v;
        for (const std::string& l : lines(show.err()))
            if (l.rfind("trace: volume ", 0) == 0) v.push_back(l.substr(14));
        return v;
    };
    for (int waited = 0; volumes().size() < 7 && waited < 5000; waited += 10) sleepms(10);
    EXPECT_EQ(volumes(), (std::vector<std::string>{"100% muted", "100%", "90%", "80%", "90%", "100%", "100%"}));
    // Paused at 5 s: . and , step a drawn frame on and back; while playing they do nothing.
    x->keys({"period", "space", "Home", "Right", "period", "period", "comma"});
    auto seeks = [&] {
        std::vector<std::string> v;
        const std::string err = show.err();
        for (const std::string& l : lines(err.substr(std::min(err.size(), err.find("trace: seek to 5.000 s")))))
            if (l.rfind("trace: seek to ", 0) == 0) v.push_back(l.substr(15));
        return v;
    };
    for (int waited = 0; seeks().size() < 4 && waited < 5000; waited += 10) sleepms(10);
    const std::string at76 = showtime(framestart(76)) + " frame=76 paused";
    EXPECT_EQ(seeks(), (std::vector<std::string>{"5.000 s frame=75 paused", at76, showtime(framestart(77)) + " frame=77 paused", at76}));
    // A click on the picture plays on; a click again pauses.
    x->click(160, 120);
    ASSERT_TRUE(show.waitfor("trace: play from " + showtime(framestart(76)))) << show.err();
    x->click(160, 120);
    ASSERT_TRUE(show.waitfor("paused\ntrace: still drawn")) << show.err();
    // q quits as Escape does.
    x->keys({"q"});
    EXPECT_EQ(show.wait(), 0) << show.err();
    EXPECT_NE(show.err().find("trace: key q\n"), std::string::npos);
}

TEST_F(Display, AWindowLargerThanTheScreenIsFittedToIt) {
    child show({bin("mirewort"), "--window", "4000x3000", dir.path}, vars(), dir.path + "/err.txt");
    ASSERT_TRUE(show.waitfor("trace: pass frame=")) << show.err();
    // The viewport is told only where the drawable is not 640 x 480: here it is, the screen's own size.
    EXPECT_EQ(show.err().find("trace: viewport"), std::string::npos) << show.err();
    x->keys({"Escape"});
    EXPECT_EQ(show.wait(), 0) << show.err();
}

TEST_F(Display, APlayersWindowHasTheProgramsIcon) {
    child show({bin("mirewort"), "--controls", dir.path}, vars(), dir.path + "/err.txt");
    ASSERT_TRUE(show.waitfor("trace: pass frame=")) << show.err();
    ran id = run({"/usr/bin/xdotool", "search", "--name", "^mirewort"}, {"", {"DISPLAY=" + x->display}, 20});
    ASSERT_EQ(id.status, 0) << id.err;
    ran prop = run({"/usr/bin/xprop", "-id", lines(id.out).at(0), "_NET_WM_ICON"}, {"", {"DISPLAY=" + x->display}, 20});
    EXPECT_EQ(prop.out.rfind("_NET_WM_ICON(CARDINAL) = \tIcon (64 x 64):", 0), 0u) << prop.out.substr(0, 80);
    x->keys({"Escape"});
    EXPECT_EQ(show.wait(), 0) << show.err();
}

// No display needed: the start at a time, and the run without a sound device.
TEST(Player, StartsAtTheTimeGiven) {
    showdir d(stillshow());
    ran r = run({bin("mirewort"), "--controls", "--start", "0:05", d.path},
                {"", {"MIREWORT_TRACE=1"}, 60, [stopped = false](pid_t pid, const std::string& err) mutable {
                     if (!stopped && err.find("trace: pass frame=") != std::string::npos) stopped = ::kill(pid, SIGTERM) == 0;
                 }});
    EXPECT_EQ(r.status, 143) << r.err;
    const size_t seek = r.err.find("trace: seek to 5.000 s frame=75\n");
    ASSERT_NE(seek, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("trace: pass frame="), r.err.find("trace: pass frame=75 drawn", seek)) << "its first frame is the start's";
}

TEST(Player, PlaysWithoutASoundDevice) {
    showdir d(tinyshow::production());
    // A driver that is not there stands for a machine without a device.
    ran none = run({bin("mirewort"), d.path}, {"", {"SDL_AUDIODRIVER=nosuchdevice"}, 60});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("Error initializing output device.\n"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("mirewort: no sound output device (Audio target 'nosuchdevice' not available); --no-sound plays "
                            "without one\n"),
              std::string::npos)
        << none.err;
    ran silent = run({bin("mirewort"), "--no-sound", d.path}, {"", {"SDL_AUDIODRIVER=nosuchdevice", "MIREWORT_TRACE=1"}, 60});
    EXPECT_EQ(silent.status, 0) << silent.err;
    EXPECT_NE(silent.err.find("trace: pass frame=2 drawn"), std::string::npos) << "played to its end";
}

}  // namespace
