// The stream's clock against what the device took, and what decoding costs while it plays.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "tools/writer/mp3.h"

namespace {

const int rate = 44100;
const double buffer_ms = 1024 * 1000.0 / rate;

double cpuseconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string writetrack(int seconds) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < rate * seconds; i++) {
        // A chord with some movement, so the encoder spends bits like on music.
        double t = double(i) / rate;
        double v = 6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 331 * t * (1 + 0.1 * t)) +
                   1500 * std::sin(2 * M_PI * 1870 * t);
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

// Plays a 3-second track and samples the clock every 2 ms against the device's consumed-frame count.
void StreamClockAgainstDevice(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::string path = writetrack(3);
    std::vector<mp3frame> frames;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::vector<uint8_t> bytes;
        int c;
        while (f && (c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        if (f) std::fclose(f);
        frames = mp3frames(bytes);
    }
    if (!soundinit(rate, 16, 0)) {
        state.SkipWithError("no output device");
        return;
    }
    double timeerr = 0, timeworst = 0, poserr = 0, cpu = 0, wall = 0;
    long samples = 0;
    for (auto _ : state) {
        soundstream* s = openstream(path.c_str(), 4176);
        if (!s) {
            state.SkipWithError("open failed");
            break;
        }
        const double cpu0 = cpuseconds();
        const auto wall0 = std::chrono::steady_clock::now();
        playstream(-1, s);
        while (streamtime(s) < 2800) {
            int32_t t = streamtime(s);
            int32_t p = streamposition(s);
            int64_t consumed = streamconsumed(s);
            double lag = double(consumed) * 1000.0 / rate - t;
            timeerr += std::fabs(lag);
            timeworst = std::max(timeworst, std::fabs(lag));
            // The frame being heard against the frame that holds the last consumed sample (gapless: frame 1
            // holds output samples 0 to 46, every later one 1152 more).
            size_t k = 1;
            while (k < frames.size() && frames[k].offset != size_t(p)) k++;
            double heard = k < frames.size() ? double(k) : 0;
            double wanted = consumed < 47 ? 1 : 2 + std::floor(double(consumed - 47) / 1152.0);
            poserr += std::fabs(wanted - heard);
            samples++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        cpu += cpuseconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        closestream(s);
    }
    soundclose();
    std::remove(path.c_str());
    if (samples) {
        state.counters["time_err_per_buffer"] = timeerr / double(samples) / buffer_ms;
        state.counters["time_worst_per_buffer"] = timeworst / buffer_ms;
        state.counters["pos_err_frames"] = poserr / double(samples);
        state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
    }
}
BENCHMARK(StreamClockAgainstDevice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
