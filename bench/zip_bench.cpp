// Archives past the caps: how long, and how much memory, the refusal of each costs. Held against fixed
// limits (a second, 100 MB), as the user meets them: the time and memory of the program told "no".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/production.h"

namespace {

// The table is built on the first call and shared by later ones. Entry 1 tells whether it is
// there, because entry 0 is zero even once built. Both ends are inverted, so an empty member gives
// 0xffffffff ^ 0xffffffff = 0.
uint32_t crc32of(const std::vector<uint8_t>& b) {
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    uint32_t c = 0xffffffffu;
    for (uint8_t x : b) c = table[(c ^ x) & 255] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Appends the low bytes of v, least significant first, as Zip stores its numbers: 0x04034b50 in 4
// bytes comes out as 50 4b 03 04. Higher bytes that do not fit are dropped without notice.
void put(std::string& out, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; k++) out += char(v >> (8 * k));
}

// A stored archive of the members in order, with the Zip64 end records past 65535 of them.
bool writezip(const std::string& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
    std::ofstream f(path, std::ios::binary);
    std::string central;
    uint64_t at = 0;
    for (const auto& [name, bytes] : members) {
        const uint32_t crc = crc32of(bytes);
        std::string local;
        put(local, 0x04034b50, 4), put(local, 20, 2), put(local, 0, 8);  // flags, method, time, date
        // Stored data is not compressed, so the same length goes into both size fields. The name
        // length has two bytes, which makes 65535 the longest name.
        put(local, crc, 4), put(local, bytes.size(), 4), put(local, bytes.size(), 4), put(local, name.size(), 2), put(local, 0, 2);
        local += name;
        f.write(local.data(), long(local.size()));
        f.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        put(central, 0x02014b50, 4), put(central, 20, 2), put(central, 20, 2), put(central, 0, 8);
        put(central, crc, 4), put(central, bytes.size(), 4), put(central, bytes.size(), 4), put(central, name.size(), 2);
        put(central, 0, 12), put(central, at, 4);
        central += name;
        at += local.size() + bytes.size();
    }
    f.write(central.data(), long(central.size()));
    std::string end;
    const uint64_t n = members.size();
    // 65535 itself needs the Zip64 records, since 0xffff in the short count field means that the
    // real count is there; 65534 is the last count written plainly.
    if (n > 0xfffe) {
        // 44 is the length of what follows in this record: 2 + 2 + 8 + 4 * 8.
        put(end, 0x06064b50, 4), put(end, 44, 8), put(end, 45, 2), put(end, 45, 2), put(end, 0, 8);
        put(end, n, 8), put(end, n, 8), put(end, central.size(), 8), put(end, at, 8);
        // The locator gives the offset of the Zip64 record above, which stands right behind the
        // central directory.
        put(end, 0x07064b50, 4), put(end, 0, 4), put(end, at + central.size(), 8), put(end, 1, 4);
    }
    put(end, 0x06054b50, 4), put(end, 0, 4), put(end, n > 0xfffe ? 0xffff : n, 2), put(end, n > 0xfffe ? 0xffff : n, 2);
    put(end, central.size(), 4), put(end, n > 0xfffe ? 0xffffffff : at, 4), put(end, 0, 2);
    f.write(end.data(), long(end.size()));
    return bool(f);
}

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The sample production's files as members, and what the case adds.
struct archivefile {
    std::string path;
    size_t bytes = 0;
    explicit archivefile(const char* name, bool deep) {
        path = (std::filesystem::temp_directory_path() / name).string() + "-" + std::to_string(::getpid()) + ".zip";
        // Written by a child, so that the runs measured are forked from a process that never held it.
        const pid_t pid = ::fork();
        int status = 1;
        // writezip has closed its stream by the time it returns, so _exit loses no buffered data,
        // and it keeps the child from flushing stdio buffers copied from the parent.
        if (pid == 0) ::_exit(write(deep) ? 0 : 1);
        // An empty path is the mark of failure: refusal reports it and the destructor then removes
        // nothing.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || status != 0) path.clear();
        bytes = path.empty() ? 0 : size_t(std::filesystem::file_size(path));
    }
    bool write(bool deep) {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> m;
        for (const auto& e : std::filesystem::recursive_directory_iterator(bench::showdir()))
            if (e.is_regular_file())
                m.push_back({std::filesystem::relative(e.path(), bench::showdir()).string(), slurp(e.path().string())});
        std::string chain;
        while (chain.size() < 65534) chain += "a/";
        // The chain is 32767 times two bytes, 65534, and one letter brings each name to 65535, the
        // most its length field holds; f to o keep the ten names apart. The two million members of
        // the other case go past the Zip64 threshold.
        if (deep)
            for (int i = 0; i < 10; i++) m.push_back({chain + char('f' + i), {}});
        else
            for (int i = 0; i < 2000000; i++) m.push_back({"gfx/" + std::to_string(i), {}});
        return writezip(path, m);
    }
    ~archivefile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

// One run of mirewort-info --check on the archive, as a user runs it: its wall time, its peak resident
// size (MB) and whether it refused the archive (status 1, the cap's line).
bool checkrun(const std::string& path, double& seconds, double& peak) {
    const std::string program = bench::builddir() + "/mirewort-info";
    const double t0 = bench::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1), ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), "--check", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage use {};
    // wait4 reports this child alone. A maximum over all children would take in the one that wrote
    // the archive.
    if (pid < 0 || ::wait4(pid, &status, 0, &use) != pid) return false;
    seconds = bench::now() - t0;
    // Linux gives ru_maxrss in kilobytes.
    peak = double(use.ru_maxrss) / 1024;
    // A failed exec ends in 127 and a crash in a signal, so neither passes for a refusal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

void refusal(benchmark::State& state, const archivefile& a, const char* what) {
    if (a.path.empty()) return state.SkipWithError("cannot write the archive");
    std::vector<double> times, peaks;
    bool refused = true;
    for (auto _ : state) {
        double t = 0, peak = 0;
        // checkrun stands first so that it runs in each iteration even after one has failed; a
        // single run without a refusal keeps the result false.
        refused = checkrun(a.path, t, peak) && refused;
        times.push_back(t);
        peaks.push_back(peak);
        state.SetIterationTime(t);
    }
    if (!refused) state.SkipWithError("the archive was not refused");
    char text[64];
    std::snprintf(text, sizeof text, " (%.1f MB)", double(a.bytes) / 1e6);
    bench::label(state, std::string("mirewort-info --check refusing ") + what + text, "1 s; peak_MB against 100 MB");
    bench::ceiling(state, bench::median(times), 1.0);
    state.counters["peak_MB"] = bench::median(peaks);
    state.counters["peak_met"] = bench::median(peaks) <= 100 ? 1 : 0;
}

void Zip_deepnames(benchmark::State& state) {
    // Static, so the archive is written once, on the first call and ahead of the timed loop, and
    // is removed at exit.
    static archivefile a("mirewort-bench-deep", true);
    refusal(state, a, "the sample with 10 names of 65535 bytes, 32767 folders deep");
}
BENCHMARK(Zip_deepnames)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void Zip_manymembers(benchmark::State& state) {
    static archivefile a("mirewort-bench-many", false);
    refusal(state, a, "the sample with 2 million empty members");
}
BENCHMARK(Zip_manymembers)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
