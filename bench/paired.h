#pragma once
// Side-by-side timing: each iteration times the work and the limit it is held against, one right after
// the other, so both see the same machine load. A row reports the ratio of the two medians (never an
// absolute time as its result) in the counters scripts/bench prints:
//   ratio            the figure of the row
//   goal_max/min     the goal it is held to, when it has one
//   met              1 when the goal is met, 0 when not
// and its label, "work | limit", says what was compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double timed(F&& f) {
    const double t0 = now();
    f();
    return now() - t0;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct paired {
    std::vector<double> work, limit;
    void add(double w, double l) {
        work.push_back(w);
        limit.push_back(l);
    }
    double workmedian() const { return median(work); }
    double limitmedian() const { return median(limit); }
    // The median of the iterations' own ratios, for work that changes from one iteration to the next.
    double pairmedian() const {
        std::vector<double> r;
        for (size_t i = 0; i < work.size(); i++) r.push_back(limit[i] > 0 ? work[i] / limit[i] : 0);
        return median(r);
    }
};

// Runs the work and its limit one right after the other, swapping which goes first on every call, so a
// warm-up or a neighbour's burst favours neither.
template <typename N, typename W, typename L>
void alternate(N& turn, W&& work, L&& limit) {
    if (turn++ % 2) {
        work();
        limit();
    } else {
        limit();
        work();
    }
}

inline void label(benchmark::State& state, const std::string& work, const std::string& limit) {
    state.SetLabel(work + " | " + limit);
}

// The figure of a row, with the goal it is held to (a ceiling or a floor).
inline void ratio(benchmark::State& state, double r) { state.counters["ratio"] = r; }

inline void ceiling(benchmark::State& state, double r, double goal) {
    ratio(state, r);
    state.counters["goal_max"] = goal;
    state.counters["met"] = r <= goal ? 1 : 0;
}

inline void floor(benchmark::State& state, double r, double goal) {
    ratio(state, r);
    state.counters["goal_min"] = goal;
    state.counters["met"] = r >= goal ? 1 : 0;
}

}  // namespace bench
