// Export speed: seconds of show that mirewort-render turns out per second of wall time, on the sample
// production at 60 frames a second (a ratio of 1 is real time, above 1 faster), and two rows held
// against a limit measured side by side: the speed of N jobs on N cores against N times one job on one
// core, and an export with one job against drawing the same frames alone (no read-back, no encoding).
// Each row runs the real program; the draw-alone limit draws in a fresh process as the exporter does.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef MIREWORT_HAVE_SPNG
#include <spng.h>
#endif

#include "bench/paired.h"
#include "platform/sound.h"
#include "scene/showfacts.h"
#include "tools/render/offscreen.h"
#include "tools/render/pngout.h"
#include "tools/render/workers.h"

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

// The first n cores this process may run on; all of them for n = 0.
cpu_set_t firstcores(int n) {
    cpu_set_t all, out;
    CPU_ZERO(&all);
    CPU_ZERO(&out);
    sched_getaffinity(0, sizeof all, &all);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && (n == 0 || taken < n); c++)
        if (CPU_ISSET(c, &all)) CPU_SET(c, &out), taken++;
    return out;
}

struct result {
    bool ok = false;
    double wall = 0, cpu = 0;  // seconds
};

// Runs body in a child pinned to the first `cores` cores, in the show's folder; its wall and processor time.
template <typename F>
result inchild(int cores, F&& body) {
    result r;
    const double t0 = bench::now();
    pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t set = firstcores(cores);
        if (sched_setaffinity(0, sizeof set, &set) != 0 || chdir(showdir().c_str()) != 0) _exit(126);
        _exit(body());
    }
    int ws = 0;
    rusage ru{};
    wait4(pid, &ws, 0, &ru);
    r.wall = bench::now() - t0;
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    r.ok = WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
    return r;
}

// mirewort-render with its output silenced.
result render(int cores, const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    a.insert(a.begin(), builddir() + "/mirewort-render");
    return inchild(cores, [&] {
        std::vector<char*> argv;
        for (std::string& s : a) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) return 126;
        execv(argv[0], argv.data());
        return 127;
    });
}

// The frames [from, from + seconds) at 60 a second drawn as the exporter draws them, each finished
// (glFinish), and nothing read back or written: the exporter's start, loading and drawing alone.
result drawalone(int cores, int from, double seconds, int w, int h) {
    return inchild(cores, [&] {
        if (!freopen("/dev/null", "w", stdout)) return 126;
        setenv("LP_NUM_THREADS", std::to_string(allowedcores()).c_str(), 0);
        decodedmusic music;
        if (decodemusic({}, musicfilename, musicrate, music) != 0) return 1;
        exporter ex;
        ex.clock.music = &music;
        std::string why;
        if (!openexporter(ex, w, h, 1, why) || !loadexporter({}, ex)) return 1;
        const timeline tl{{from, 1}, {60, 1}};
        const int64_t count = int64_t(seconds * 60);
        for (int64_t k = framesbefore(tl); k >= 1; k--) {
            if (k == 1)
                drawframe(ex, heardat(tl, -1));
            else
                stepframe(ex, heardat(tl, -k));
        }
        for (int64_t i = 0; i < count; i++) {
            drawframe(ex, heardat(tl, i));
            glFinish();
        }
        return 0;
    });
}

struct scratch {
    fs::path dir = fs::temp_directory_path() / ("mirewort-exportbench-" + std::to_string(getpid()));
    scratch() { fs::create_directories(dir); }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string out(bool video) const { return (dir / (video ? "show.mp4" : "frames")).string(); }
};

std::vector<std::string> exportargs(const scratch& s, bool video, const char* size, int from, double seconds) {
    std::vector<std::string> a = {video ? "--video" : "--frames", s.out(video), "--from", std::to_string(from), "--to",
                                  std::to_string(from + seconds), "--fps", "60", "--size", size};
    if (!video) a.push_back("--overwrite");
    return a;
}

void report(benchmark::State& state, std::vector<double> r, const char* goal, double value, const std::string& label) {
    if (r.empty()) return;
    std::sort(r.begin(), r.end());
    state.counters["ratio"] = bench::median(r);
    state.counters["ratio_min"] = r.front();
    state.counters["ratio_max"] = r.back();
    state.counters[goal] = value;
    const bool met = std::string(goal) == "goal_min" ? bench::median(r) >= value : bench::median(r) <= value;
    state.counters["met"] = met ? 1 : 0;
    state.SetLabel(label);
}

// From 20 s: the fly in flight, the plant, the floor and the sky. Twelve seconds for the speed rows, long
// enough that the half second each process takes to start is not most of the run, as in a real export.
const int from = 20;
const double span = 12.0;

// Seconds of show a second on `cores` cores (0: all), the default number of jobs.
void Export(benchmark::State& state, bool video, const char* size, int cores, double goal) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    scratch s;
    std::vector<double> ratios, busy;
    for (auto _ : state) {
        result r = render(cores, exportargs(s, video, size, from, span));
        if (!r.ok) {
            state.SkipWithError("mirewort-render failed (is the sample production built?)");
            return;
        }
        ratios.push_back(span / r.wall);
        busy.push_back(r.cpu / r.wall);
        state.SetIterationTime(r.wall);
    }
    state.counters["cores"] = double(CPU_COUNT(&(const cpu_set_t&)firstcores(cores)));
    state.counters["cores_busy"] = bench::median(busy);
    report(state, ratios, "goal_min", goal,
           std::string(video ? "video (H.264, the default preset) " : "PNG frames ") + size + " at 60 fps" +
               (cores ? " on " + std::to_string(cores) + " cores" : " on all cores") + ": seconds of show | seconds of wall time");
}

// N jobs on N cores against N times one job on one core: 1 is perfect scaling.
void Scaling(benchmark::State& state, bool video) {
    const int n = int(state.range(0));
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (allowedcores() < n) {
        state.SkipWithError("fewer cores than jobs");
        return;
    }
    scratch s;
    // A video's jobs take whole segments of 2 s: enough of them for every job.
    const double secs = video ? 2.0 * n : 8.0;
    std::vector<std::string> manyargs = exportargs(s, video, "640x480", from, secs), oneargs = manyargs;
    manyargs.insert(manyargs.end(), {"--jobs", std::to_string(n)});
    oneargs.insert(oneargs.end(), {"--jobs", "1"});
    std::vector<double> ratios;
    int turn = 0;
    for (auto _ : state) {
        result many, one;
        bench::alternate(turn, [&] { many = render(n, manyargs); }, [&] { one = render(1, oneargs); });
        if (!many.ok || !one.ok) {
            state.SkipWithError("mirewort-render failed");
            return;
        }
        ratios.push_back(one.wall / (n * many.wall));
        state.SetIterationTime(many.wall + one.wall);
    }
    report(state, ratios, "goal_min", 0.6,
           std::string(video ? "video" : "PNG frames") + " 640x480 (" + std::to_string(int(secs)) + " s), " + std::to_string(n) +
               " jobs on " + std::to_string(n) + " cores: speed | " + std::to_string(n) + " x the speed of 1 job on 1 core");
}

// Frames drawn at twice the size and reduced, against the same frames drawn plainly: the cost of
// --supersample 2 at 1080p, PNG frames on all cores.
void Supersample(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    scratch s;
    std::vector<std::string> plain = exportargs(s, false, "1920x1080", from, 2.0), fine = plain;
    fine.insert(fine.end(), {"--supersample", "2"});
    std::vector<double> ratios;
    int turn = 0;
    for (auto _ : state) {
        result a, b;
        bench::alternate(turn, [&] { a = render(0, fine); }, [&] { b = render(0, plain); });
        if (!a.ok || !b.ok) {
            state.SkipWithError("mirewort-render failed");
            return;
        }
        ratios.push_back(a.wall / b.wall);
        state.SetIterationTime(a.wall + b.wall);
    }
    report(state, ratios, "goal_max", 4.5,
           "PNG frames 1920x1080 (2 s) with --supersample 2, wall time | the same without it, wall time");
}

// An export with one job against the same frames drawn alone, in a fresh process each, on all cores.
void Pipeline(benchmark::State& state, bool video) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    scratch s;
    std::vector<double> ratios, cpu;
    int turn = 0;
    for (auto _ : state) {
        result ex, draw;
        std::vector<std::string> a = exportargs(s, video, "640x480", from, 4.0);
        a.insert(a.end(), {"--jobs", "1"});
        bench::alternate(turn, [&] { ex = render(0, a); }, [&] { draw = drawalone(0, from, 4.0, picturewidth, pictureheight); });
        if (!ex.ok || !draw.ok) {
            state.SkipWithError("mirewort-render or the drawing failed");
            return;
        }
        ratios.push_back(ex.wall / draw.wall);
        cpu.push_back(ex.cpu / draw.cpu);
        state.SetIterationTime(ex.wall + draw.wall);
    }
    state.counters["cpu_ratio"] = bench::median(cpu);
    report(state, ratios, "goal_max", 1.3,
           std::string("export of ") + (video ? "video" : "PNG frames") +
               " 640x480 with --jobs 1, wall time | the same frames drawn alone (glFinish each), wall time");
}

// What bounds the video rows: ffmpeg alone encoding drawn frames at the exporter's settings (the default
// preset), a second of them drawn once and read from a file in a loop, with no drawing and no sound.
void Encoder(benchmark::State& state, const char* size, int cores) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    scratch s;
    const std::string frames = (s.dir / "frames").string(), raw = (s.dir / "frames.rgb").string();
    result made = render(0, {"--frames", frames, "--from", std::to_string(from), "--to", std::to_string(from + 1), "--fps", "60",
                             "--size", size});
    if (!made.ok) {
        state.SkipWithError("mirewort-render failed (is the sample production built?)");
        return;
    }
    auto ffmpeg = [&](std::vector<std::string> a) {
        a.insert(a.begin(), {"/usr/bin/env", "ffmpeg", "-v", "error", "-nostdin", "-y"});
        return inchild(cores, [&] {
            std::vector<char*> argv;
            for (std::string& x : a) argv.push_back(&x[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            return 127;
        });
    };
    if (!ffmpeg({"-i", frames + "/%06d.png", "-f", "rawvideo", "-pix_fmt", "rgb24", raw}).ok) {
        state.SkipWithError("ffmpeg failed");
        return;
    }
    const int loops = 4;  // 4 s of frames
    std::vector<double> ratios;
    for (auto _ : state) {
        result r = ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate", "60", "-stream_loop",
                           std::to_string(loops - 1), "-i", raw, "-c:v", "libx264", "-preset", "faster", "-crf", "18",
                           "-pix_fmt", "yuv420p", "-f", "null", "-"});
        if (!r.ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        ratios.push_back(loops / r.wall);
        state.SetIterationTime(r.wall);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = bench::median(ratios);
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.SetLabel(std::string("ffmpeg alone encoding drawn ") + size + " frames (libx264, faster, crf 18)" +
                   (cores ? " on " + std::to_string(cores) + " cores" : " on all cores") +
                   ", the ceiling of the video rows: seconds of show | seconds of wall time");
}

#ifdef MIREWORT_HAVE_SPNG
// Our PNG writer (the container by hand, libdeflate) against libspng (zlib) writing the same frames at
// the same size: libspng at the lowest level whose files are no larger than ours, both filtering by Sub,
// both through the same kind of output file. Below 1, ours is the quicker.
struct rgbframe {
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
};

bool decodepng(const std::string& path, rgbframe& f) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    spng_ctx* c = spng_ctx_new(0);
    spng_set_png_file(c, in);
    spng_ihdr ihdr;
    size_t size = 0;
    bool ok = spng_get_ihdr(c, &ihdr) == 0 && spng_decoded_image_size(c, SPNG_FMT_RGB8, &size) == 0;
    if (ok) {
        f.rgb.resize(size);
        f.w = ihdr.width;
        f.h = ihdr.height;
        ok = spng_decode_image(c, f.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    }
    spng_ctx_free(c);
    std::fclose(in);
    return ok;
}

// libspng's file for a frame at a zlib level; its size, 0 on failure.
size_t spngwrite(const rgbframe& f, int level, const std::string& path) {
    spng_ctx* c = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(c, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, level);
    spng_set_option(c, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
    spng_ihdr ihdr = {f.w, f.h, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
    spng_set_ihdr(c, &ihdr);
    size_t n = 0;
    int err = 0;
    void* png = nullptr;
    if (spng_encode_image(c, f.rgb.data(), f.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0)
        png = spng_get_png_buffer(c, &n, &err);
    spng_ctx_free(c);
    if (!png) return 0;
    outfile o;
    std::string why;
    const bool ok = openout(o, path, why) && writeout(o, png, n) && commitout(o, why);
    std::free(png);
    return ok ? n : 0;
}

void PngWriter(benchmark::State& state, const char* size) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    scratch s;
    const std::string frames = (s.dir / "frames").string();
    // A second of the show's frames, drawn by the exporter and read back as pixels.
    if (!render(0, {"--frames", frames, "--from", std::to_string(from), "--to", std::to_string(from + 1), "--fps", "30",
                    "--size", size}).ok) {
        state.SkipWithError("mirewort-render failed (is the sample production built?)");
        return;
    }
    std::vector<rgbframe> fs_;
    for (int i = 0; i < 30; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "/%06d.png", i);
        rgbframe f;
        if (!decodepng(frames + name, f)) {
            state.SkipWithError("cannot read the frames back");
            return;
        }
        fs_.push_back(std::move(f));
    }
    const std::string out = (s.dir / "out.png").string();
    auto ours = [&] {
        size_t bytes = 0;
        std::string why;
        for (const rgbframe& f : fs_) {
            writepng(out, f.rgb.data(), int32_t(f.w), int32_t(f.h), defaultpnglevel, why);
            bytes += size_t(fs::file_size(out));
        }
        return bytes;
    };
    auto theirs = [&](int level) {
        size_t bytes = 0;
        for (const rgbframe& f : fs_) bytes += spngwrite(f, level, out);
        return bytes;
    };
    const size_t oursize = ours();
    int level = 1;
    size_t spngsize = theirs(1);
    while (spngsize > oursize && level < 9) spngsize = theirs(++level);
    bench::paired p;
    int turn = 0;
    for (auto _ : state) {
        double a = 0, b = 0;
        bench::alternate(turn, [&] { a = bench::timed(ours); }, [&] { b = bench::timed([&] { theirs(level); }); });
        p.add(a, b);
        state.SetIterationTime(a + b);
    }
    bench::ceiling(state, p.pairmedian(), 1.0);
    state.counters["spng_level"] = level;
    state.counters["size_ratio"] = double(oursize) / double(spngsize);
    bench::label(state, std::string("our PNG writer, 30 frames ") + size + " (libdeflate 1, Sub)",
                 "libspng writing them at the same size or smaller (zlib, Sub)");
}

BENCHMARK_CAPTURE(PngWriter, 640x480, "640x480")->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PngWriter, 1920x1080, "1920x1080")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_CAPTURE(Export, png_640x480_all, false, "640x480", 0, 4.0)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Export, video_640x480_all, true, "640x480", 0, 4.0)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Export, png_640x480_2cores, false, "640x480", 2, 1.0)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Export, video_640x480_2cores, true, "640x480", 2, 1.0)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Export, video_1920x1080_all, true, "1920x1080", 0, 1.0)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Encoder, 640x480_all, "640x480", 0)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Encoder, 640x480_2cores, "640x480", 2)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Encoder, 1920x1080_all, "1920x1080", 0)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Export, video_3840x2160_all, true, "3840x2160", 0, 0.0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Scaling, png, false)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Scaling, video, true)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(Supersample)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Pipeline, png, false)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Pipeline, video, true)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
