/*
 * Prints the export's progress and closing summary to standard error. startprogress sets the clock
 * and finds out whether descriptor 2 is a terminal; that decides how often showprogress prints and
 * whether it overwrites its line. endprogress clears an open line before the summary.
 */
#include "tools/render/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

using clk = std::chrono::steady_clock;

double since(clk::time_point t) { return std::chrono::duration<double>(clk::now() - t).count(); }

std::string clocktime(double s) {
    // Rounded to the nearest second: 59.6 gives "1:00", 3725.4 gives "1:02:05".
    long t = long(s + 0.5);
    char buf[32];
    if (t >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
    return buf;
}

}  // namespace

void startprogress(progress& p, int64_t total, fraction rate) {
    p.total = total;
    p.rate = rate;
    p.terminal = ::isatty(2) == 1;
    p.start = clk::now();
    // Set back a second so the first call on a terminal is past the 0.2 s limit.
    p.shown = p.start - std::chrono::seconds(1);
}

void showprogress(progress& p, int64_t done) {
    const int tenths = p.total ? int(done * 10 / p.total) : 10;
    // Without a terminal the last tenth is not told: endprogress has the closing line.
    if (p.terminal ? since(p.shown) < 0.2 : tenths <= p.tenths || tenths >= 10) return;
    p.shown = clk::now();
    p.tenths = tenths;
    double elapsed = since(p.start);
    double fps = elapsed > 0 ? double(done) / elapsed : 0;
    std::string left = fps > 0 ? clocktime(double(p.total - done) / fps) : "?";
    std::fprintf(stderr, "%sframe %lld/%lld (%d%%), %.1f frames/s, %s left%s", p.terminal ? "\r" : "mirewort-render: ",
                 (long long)done, (long long)p.total, p.total ? int(done * 100 / p.total) : 100, fps, left.c_str(),
                 p.terminal ? "\033[K" : "\n");
    std::fflush(stderr);
}

void breakprogress(progress& p) {
    if (p.terminal) std::fputs("\r\033[K", stderr);
}

void endprogress(progress& p, int64_t done, const char* where) {
    double elapsed = since(p.start);
    // den / num is one frame's length: 900 frames at 30/1 last 30 s, and made in 12 s give 2.50.
    double length = double(done) * seconds({p.rate.den, p.rate.num});
    if (p.terminal) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "mirewort-render: %lld frames (%s of the show) to %s in %s, %.2f times real time\n",
                 (long long)done, clocktime(length).c_str(), where, clocktime(elapsed).c_str(),
                 elapsed > 0 ? length / elapsed : 0.0);
}
