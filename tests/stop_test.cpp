// Every tool ended by a signal in each phase of its work, as a terminal's Ctrl-C (the whole process group)
// or a supervisor's SIGTERM or SIGHUP (the main process) ends it: 128 + the signal, one line that says so,
// no temporary left, an old output as it was, no folder of the run's left empty. Ctrl-Z and fg only pause.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/gltfbuild.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/tinyshow.h"

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

const std::string oldbytes = "an older file, to be kept";

// Ten seconds of the tiny production, for exports that last a while.
files longshow() {
    wanim a = tinyshow::anim();
    a.lastframe = 150;
    files f = tinyshow::production(tinyshow::mesh(), a);
    f["data/track.mp3"] = fixture::music(5);
    return f;
}

// A mesh of many objects, so that mirewort-info's summary outgrows a pipe.
files manyobjects() {
    wmesh m = tinyshow::mesh();
    for (int i = 0; i < 1500; i++) m.objects.push_back(fixture::triangle("o" + std::to_string(i), 0, true));
    return tinyshow::production(m);
}

// Files of ours left in a folder (or below it): temporaries.
std::vector<std::string> debris(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto e = fs::recursive_directory_iterator(dir, ec); !ec && e != fs::recursive_directory_iterator(); e.increment(ec))
        if (e->path().filename().string().compare(0, 5, ".tmp-") == 0) out.push_back(e->path().string());
    return out;
}

// A file somewhere below dir by its name.
bool below(const std::string& dir, const std::string& name) {
    std::error_code ec;
    for (auto e = fs::recursive_directory_iterator(dir, ec); !ec && e != fs::recursive_directory_iterator(); e.increment(ec))
        if (e->path().filename() == name) return true;
    return false;
}

size_t threadsof(pid_t pid) {
    std::error_code ec;
    size_t n = 0;
    for (auto e = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec); !ec && e != fs::directory_iterator();
         e.increment(ec))
        n++;
    return n;
}

// When to act, in the folder the program runs in, on it and its standard error so far.
using moment = std::function<bool(const std::string& dir, pid_t pid, const std::string& err)>;
const moment started = [](const std::string&, pid_t pid, const std::string&) { return threadsof(pid) >= 2; };  // its stopper is up
const moment working = [](const std::string&, pid_t pid, const std::string&) { return threadsof(pid) >= 3; };  // a thread of its work too
const moment exporting = [](const std::string&, pid_t, const std::string& err) { return err.find(" frames/s, ") != std::string::npos; };
moment present(const std::string& path) {
    return [path](const std::string& dir, pid_t, const std::string&) { return fs::exists(dir + "/" + path); };
}
moment somewhere(const std::string& name) {
    return [name](const std::string& dir, pid_t, const std::string&) { return below(dir, name); };
}
const moment writing = [](const std::string& dir, pid_t, const std::string&) { return !debris(dir).empty(); };

const std::vector<std::string> video = {"mirewort-render", "--overwrite", "--video", "v.mp4", "--to", "4", "--fps", "30", "--size", "320x240", "--preset", "ultrafast"};
const std::vector<std::string> frames = {"mirewort-render", "--overwrite", "--frames", "out", "--to", "4", "--fps", "30", "--size", "320x240"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

struct row {
    const char* what;
    std::vector<std::string> args;  // the program by name, then its arguments; it runs in the row's folder
    moment when;
    int sig;
    bool group;            // to the process group (a terminal's Ctrl-C, Ctrl-Z) or the main process alone
    int status = 0;        // 128 + sig, or 0 for a pause that only pauses
    const char* kept = "";  // a file there before, as it was after
    const char* gone = "";  // a folder the run makes, not there after
    bool before = false;    // the production was written once before: OUTDIR holds it
    bool heldout = false;   // standard output unread until the signal
    bool slowjoin = false;  // an ffmpeg whose join of the pieces never ends
};

struct outcome {
    ran r;
    bool acted = false;
    std::vector<std::string> left;  // debris
    std::vector<pid_t> kids;
    std::string keptbytes;
    bool gone = true;
    files production;  // OUTDIR after, when it held one before
};

files readproduction(const std::string& dir) {
    files f;
    std::error_code ec;
    for (auto e = fs::recursive_directory_iterator(dir, ec); !ec && e != fs::recursive_directory_iterator(); e.increment(ec))
        if (e->is_regular_file()) f[fs::relative(e->path(), dir).string()] = slurpbytes(e->path().string());
    return f;
}

// The workers' watchdog for the rows that pause an export for longer than it.
const std::chrono::seconds watchdog(4);

outcome runrow(const row& w, const files& show, const files& before) {
    showdir d(show);
    if (*w.kept) writefile(d.path + "/" + w.kept, std::vector<uint8_t>(oldbytes.begin(), oldbytes.end()));
    for (const auto& [name, bytes] : before) writefile(d.path + "/prod/" + name, bytes);
    simplescene().saveglb(d.path + "/s.glb");
    // The workers' watchdog shortened only where a pause must outlast it; elsewhere a loaded machine (every
    // row at once, under a sanitizer, on two cores) may take more than that to send a first frame.
    std::vector<std::string> vars;
    if (w.status == 0) vars.push_back("MIREWORT_WORKER_TIMEOUT=" + std::to_string(watchdog.count()));
    if (w.slowjoin) {
        std::string body = "#!/bin/sh\ncase \"$*\" in *concat*) exec sleep 60;; esac\nexec /usr/bin/ffmpeg \"$@\"\n";
        writefile(d.path + "/bin/ffmpeg", std::vector<uint8_t>(body.begin(), body.end()));
        fs::permissions(d.path + "/bin/ffmpeg", fs::perms::owner_all);
        vars.push_back("PATH=" + d.path + "/bin:/usr/bin:/bin");
    }
    outcome o;
    std::vector<std::string> args = w.args;
    args[0] = bin(args[0]);
    runopts ro{d.path, vars, 60};
    ro.group = w.group;
    clk::time_point paused{};
    ro.tick = [&](pid_t pid, const std::string& err) {
        if (w.status == 0) {
            // Ctrl-Z, then fg a while later.
            if (!o.acted && w.when(d.path, pid, err)) {
                o.acted = true;
                ::kill(-pid, w.sig);
                paused = clk::now();
            } else if (o.acted && paused != clk::time_point{} && clk::now() - paused > watchdog + std::chrono::milliseconds(1500)) {
                ::kill(-pid, SIGCONT);
                paused = {};
            }
            return;
        }
        if (o.acted || !w.when(d.path, pid, err)) return;
        o.acted = true;
        o.kids = childrenof(pid);
        ::kill(w.group ? -pid : pid, w.sig);
    };
    if (w.heldout) ro.hold = [&] { return !o.acted; };
    o.r = run(args, ro);
    o.left = debris(d.path);
    if (*w.kept) o.keptbytes = slurp(d.path + "/" + w.kept);
    if (*w.gone) o.gone = !fs::exists(d.path + "/" + w.gone);
    if (w.before) o.production = readproduction(d.path + "/prod");
    return o;
}

std::string signame(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

TEST(Stop, EveryToolEndsCleanlyOnEverySignalInEveryPhase) {
    const files show = longshow(), many = manyobjects();
    const files sample = readproduction(bin("show"));  // made by a run before, for the runs that replace it
    ASSERT_FALSE(sample.empty());
    const std::vector<row> rows = {
        // The exporter: a video in parallel, one job, its join; frames; a still.
        {"video, 6 jobs, Ctrl-C", with(video, {"--jobs", "6"}), exporting, SIGINT, true, 130, "v.mp4"},
        {"video, 6 jobs, SIGTERM", with(video, {"--jobs", "6"}), exporting, SIGTERM, false, 143, "v.mp4"},
        {"video, 1 job, Ctrl-C", with(video, {"--jobs", "1"}), exporting, SIGINT, true, 130, "v.mp4"},
        {"video, its join, SIGHUP", with(video, {"--jobs", "2"}), somewhere("list.ffconcat"), SIGHUP, false, 129, "v.mp4", "", false,
         false, true},
        {"video, loading, Ctrl-C", with(video, {"--jobs", "3"}), started, SIGINT, true, 130, "v.mp4"},
        {"frames, 3 jobs, Ctrl-C", with(frames, {"--jobs", "3"}), exporting, SIGINT, true, 130, "", "out"},
        {"frames, 1 job, SIGTERM", with(frames, {"--jobs", "1"}), exporting, SIGTERM, false, 143, "", "out"},
        {"frames, 2 jobs, SIGHUP", with(frames, {"--jobs", "2"}), exporting, SIGHUP, false, 129, "", "out"},
        {"a still, Ctrl-C", {"mirewort-render", "--overwrite", "--still", "1", "s.png", "--size", "2048x1536", "--supersample", "2"}, started, SIGINT,
         true, 130, "s.png"},
        // The document of mirewort-info, its temporary open.
        {"--json, Ctrl-C", {"mirewort-info", "--overwrite", "--json", "j.json"}, writing, SIGINT, true, 130, "j.json", "", false, true},
        {"--json, SIGTERM", {"mirewort-info", "--overwrite", "--json", "j.json"}, writing, SIGTERM, false, 143, "j.json", "", false, true},
        {"--json, SIGHUP", {"mirewort-info", "--overwrite", "--json", "j.json"}, writing, SIGHUP, false, 129, "j.json", "", false, true},
        // The sample production: into a new folder, over an old production.
        {"make, Ctrl-C", {"mirewort-make", "out"}, present("out/gfx"), SIGINT, true, 130, "", "out"},
        {"make over a production, SIGTERM", {"mirewort-make", "--overwrite", "prod"}, working, SIGTERM, false, 143, "", "", true},
        // An import, and a watch after its first import.
        {"import, SIGHUP", {"mirewort-gltf", "import", "s.glb", "out"}, working, SIGHUP, false, 129, "", "out"},
        {"import over a production, Ctrl-C", {"mirewort-gltf", "import", "--overwrite", "s.glb", "prod"}, working, SIGINT, true, 130, "", "", true},
        {"import --watch, Ctrl-C", {"mirewort-gltf", "import", "--watch", "s.glb", "out", "--track", "data/track.mp3"},
         [](const std::string&, pid_t, const std::string& err) { return err.find("watching") != std::string::npos; }, SIGINT, true,
         130},
        // Ctrl-Z (SIGTSTP, or SIGSTOP) to the group for longer than the workers' watchdog, then fg.
        {"video, 3 jobs, Ctrl-Z and fg", with(video, {"--jobs", "3"}), exporting, SIGSTOP, true, 0},
        {"frames, 3 jobs, Ctrl-Z and fg", with(frames, {"--jobs", "3"}), exporting, SIGTSTP, true, 0},
    };
    // Each run its own folder and process group: all at once.
    std::vector<std::future<outcome>> runs;
    for (const row& w : rows) {
        const files& input = w.args[0] == "mirewort-info" ? many : show;
        runs.push_back(std::async(std::launch::async, runrow, std::cref(w), std::cref(input), w.before ? sample : files()));
    }
    for (size_t i = 0; i < rows.size(); i++) {
        const row& w = rows[i];
        SCOPED_TRACE(w.what);
        outcome o = runs[i].get();
        EXPECT_TRUE(o.acted) << "the moment never came\n" << o.r.err;
        if (!o.acted) continue;
        EXPECT_EQ(o.r.status, w.status) << "signal " << o.r.signal << "\n" << o.r.err;
        EXPECT_TRUE(o.left.empty()) << o.left[0];
        if (*w.kept && w.status) {
            EXPECT_EQ(o.keptbytes, oldbytes);
        }
        EXPECT_TRUE(o.gone) << w.gone << " is left";
        if (w.before) {
            EXPECT_TRUE(o.production == sample) << "the old production changed";
        }
        for (pid_t k : o.kids) EXPECT_NE(::kill(k, 0), 0) << "child " << k << " (" << commof(k) << ") still runs";
        // One line says it, and nothing else is said but progress.
        std::vector<std::string> said;
        for (const std::string& l : saidlines(o.r.err))
            if (l.find(" frames/s, ") == std::string::npos && l.find("watching") == std::string::npos) said.push_back(l);
        if (w.status == 0) {
            EXPECT_TRUE(said.size() == 1 && said[0].find(" frames (") != std::string::npos) << o.r.err;
            continue;
        }
        const bool earlier = w.args.size() > 2 && w.args[2] == "--watch";
        const std::string line =
            w.args[0] + ": stopped by " + signame(w.sig) + (earlier ? "; nothing more was written" : "; nothing was written");
        EXPECT_EQ(said, std::vector<std::string>{line}) << o.r.err;
    }
}

}  // namespace
