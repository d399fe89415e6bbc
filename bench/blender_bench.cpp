// The Blender add-on's preview, in Blender headless on the sample production opened as a scene (its
// .glb from mirewort-gltf export, 25 objects, the whole show at 24 frames a second), driving mirewort
// --watch --follow (offscreen): from a frame change in Blender to the preview's answer, drawn; from
// saving the .blend to the first picture of the production the add-on exported again; how long a save
// holds Blender. Held against the goals an artist meets them by: 100 ms (median) and 250 ms (worst) a
// frame change, 1 s a save; and a save holding Blender no longer than its export's two steps take alone.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/production.h"

namespace fs = std::filesystem;

namespace {

// When ok is false, why holds the text the rows are skipped with.
struct latencies {
    bool ok = false;
    std::string why;
    std::vector<double> follow, save, blocked;  // ms
    std::vector<double> glb, import, check;     // ms: the save's steps alone, and the check after them
    int frames = 0, objects = 0;
};

// Entries that are not numbers are dropped, so a result shorter than its input tells measure that
// some step went unanswered.
std::vector<double> ms(const nlohmann::json& seconds) {
    std::vector<double> out;
    for (const auto& s : seconds)
        if (s.is_number()) out.push_back(s.get<double>() * 1000);
    return out;
}

// Exports the sample to a .glb, runs the Blender script on it, and reads the timings back from the
// JSON the script leaves in out.json. Each failure returns early with why set and ok still false.
latencies measure() {
    latencies l;
    // The process id keeps simultaneous runs apart; clearing the folder first drops what an
    // earlier process with the same id left behind.
    const fs::path work = fs::temp_directory_path() / ("mirewort-blenderbench-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string build = bench::builddir(), q = "'";
    const std::string glb = (work / "sample.glb").string(), out = (work / "out.json").string();
    std::string cmd = q + build + "/mirewort-gltf' export '" + bench::showdir() + "' '" + glb + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        l.why = "mirewort-gltf export of the sample failed";
        return l;
    }
    // The cd comes first because the config path, $PWD and blender.log all resolve against the
    // work folder, which keeps Blender's user files out of the real profile. The offscreen and
    // dummy SDL drivers let the preview run without a display or sound device.
    cmd = "cd '" + work.string() + "' && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy BLENDER_USER_CONFIG=" +
          "blender/config BLENDER_USER_SCRIPTS=\"$PWD/blender/scripts\" blender -b --factory-startup -P '" +
          std::string(MIREWORT_SOURCE_DIR) + "/bench/blender.py' -- '" + build + "/mirewort-blender.zip' '" + build +
          "' '" + glb + "' '" + work.string() + "' '" + out + "' >blender.log 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(out);
    // With exceptions turned off, an absent or cut-off out.json parses to a discarded value, which
    // the next test catches along with a failed exit status.
    const nlohmann::json d = nlohmann::json::parse(in, nullptr, false);
    if (status != 0 || d.is_discarded()) {
        // This return leaves the work folder in place, so the log the message names can still be
        // read.
        l.why = "Blender did not run the add-on's benchmark (blender.log in the work folder)";
        return l;
    }
    l.follow = ms(d["follow"]);
    l.save = ms(d["save"]);
    l.blocked = ms(d["blocked"]);
    l.glb = ms(d["glb"]);
    l.import = ms(d["import"]);
    l.check = ms(d["check"]);
    l.frames = d["frames"];
    l.objects = d["objects"];
    // Equal sizes mean that ms dropped nothing. As blocked must match save in length, neither can
    // be empty here, and the save rows can take their medians.
    l.ok = l.follow.size() == d["follow"].size() && l.save.size() == d["save"].size() && !l.save.empty() &&
           l.blocked.size() == l.save.size();
    if (!l.ok) l.why = "the preview did not answer a frame change or show a save";
    fs::remove_all(work);
    return l;
}

// The static runs the whole Blender session once, on first use; every row then reads the same
// result.
const latencies& measured() {
    static const latencies l = measure();
    return l;
}

// The timed loop runs before any skip and reports a nominal second, as the real figures go into
// the ceiling and counters. Blender is looked for before measured() is called, so a machine
// without it never starts the export.
bool usable(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1);
    if (std::system("command -v blender >/dev/null") != 0) {
        state.SkipWithError("blender is not installed (scripts/deps installs it)");
        return false;
    }
    if (!measured().ok) state.SkipWithError(measured().why.c_str());
    return measured().ok;
}

// Needs at least one value in v, because the result of max_element is dereferenced.
void counts(benchmark::State& state, const std::vector<double>& v) {
    state.counters["latency_ms"] = bench::median(v);
    state.counters["latency_max_ms"] = *std::max_element(v.begin(), v.end());
    state.counters["frames"] = measured().frames;
    state.counters["objects"] = measured().objects;
}

void Blender_follow(benchmark::State& state) {
    if (!usable(state)) return;
    const auto& v = measured().follow;
    bench::label(state,
                 "a frame set in Blender (the add-on's frame change handler, a seek) to mirewort --follow's answer, "
                 "drawn, median of " + std::to_string(v.size()) + " scattered frames",
                 "the goal, 100 ms");
    // The ratio to the goal is what gets held to 1.0: a median of 80 ms gives 0.8.
    bench::ceiling(state, bench::median(v) / 100, 1.0);
    counts(state, v);
}
// One iteration is enough, since the latencies are already collected and the manual time is only
// the nominal second from usable.
BENCHMARK(Blender_follow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Blender_follow_worst(benchmark::State& state) {
    if (!usable(state)) return;
    const auto& v = measured().follow;
    bench::label(state, "the same frame changes, the slowest", "the goal, 250 ms");
    // A single slow answer decides this row: 300 ms among many quick ones gives 1.2, whatever the
    // median.
    bench::ceiling(state, *std::max_element(v.begin(), v.end()) / 250, 1.0);
    counts(state, v);
}
BENCHMARK(Blender_follow_worst)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Blender_save(benchmark::State& state) {
    if (!usable(state)) return;
    const auto& v = measured().save;
    bench::label(state,
                 "an object moved and the .blend saved (the still scene through Blender's glTF exporter and its "
                 "motion sampled into it, mirewort-gltf import) to the preview's first picture of the production "
                 "loaded again, median of " + std::to_string(v.size()),
                 "the goal, 1 s");
    // The values are in ms, so dividing by 1000 sets them against one second: 850 ms gives 0.85.
    bench::ceiling(state, bench::median(v) / 1000, 1.0);
    counts(state, v);
    // The two export steps are shown beside the total, to tell their share of a save from the
    // preview's.
    state.counters["blender_export_ms"] = bench::median(measured().glb);
    state.counters["import_ms"] = bench::median(measured().import);
}
BENCHMARK(Blender_save)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Blender_save_blocked(benchmark::State& state) {
    if (!usable(state)) return;
    const auto& v = measured().blocked;
    // The sum of two medians, not the median of per-save sums. With 400 ms and 200 ms it is 600,
    // and a save that blocks for 630 gives 1.05, inside the 1.1 limit.
    const double steps = bench::median(measured().glb) + bench::median(measured().import);
    bench::label(state,
                 "the same saves, how long each held Blender (the save's call, the add-on's handler in it), median "
                 "of " + std::to_string(v.size()),
                 "the export's two steps alone (the glTF, mirewort-gltf import), 10% over for the .blend's own "
                 "writing: the check runs while Blender goes on");
    bench::ceiling(state, bench::median(v) / steps, 1.1);
    counts(state, v);
    state.counters["steps_ms"] = steps;
    // Reported only: the check is left out of steps, so a save that waited for it would push the
    // ratio up.
    state.counters["check_ms"] = bench::median(measured().check);
}
BENCHMARK(Blender_save_blocked)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
