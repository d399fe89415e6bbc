// The presentation as a program: start-up to its first presented frame, and whole runs of the sample
// production headless with vsync off (peak memory, and memory over the run's last minute), each against
// mirewort-emptyframe, which makes the same window and GL context and presents cleared frames.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/production.h"

namespace {

struct rsssample {
    double at;  // seconds since the fork
    long kb;
};

struct runresult {
    bool ok = false;
    double firstframe = 0;  // seconds from the fork to the first presented frame
    double span = 0;        // seconds from the first presented frame to the last
    long drawn = 0;         // presented frames that drew (the first included)
    long maxrss = 0;        // peak resident set, kB, from wait4
    int status = -1;
    std::vector<rsssample> rss;  // VmRSS every half second
};

long vmrss(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Runs a program in the production's folder with the shell's trace on, reading its standard error line
// by line and sampling its resident memory; with stopatfirst it gets SIGTERM once its first frame is out.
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
    double first = 0, last = 0, nextsample = 0;
    bool asked = false;
    std::string pending;
    for (;;) {
        const double t = bench::now() - t0;
        if (t >= nextsample) {
            const long kb = vmrss(pid);
            if (kb > 0) res.rss.push_back({t, kb});
            nextsample += 0.5;
        }
        pollfd p = {fds[0], POLLIN, 0};
        const int wait = int(std::max(0.0, (nextsample - (bench::now() - t0)) * 1000.0)) + 1;
        if (::poll(&p, 1, wait) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        const double at = bench::now() - t0;
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.compare(0, 12, "trace: pass ") != 0) continue;
            if (!first) first = at;
            last = at;
            if (line.find(" drawn") != std::string::npos) res.drawn++;
            if (stopatfirst && !asked) {
                ::kill(pid, SIGTERM);
                asked = true;
            }
        }
    }
    ::close(fds[0]);
    int status = 0;
    rusage use;
    if (::wait4(pid, &status, 0, &use) == pid) {
        res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        res.maxrss = use.ru_maxrss;
    }
    res.firstframe = first;
    res.span = last - first;
    // Asked to stop, a program ends through its shutdown with 128 + SIGTERM, unless it was done already.
    res.ok = first > 0 && (res.status == 0 || (asked && res.status == 128 + SIGTERM));
    return res;
}

std::string mirewort() { return bench::builddir() + "/mirewort"; }
std::string emptyframe() { return MIREWORT_EMPTYFRAME; }

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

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
    if (!ok) {
        state.SkipWithError("mirewort or mirewort-emptyframe did not present a frame (is the show built?)");
        return;
    }
    bench::label(state, "process start to the first presented frame of the sample production",
                 "process start to an empty presented frame (the same window and GL context alone)");
    std::vector<double> r;
    for (size_t k = 0; k < times.work.size(); k++) r.push_back(times.work[k] / times.limit[k]);
    bench::ceiling(state, bench::median(r), 1.3);
    state.counters["ratio_min"] = minimum(r);
    state.counters["work_ms"] = times.workmedian() * 1000;
    state.counters["limit_ms"] = times.limitmedian() * 1000;
}
BENCHMARK(Startup_firstframe)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

// The player (--controls) against the plain run, alternated: its start-up to the first frame within 1.3x.
void Startup_controls(benchmark::State& state) {
    bench::paired times;
    int i = 0;
    bool ok = true;
    for (auto _ : state) {
        runresult w, l;
        bench::alternate(i, [&]() { w = run(mirewort(), {"--controls"}, true); }, [&]() { l = run(mirewort(), {}, true); });
        ok = ok && w.ok && l.ok;
        times.add(w.firstframe, l.firstframe);
        state.SetIterationTime(w.firstframe);
    }
    if (!ok) {
        state.SkipWithError("mirewort did not present a frame (is the show built?)");
        return;
    }
    bench::label(state, "process start to the first presented frame of the sample production, mirewort --controls",
                 "the same, mirewort with no option");
    bench::ceiling(state, times.pairmedian(), 1.3);
    state.counters["work_ms"] = times.workmedian() * 1000;
    state.counters["limit_ms"] = times.limitmedian() * 1000;
}
BENCHMARK(Startup_controls)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

// One whole run and the empty program's cleared frames for 4 s on either side of it, so a change in the
// machine's load shows in both.
struct wholerun {
    runresult show, before, after;
    bool ok() const { return show.ok && before.ok && after.ok && show.span > 0 && !show.rss.empty(); }
    double emptyrss() const { return double(std::max(before.maxrss, after.maxrss)); }
};

// The whole runs, made once and shared by the rows that read them: MIREWORT_BENCH_RUNS of them (3).
const std::vector<wholerun>& wholeruns() {
    static std::vector<wholerun> runs;
    static bool made = false;
    if (made) return runs;
    made = true;
    const char* e = std::getenv("MIREWORT_BENCH_RUNS");
    const int n = e && std::atoi(e) > 0 ? std::atoi(e) : 3;
    for (int k = 0; k < n; k++) {
        wholerun r;
        r.before = run(emptyframe(), {"4"}, false);
        r.show = run(mirewort(), {}, false);
        r.after = run(emptyframe(), {"4"}, false);
        runs.push_back(r);
        if (!r.ok()) break;
    }
    return runs;
}

bool allok(const std::vector<wholerun>& runs) {
    if (runs.empty()) return false;
    for (const wholerun& r : runs)
        if (!r.ok()) return false;
    return true;
}

void Run_peak_rss(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1);
    const std::vector<wholerun>& runs = wholeruns();
    if (!allok(runs)) {
        state.SkipWithError("mirewort or mirewort-emptyframe did not run (is the show built?)");
        return;
    }
    std::vector<double> ratio, peak, fps, perclear;
    for (const wholerun& r : runs) {
        ratio.push_back(double(r.show.maxrss) / r.emptyrss());
        peak.push_back(double(r.show.maxrss) / 1024.0);
        const double f = double(r.show.drawn - 1) / r.show.span;
        const double cleared = double(r.before.drawn + r.after.drawn - 2) / (r.before.span + r.after.span);
        fps.push_back(f);
        perclear.push_back(f / cleared);
    }
    bench::label(state, "peak resident memory of a whole run of the sample production, headless, vsync off, 640x480",
                 "peak resident memory of mirewort-emptyframe presenting cleared frames for 4 s, before and after");
    bench::ceiling(state, bench::median(ratio), 1.3);
    state.counters["ratio_min"] = minimum(ratio);
    state.counters["peak_rss_MB"] = bench::median(peak);
    state.counters["empty_rss_MB"] = runs.back().emptyrss() / 1024.0;
    state.counters["fps"] = bench::median(fps);
    state.counters["fps_per_cleared_fps"] = bench::median(perclear);
    state.counters["runs"] = double(runs.size());
}
BENCHMARK(Run_peak_rss)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The largest resident size in the run's last 60 s against the size at their start: 1 when flat.
void Run_rss_flat(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1);
    const std::vector<wholerun>& runs = wholeruns();
    if (!allok(runs)) {
        state.SkipWithError("mirewort did not run (is the show built?)");
        return;
    }
    std::vector<double> growth, grownmb;
    for (const wholerun& r : runs) {
        const std::vector<rsssample>& s = r.show.rss;
        const double from = s.back().at - 60;
        size_t k = 0;
        while (k + 1 < s.size() && s[k].at < from) k++;
        long top = s[k].kb;
        for (size_t j = k; j < s.size(); j++) top = std::max(top, s[j].kb);
        growth.push_back(double(top) / double(s[k].kb));
        grownmb.push_back(double(top - s[k].kb) / 1024.0);
    }
    bench::label(state, "largest resident memory in the last 60 s of a whole run (sampled every 0.5 s)",
                 "resident memory 60 s before the end of the same run");
    bench::ceiling(state, bench::median(growth), 1.02);
    state.counters["ratio_max"] = *std::max_element(growth.begin(), growth.end());
    state.counters["growth_MB"] = bench::median(grownmb);
    // The median run's samples every 10 s from its start, in MB: the shape of the whole run.
    std::vector<size_t> order(runs.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return growth[a] < growth[b]; });
    const std::vector<rsssample>& s = runs[order[order.size() / 2]].show.rss;
    for (const rsssample& x : s) {
        const int tenth = int(x.at + 0.25) / 10;
        char name[32];
        std::snprintf(name, sizeof name, "rss_MB_%02ds", tenth * 10);
        if (tenth > 0 && std::fabs(x.at - tenth * 10) < 0.26 && !state.counters.count(name))
            state.counters[name] = double(x.kb) / 1024.0;
    }
}
BENCHMARK(Run_rss_flat)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
