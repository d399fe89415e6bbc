#pragma once
// The real player in a real X window (Xvfb) for the tests: a program started in the background, an X
// server of its own with its screen read back (tests/xscreen.h), keys sent through the window system
// (xdotool), and stills drawn by mirewort-render to compare with.
#include <fcntl.h>
#include <poll.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/xscreen.h"

extern char** environ;

namespace xplayer {

using wallclock = std::chrono::steady_clock;

inline bool onpath(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline void sleepms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A program started in the background, its standard error going to a file.
struct child {
    pid_t pid = -1;
    std::string errfile;
    std::string outfile;
    // With passfd, that descriptor is the program's descriptor 3; with in, its standard input.
    child(const std::vector<std::string>& args, const std::vector<std::string>& vars, const std::string& err,
          int passfd = -1, int in = -1, const std::string& out = "/dev/null")
        : errfile(err), outfile(out) {
        std::vector<std::string> env;
        for (char** e = environ; *e; e++) env.push_back(*e);
        for (const std::string& v : vars) {
            const std::string name = v.substr(0, v.find('=') + 1);
            for (auto it = env.begin(); it != env.end();) it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
            env.push_back(v);
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (passfd >= 0) posix_spawn_file_actions_adddup2(&fa, passfd, 3);
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    std::string err() const { return slurp(errfile); }
    // Waits until standard output holds n lines; what it holds then.
    std::vector<std::string> outlines(size_t n, int ms = 10000) const {
        const auto end = wallclock::now() + std::chrono::milliseconds(ms);
        std::vector<std::string> v = lines(slurp(outfile));
        for (; v.size() < n && wallclock::now() < end; v = lines(slurp(outfile))) sleepms(5);
        return v;
    }
    // Waits until standard error holds text (true), or the time is up or the program ended.
    bool waitfor(const std::string& text, int ms = 10000) const {
        const auto end = wallclock::now() + std::chrono::milliseconds(ms);
        while (wallclock::now() < end) {
            if (err().find(text) != std::string::npos) return true;
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) != 0) return err().find(text) != std::string::npos;
            sleepms(5);
        }
        return false;
    }
    int wait(int ms = 10000) {
        int st = 0;
        for (int waited = 0; waited < ms; waited += 10) {
            const pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            sleepms(10);
        }
        return -1;
    }
    ~child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// An X server of the window's size, so the borderless window covers the screen from (0, 0).
struct xserver {
    std::string display;
    std::unique_ptr<child> server;
    xscreen* x = nullptr;
    // The server picks a free display and names it once it is ready.
    explicit xserver(const std::string& dir) {
        int p[2];
        if (::pipe(p) != 0) return;
        server = std::make_unique<child>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, dir + "/xvfb.log", p[1]);
        ::close(p[1]);
        pollfd wait{p[0], POLLIN, 0};
        char buf[32] = {};
        if (::poll(&wait, 1, 10000) == 1 && ::read(p[0], buf, sizeof buf - 1) > 0) display = ":" + std::to_string(std::atoi(buf));
        ::close(p[0]);
        if (!display.empty()) x = openscreen(display);
    }
    ~xserver() { closescreen(x); }
    std::vector<uint8_t> grab() { return grabscreen(x, 640, 480); }
    // Keys through the window system's input (XTEST), to the window that has the focus.
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args{"/usr/bin/xdotool", "search", "--sync", "--name", "^mirewort", "windowfocus", "--sync", "key", "--delay", "80"};
        args.insert(args.end(), names.begin(), names.end());
        ran r = run(args, {"", {"DISPLAY=" + display}, 20});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::string title() {
        ran r = run({"/usr/bin/xdotool", "search", "--name", "^mirewort", "getwindowname"}, {"", {"DISPLAY=" + display}, 20});
        return r.out;
    }
    // The left button pressed and let go at a point of the screen.
    void click(int x0, int y0) {
        ran r = run({"/usr/bin/xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "click", "1"},
                    {"", {"DISPLAY=" + display}, 20});
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

inline std::vector<uint8_t> readpngrgb(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgb;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return rgb;
    img.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    return rgb;
}

// The moment as mirewort-render --still draws it, from the production in dir.
inline std::vector<uint8_t> renderstill(const std::string& dir, const std::string& at) {
    // The render tests check the exporter's leaks; here, LeakSanitizer's tracer now and then crashes at
    // its exit with the workers' threads about on a loaded machine, which is not what these tests ask.
    ran r = run({bin("mirewort-render"), "--still", at, dir + "/still.png", "--overwrite"},
                {dir, {"SDL_VIDEODRIVER=offscreen", "ASAN_OPTIONS=detect_leaks=0"}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
    return readpngrgb(dir + "/still.png");
}

// The picture beside the on-screen display: every box the trace says it was drawn in blanked, so that
// what lies under it compares with a still.
inline std::vector<uint8_t> beside(std::vector<uint8_t> rgb, const std::string& err) {
    for (const std::string& l : lines(err)) {
        int x0 = 0, y0 = 0, w = 0, h = 0;
        if (std::sscanf(l.c_str(), "trace: display at %d %d %d %d", &x0, &y0, &w, &h) != 4) continue;
        for (int y = std::max(0, y0); y < std::min(480, y0 + h); y++)
            for (int x = std::max(0, x0); x < std::min(640, x0 + w); x++)
                for (int c = 0; c < 3; c++) rgb[(size_t(y) * 640 + size_t(x)) * 3 + size_t(c)] = 0;
    }
    return rgb;
}

// A test of the player under an X server of its own, on the production the test gives; skipped where
// the machine has no Xvfb or xdotool.
class playertest : public testing::Test {
protected:
    explicit playertest(const files& show) : dir(show) {}
    void SetUp() override {
        if (!onpath("Xvfb") || !onpath("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are not installed (scripts/deps test installs them)";
        x = std::make_unique<xserver>(dir.path);
        if (!x->x) GTEST_SKIP() << "no X server could be started";
    }
    std::vector<std::string> vars() {
        return {"DISPLAY=" + x->display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "MIREWORT_TRACE=1"};
    }
    showdir dir;
    std::unique_ptr<xserver> x;
};

}  // namespace xplayer
