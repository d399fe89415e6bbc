// The stream's play clock against what the audio device has really put out, counted here and not by the
// sound layer: SDL_OpenAudioDevice is wrapped, so every buffer the device takes passes a tap that times it
// and counts its frames, and finds the soundtrack's first sample in it. Over a whole run of a soundtrack and past
// its end, the play time must stay within one device buffer of that count and must not drift from it.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired.h"
#include "platform/sound.h"
#include "tools/writer/mp3.h"

namespace {

const int rate = 44100;

using steadyclock = std::chrono::steady_clock;

// What the device took, as the tap saw it: frames since the device opened, the frame where the soundtrack's
// first sample went out, and the last buffer (when it was taken, from which frame, how long).
struct devicetap {
    SDL_AudioCallback inner = nullptr;
    void* userdata = nullptr;
    std::mutex lock;
    int64_t total = 0;
    int64_t start = -1;
    steadyclock::time_point at;
    int64_t from = 0, frames = 0;
    long buffers = 0;
    SDL_AudioDeviceID device = 0;
};

devicetap tap;

void SDLCALL tapcallback(void*, Uint8* stream, int len) {
    const steadyclock::time_point t = steadyclock::now();
    tap.inner(tap.userdata, stream, len);
    const int16_t* s = reinterpret_cast<const int16_t*>(stream);
    const int64_t n = len / int(2 * sizeof(int16_t));
    std::lock_guard<std::mutex> g(tap.lock);
    if (tap.start < 0)
        for (int64_t i = 0; i < n; i++)
            if (s[2 * i] != 0 || s[2 * i + 1] != 0) {
                tap.start = tap.total + i;
                break;
            }
    tap.at = t;
    tap.from = tap.total;
    tap.frames = n;
    tap.total += n;
    tap.buffers++;
}

}  // namespace

// The sound layer opens its device through this, and gets the tap in front of its callback.
extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                                 SDL_AudioSpec* obtained, int allowed_changes) {
    using openfn = SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
    static openfn real = reinterpret_cast<openfn>(dlsym(RTLD_NEXT, "SDL_OpenAudioDevice"));
    if (!real || !desired) return 0;
    SDL_AudioSpec want = *desired;
    tap.inner = want.callback;
    tap.userdata = want.userdata;
    want.callback = tapcallback;
    want.userdata = nullptr;
    tap.device = real(device, iscapture, &want, obtained, allowed_changes);
    return tap.device;
}

namespace {

double cpuseconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A soundtrack that is loud from its first sample, so the tap finds its start exactly.
std::string writetrack(int seconds) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < rate * seconds; i++) {
        // A chord with some movement, so the encoder spends bits like on music.
        double t = double(i) / rate;
        double v = 6000 * std::cos(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 331 * t * (1 + 0.01 * t)) +
                   1500 * std::sin(2 * M_PI * 1870 * t) + 2000;
        pcm.push_back(int16_t(v));
        pcm.push_back(int16_t(-v));
    }
    std::vector<uint8_t> mp3 = encodemp3(pcm, 2, rate, 192);
    char tmpl[] = "/tmp/mirewort-soundbench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return "";
    if (write(fd, mp3.data(), mp3.size()) != ssize_t(mp3.size())) std::perror("write");
    close(fd);
    return tmpl;
}

struct sample {
    double at;     // seconds since the soundtrack's first sample went out
    double error;  // play time less the device's count, ms
};

// Least-squares slope of the error over the run, times the run's length: how far it drifted, ms.
double drift(const std::vector<sample>& v) {
    if (v.size() < 2) return 0;
    double n = double(v.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const sample& s : v) {
        sx += s.at;
        sy += s.error;
        sxx += s.at * s.at;
        sxy += s.at * s.error;
    }
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d * (v.back().at - v.front().at) : 0;
}

struct playrun {
    bool ok = false;
    std::vector<sample> samples;
    long dropped = 0;  // samples left out: a buffer taken, or the thread put off, while reading
    double buffer_ms = 0;
    double device_per_wall = 0;  // the device's frames against the wall clock's seconds, times the rate
    double cpu_share = 0;
};

// Plays the soundtrack to its end and 2 s past it, sampling the play time every 2 ms against the tap.
playrun playwhole(const std::string& path, int seconds) {
    playrun r;
    soundstream* s = openstream({}, path.c_str(), 4176);
    if (!s) return r;
    const double cpu0 = cpuseconds();
    const steadyclock::time_point wall0 = steadyclock::now();
    if (playstream(-1, s) == -1) {
        closestream(s);
        return r;
    }
    const int32_t end = (seconds + 2) * 1000;
    int64_t framesatstart = -1;
    steadyclock::time_point startwall;
    for (;;) {
        // The tap read on both sides of the play time: a buffer taken in between spoils the sample.
        int64_t start, from, frames;
        long buffers;
        steadyclock::time_point at;
        {
            std::lock_guard<std::mutex> g(tap.lock);
            start = tap.start, from = tap.from, frames = tap.frames, buffers = tap.buffers, at = tap.at;
        }
        // The layer reads its own clock somewhere between these two; a sample whose thread was put off
        // in between says more about the scheduler than about the clock, and is left out.
        const steadyclock::time_point before = steadyclock::now();
        const int32_t t = streamtime(s);
        const steadyclock::time_point after = steadyclock::now();
        const steadyclock::time_point now = before + (after - before) / 2;
        bool same = after - before < std::chrono::microseconds(500);
        {
            std::lock_guard<std::mutex> g(tap.lock);
            same = same && tap.buffers == buffers;
        }
        if (t >= end) break;
        if (!same) r.dropped++;
        if (same && start >= 0 && from + frames > start) {
            // The device plays a buffer from the moment it takes it, at its rate.
            const double since = std::chrono::duration<double>(now - at).count();
            const double heard = double(from - start) + std::min(double(frames), std::max(0.0, since * rate));
            if (framesatstart < 0) {
                framesatstart = from;
                startwall = at;
            }
            const double sec = std::chrono::duration<double>(now - startwall).count();
            r.samples.push_back({sec, double(t) - heard * 1000.0 / rate});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        std::lock_guard<std::mutex> g(tap.lock);
        const double wall = std::chrono::duration<double>(tap.at - startwall).count();
        r.device_per_wall = wall > 0 ? double(tap.from - framesatstart) / rate / wall : 0;
        r.buffer_ms = double(tap.frames) * 1000.0 / rate;
    }
    r.cpu_share = cpuseconds() - cpu0;
    r.cpu_share /= std::chrono::duration<double>(steadyclock::now() - wall0).count();
    closestream(s);
    r.ok = !r.samples.empty();
    return r;
}

// Seeks, and pauses played on, while a soundtrack plays: after each, the play time every 2 ms for a second
// against the frames the device has put out since, counted from the frame the stream was moved to. The
// device is held while the stream moves, so the tap knows the first buffer taken from the new frame.
struct seekrun {
    bool ok = false;
    std::vector<double> errors;  // ms
    double buffer_ms = 0;
    int moves = 0;
};

seekrun playwithseeks(const std::string& path, int seconds) {
    seekrun r;
    soundstream* s = openstream({}, path.c_str(), 4176);
    if (!s) return r;
    if (playstream(-1, s) == -1) {
        closestream(s);
        return r;
    }
    for (int k = 0; k < 12; k++) {
        uint64_t from = 0;
        int64_t base = 0;
        if (k % 3 == 2) {
            pausestream(s, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The stream plays on from its heard frame, which the held play time names to the ms.
            from = uint64_t(streamtime(s)) * rate / 1000;
            SDL_LockAudioDevice(tap.device);
            {
                std::lock_guard<std::mutex> g(tap.lock);
                base = tap.total;
            }
            pausestream(s, false);
            SDL_UnlockAudioDevice(tap.device);
        } else {
            from = uint64_t((k * 7919) % (seconds - 3)) * rate + uint64_t(k) * 1234;
            SDL_LockAudioDevice(tap.device);
            {
                std::lock_guard<std::mutex> g(tap.lock);
                base = tap.total;
            }
            seekstream(s, from);
            SDL_UnlockAudioDevice(tap.device);
        }
        r.moves++;
        const steadyclock::time_point end = steadyclock::now() + std::chrono::seconds(1);
        while (steadyclock::now() < end) {
            int64_t at0, frames;
            long buffers;
            steadyclock::time_point at;
            {
                std::lock_guard<std::mutex> g(tap.lock);
                at0 = tap.from, frames = tap.frames, buffers = tap.buffers, at = tap.at;
            }
            const steadyclock::time_point before = steadyclock::now();
            const int32_t t = streamtime(s);
            const steadyclock::time_point after = steadyclock::now();
            bool same = after - before < std::chrono::microseconds(500);
            {
                std::lock_guard<std::mutex> g(tap.lock);
                same = same && tap.buffers == buffers;
                r.buffer_ms = double(tap.frames) * 1000.0 / rate;
            }
            if (same && at0 >= base) {
                const double since = std::chrono::duration<double>(before + (after - before) / 2 - at).count();
                const double heard = double(from) + double(at0 - base) + std::min(double(frames), std::max(0.0, since * rate));
                r.errors.push_back(double(t) - heard * 1000.0 / rate);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    closestream(s);
    r.ok = !r.errors.empty();
    return r;
}

// MIREWORT_BENCH_SOUND_SECONDS long (60), played MIREWORT_BENCH_RUNS times (3).
int envint(const char* name, int fallback) {
    const char* e = std::getenv(name);
    return e && std::atoi(e) > 0 ? std::atoi(e) : fallback;
}

const std::vector<playrun>& playruns() {
    static std::vector<playrun> runs;
    static bool made = false;
    if (made) return runs;
    made = true;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const int seconds = envint("MIREWORT_BENCH_SOUND_SECONDS", 60);
    const std::string path = writetrack(seconds);
    if (path.empty() || !soundinit(rate, 16, 0)) return runs;
    for (int k = envint("MIREWORT_BENCH_RUNS", 3); k > 0; k--) {
        runs.push_back(playwhole(path, seconds));
        if (!runs.back().ok) break;
        // The next run finds its start afresh.
        std::lock_guard<std::mutex> g(tap.lock);
        tap.start = -1;
    }
    soundclose();
    std::remove(path.c_str());
    return runs;
}

bool allok(const std::vector<playrun>& runs) {
    if (runs.empty()) return false;
    for (const playrun& r : runs)
        if (!r.ok) return false;
    return true;
}

void Sound_playclock_error(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1);
    const std::vector<playrun>& runs = playruns();
    if (!allok(runs)) {
        state.SkipWithError("no output device, or the soundtrack did not play");
        return;
    }
    std::vector<double> worst, mean, perwall, cpu;
    for (const playrun& r : runs) {
        double w = 0, m = 0;
        for (const sample& s : r.samples) {
            w = std::max(w, std::fabs(s.error));
            m += s.error;
        }
        worst.push_back(w / r.buffer_ms);
        mean.push_back(m / double(r.samples.size()));
        perwall.push_back(r.device_per_wall);
        cpu.push_back(r.cpu_share);
    }
    bench::label(state, "the play time every 2 ms over a whole soundtrack and 2 s past its end, worst distance",
                 "the frames the audio device put out since the soundtrack's first sample, counted by a tap in front "
                 "of the sound layer; in device buffers");
    bench::ceiling(state, bench::median(worst), 1.0);
    state.counters["ratio_max"] = *std::max_element(worst.begin(), worst.end());
    state.counters["mean_error_ms"] = bench::median(mean);
    state.counters["buffer_ms"] = runs[0].buffer_ms;
    state.counters["device_per_wall"] = bench::median(perwall);
    state.counters["cpu_share"] = bench::median(cpu);
    state.counters["runs"] = double(runs.size());
    double kept = 0, dropped = 0;
    for (const playrun& r : runs) kept += double(r.samples.size()), dropped += double(r.dropped);
    state.counters["samples"] = kept;
    state.counters["dropped"] = dropped;
}
BENCHMARK(Sound_playclock_error)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Sound_playclock_drift(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1);
    const std::vector<playrun>& runs = playruns();
    if (!allok(runs)) {
        state.SkipWithError("no output device, or the soundtrack did not play");
        return;
    }
    std::vector<double> d, ms;
    for (const playrun& r : runs) {
        const double x = drift(r.samples);
        d.push_back(std::fabs(x) / r.buffer_ms);
        ms.push_back(x);
    }
    bench::label(state, "the drift of the play time over the whole run (least-squares slope times the run's length)",
                 "the device's count, as in the row above; in device buffers");
    bench::ceiling(state, bench::median(d), 1.0);
    state.counters["ratio_max"] = *std::max_element(d.begin(), d.end());
    state.counters["drift_ms"] = bench::median(ms);
    state.counters["seconds"] = runs[0].samples.back().at;
}
BENCHMARK(Sound_playclock_drift)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Sound_playclock_afterseeks(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const int seconds = 20;
    const std::string path = writetrack(seconds);
    seekrun r;
    if (!path.empty() && soundinit(rate, 16, 0)) {
        r = playwithseeks(path, seconds);
        soundclose();
    }
    if (!path.empty()) std::remove(path.c_str());
    if (!r.ok) {
        state.SkipWithError("no output device, or the soundtrack did not play");
        return;
    }
    double worst = 0, mean = 0;
    for (double e : r.errors) {
        worst = std::max(worst, std::fabs(e));
        mean += e;
    }
    bench::label(state, "the play time every 2 ms for 1 s after each of 12 seeks and pauses played on, worst distance",
                 "the frames the device put out since the stream was moved, from the frame it was moved to; in "
                 "device buffers");
    bench::ceiling(state, worst / r.buffer_ms, 1.0);
    state.counters["worst_ms"] = worst;
    state.counters["mean_error_ms"] = mean / double(r.errors.size());
    state.counters["buffer_ms"] = r.buffer_ms;
    state.counters["moves"] = r.moves;
    state.counters["samples"] = double(r.errors.size());
}
BENCHMARK(Sound_playclock_afterseeks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
