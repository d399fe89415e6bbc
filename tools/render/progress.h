#pragma once
// The progress line on standard error: frames done, rate and time left, rewritten in place on a
// terminal (at most a few times a second); elsewhere a line at every tenth of the way.
#include <chrono>
#include <cstdint>

#include "app/timeline.h"

struct progress {
    int64_t total = 0;
    fraction rate;
    bool terminal = false;
    int tenths = 0;  // the last tenth told without a terminal
    std::chrono::steady_clock::time_point start, shown;
};

void startprogress(progress& p, int64_t total, fraction rate);
// done counts the frames of every job.
void showprogress(progress& p, int64_t done);
// Ends a line left open on a terminal, before a failure is told.
void breakprogress(progress& p);
// The line that stays: what was made, how long it took and how that compares with real time.
void endprogress(progress& p, int64_t done, const char* where);
