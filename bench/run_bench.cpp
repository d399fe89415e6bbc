// The presentation as a program: start-up to its first presented frame, and a whole run of the sample
// production headless with vsync off (frames a second, peak memory), each against mirewort-emptyframe,
// which makes the same window and GL context and presents cleared frames.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/production.h"

namespace {

struct runresult {
    bool ok = false;
    double firstframe = 0;     // seconds from the fork to the first presented frame
    double span = 0;           // seconds from the first presented frame to the last
    long drawn = 0;            // presented frames that drew (the first included)
    long maxrss = 0;           // peak resident set, kB
    int status = -1;
};

// Runs a program in the production's folder with the shell's trace on, reading its standard error line
// by line; with stopatfirst it is asked to close (SIGTERM, a close request) once its first frame is out.
runresult run(const std::string& program, const std::vector<std::string>& args, bool stopatfirst) {
    runresult res;
    int fds[2];
    if (::pipe(fds) != 0) return res;
    const double t0 = bench::now();
    pid_t pid = ::fork();
    if (pid < 0) return res;
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        if (::chdir(bench::showdir().c_str()) != 0) ::_exit(126);
        setenv("MIREWORT_TRACE", "1", 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("vblank_mode", "0", 1);  // Mesa: no waiting for a vertical blank on swap
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    FILE* err = ::fdopen(fds[0], "r");
    char line[512];
    double first = 0, last = 0;
    bool asked = false;
    while (err && std::fgets(line, sizeof line, err)) {
        if (std::strncmp(line, "trace: pass ", 12) != 0) continue;
        const double t = bench::now() - t0;
        if (!first) first = t;
        last = t;
        if (std::strstr(line, " drawn")) res.drawn++;
        if (stopatfirst && !asked) {
            ::kill(pid, SIGTERM);
            asked = true;
        }
    }
    if (err) std::fclose(err);
    int status = 0;
    rusage use;
    if (::wait4(pid, &status, 0, &use) == pid) {
        res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        res.maxrss = use.ru_maxrss;
    }
    res.firstframe = first;
    res.span = last - first;
    res.ok = first > 0 && res.status == 0;
    return res;
}

std::string mirewort() { return bench::builddir() + "/mirewort"; }
std::string emptyframe() { return MIREWORT_EMPTYFRAME; }

void Startup_firstframe(benchmark::State& state) {
    bench::paired times;
    int i = 0;
    bool ok = true;
    for (auto _ : state) {
        runresult w, l;
        bench::alternate(i, [&]() { w = run(mirewort(), {}, true); }, [&]() { l = run(emptyframe(), {}, true); });
        ok = ok && w.ok && l.ok;
        times.add(w.firstframe, l.firstframe);
        state.SetIterationTime(w.firstframe);
    }
    if (!ok) state.SkipWithError("mirewort or mirewort-emptyframe did not present a frame (is the show built?)");
    bench::label(state, "process start to the first presented frame of the sample production",
                 "process start to an empty presented frame (window and GL context alone)");
    bench::ratio(state, times.pairmedian());
}
BENCHMARK(Startup_firstframe)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void Run_production(benchmark::State& state) {
    runresult w, before, after;
    for (auto _ : state) {
        // Cleared frames on either side of the run, so a change in the machine's load shows in both.
        before = run(emptyframe(), {"4"}, false);
        w = run(mirewort(), {}, false);
        after = run(emptyframe(), {"4"}, false);
        state.SetIterationTime(w.span + w.firstframe);
    }
    if (!w.ok || !before.ok || !after.ok || w.span <= 0) {
        state.SkipWithError("mirewort or mirewort-emptyframe did not run (is the show built?)");
        return;
    }
    const double fps = double(w.drawn - 1) / w.span;
    const double emptyfps = double(before.drawn + after.drawn - 2) / (before.span + after.span);
    bench::label(state, "drawn frames a second, a whole run of the sample production, headless, vsync off, 640x480",
                 "the animation's 15 frames a second");
    // The figures of the row: the frame rate, as a multiple of the animation's 15 frames a second and of
    // the rate of cleared frames, and the peak memory against the empty program's.
    bench::ratio(state, fps / 15.0);
    state.counters["fps"] = fps;
    state.counters["fps_per_cleared_fps"] = fps / emptyfps;
    state.counters["peak_rss_MB"] = double(w.maxrss) / 1024.0;
    state.counters["rss_per_empty_rss"] = double(w.maxrss) / double(before.maxrss > after.maxrss ? before.maxrss : after.maxrss);
}
BENCHMARK(Run_production)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
