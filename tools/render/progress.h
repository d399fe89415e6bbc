#pragma once
// The progress line on standard error: frames done, rate and time left, rewritten in place on a
// terminal (at most a few times a second); elsewhere only the closing line is written.
#include <chrono>
#include <cstdint>

#include "tools/render/timeline.h"

struct progress {
    int64_t total = 0;
    fraction rate;
    bool terminal = false;
    std::chrono::steady_clock::time_point start, shown;
};

void startprogress(progress& p, int64_t total, fraction rate);
void showprogress(progress& p, int64_t done);
// The line that stays: what was made, how long it took and how that compares with real time.
void endprogress(progress& p, int64_t done, const char* where);
