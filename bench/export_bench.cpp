// Export speed: seconds of show that mirewort-render turns out per second of wall time, on the sample
// production at 60 frames a second, as PNG frames and as video, at 640x480 and 1280x960. Each row runs
// the real program; a ratio of 1 is real time, above 1 faster.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The build's folder: where this program sits, one up (bench/), unless MIREWORT_BUILD says otherwise.
std::string builddir() {
    const char* e = std::getenv("MIREWORT_BUILD");
    if (e && *e) return e;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "build" : self.parent_path().parent_path().string();
}

std::string showdir() {
    const char* e = std::getenv("MIREWORT_SHOW");
    return e && *e ? e : builddir() + "/show";
}

// Runs mirewort-render in the show folder with its output silenced; its exit status.
int render(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    a.insert(a.begin(), builddir() + "/mirewort-render");
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr) ||
            chdir(showdir().c_str()) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// Four seconds of the show from 20 s: the fly in flight, the plant, the floor and the sky.
const double span = 4.0;

void Export(benchmark::State& state, const char* kind, const char* size) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const fs::path out = fs::temp_directory_path() / ("mirewort-exportbench-" + std::to_string(getpid()));
    fs::create_directories(out);
    const bool video = std::string(kind) == "video";
    const std::string target = video ? (out / "show.mp4").string() : (out / "frames").string();
    std::vector<double> ratios;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int status = render({video ? "--video" : "--frames", target, "--from", "20", "--to", "24", "--fps", "60",
                             "--size", size});
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (status != 0) {
            state.SkipWithError("mirewort-render failed (is the sample production built?)");
            break;
        }
        ratios.push_back(span / wall);
        state.SetIterationTime(wall);
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.SetLabel(std::string(kind) + " " + size + " at 60 fps: seconds of show | seconds of wall time");
}

BENCHMARK_CAPTURE(Export, png_640x480, "png", "640x480")->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Export, png_1280x960, "png", "1280x960")->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Export, video_640x480, "video", "640x480")->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Export, video_1280x960, "video", "1280x960")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
