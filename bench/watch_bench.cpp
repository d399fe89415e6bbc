// mirewort --watch on a copy of the sample production, headless: a file of it renamed into place, as every
// writer here replaces one, and the time until the first frame of the production loaded again is
// presented. Held against the preview's goal, 300 ms, since that is how an author meets it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/production.h"
#include "scene/showfacts.h"

namespace fs = std::filesystem;

namespace {

const double goalms = 300;

struct reloads {
    bool ok = false;
    std::vector<double> latency, load;  // ms: rename to the new production's first frame; the load alone
};

// Reads the program's lines as they come, each with when it came.
struct linereader {
    int fd;
    std::string pending;
    // The next line, or false when none came within ms.
    bool next(std::string& line, double& at, int ms) {
        const double end = bench::now() + ms / 1000.0;
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return true;
            }
            const double left = end - bench::now();
            if (left <= 0) return false;
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
            char buf[8192];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            at = bench::now();
            pending.append(buf, size_t(n));
        }
    }
};

reloads measure(int count) {
    reloads r;
    const fs::path dir = fs::temp_directory_path() / ("mirewort-watchbench-" + std::to_string(getpid()));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::copy(bench::showdir(), dir, fs::copy_options::recursive, ec);
    if (ec) return r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    const std::string program = bench::builddir() + "/mirewort";
    const pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        setenv("MIREWORT_TRACE", "1", 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::execl(program.c_str(), program.c_str(), "--watch", dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    linereader in{fds[0], ""};
    std::string line;
    double at = 0;
    bool playing = false;
    while (!playing && in.next(line, at, 20000)) playing = line.compare(0, 12, "trace: pass ") == 0;
    const fs::path anim = dir / animfileshown, aside = dir / (std::string(animfileshown) + ".new");
    for (int i = 0; playing && i < count; i++) {
        // Let the show play a while, its lines read, then replace the animation with the same bytes.
        const double until = bench::now() + 0.4;
        while (in.next(line, at, int((until - bench::now()) * 1000) + 1) && bench::now() < until) {
        }
        fs::copy_file(anim, aside, fs::copy_options::overwrite_existing, ec);
        const double renamed = bench::now();
        if (ec || std::rename(aside.c_str(), anim.c_str()) != 0) break;
        bool reloaded = false, shown = false;
        double load = 0;
        while (!shown && in.next(line, at, 5000)) {
            if (!reloaded) {
                reloaded = std::sscanf(line.c_str(), "trace: reloaded in %lf ms", &load) == 1;
            } else if (line.compare(0, 12, "trace: pass ") == 0 && line.find(" drawn ") != std::string::npos) {
                shown = true;
            }
        }
        if (!shown) break;
        r.latency.push_back((at - renamed) * 1000);
        r.load.push_back(load);
    }
    ::kill(pid, SIGTERM);
    while (in.next(line, at, 2000)) {
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove_all(dir, ec);
    r.ok = int(r.latency.size()) == count;
    return r;
}

void Watch_reload(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1);
    const reloads r = measure(9);
    if (!r.ok) {
        state.SkipWithError("mirewort --watch did not play the sample production, or did not load it again");
        return;
    }
    bench::label(state,
                 "mirewort --watch on the sample production, headless: data/1a.plm renamed into place, to the first "
                 "frame of the production loaded again, median of 9",
                 "the preview's goal, 300 ms");
    const double median = bench::median(r.latency);
    bench::ceiling(state, median / goalms, 1.0);
    state.counters["latency_ms"] = median;
    state.counters["latency_max_ms"] = *std::max_element(r.latency.begin(), r.latency.end());
    state.counters["load_ms"] = bench::median(r.load);
}
BENCHMARK(Watch_reload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
