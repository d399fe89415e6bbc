#include "tools/render/timeline.h"

#include <cstdio>
#include <cstdlib>

#include "app/frameclock.h"

namespace {

using wide = __int128;

// Floor and ceiling of a / b for b > 0.
wide floordiv(wide a, wide b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
wide ceildiv(wide a, wide b) { return -floordiv(-a, b); }

// A decimal with up to nine fraction digits and nine whole ones; an optional sign.
bool parsedecimal(const std::string& text, fraction& out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t num = 0, den = 1;
    int whole = 0, decimals = 0;
    bool dot = false, digits = false;
    for (; i < text.size(); i++) {
        char c = text[i];
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (dot ? ++decimals > 9 : ++whole > 9) return false;
        num = num * 10 + (c - '0');
        if (dot) den *= 10;
        digits = true;
    }
    if (!digits) return false;
    out = {negative ? -num : num, den};
    return true;
}

}  // namespace

int compare(fraction a, fraction b) {
    wide l = wide(a.num) * b.den, r = wide(b.num) * a.den;
    return l < r ? -1 : l > r ? 1 : 0;
}

double seconds(fraction t) { return double(t.num) / double(t.den); }

std::string showtime(fraction t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f s", seconds(t));
    return buf;
}

bool parsetime(const std::string& text, timearg& out) {
    out = timearg{};
    out.given = true;
    if (!text.empty() && (text[0] == 'f' || text[0] == 'F')) {
        std::string n = text.substr(1);
        if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) return false;
        out.isframe = true;
        out.frame = int32_t(std::strtol(n.c_str(), nullptr, 10));
        return true;
    }
    return parsedecimal(text, out.secs);
}

bool parserate(const std::string& text, fraction& out) {
    size_t slash = text.find('/');
    fraction n, d{1, 1};
    if (!parsedecimal(text.substr(0, slash), n)) return false;
    if (slash != std::string::npos && !parsedecimal(text.substr(slash + 1), d)) return false;
    if (n.num <= 0 || d.num <= 0) return false;
    // (n.num / n.den) / (d.num / d.den)
    wide num = wide(n.num) * d.den, den = wide(n.den) * d.num;
    // Keep it small enough for the clock's arithmetic: at most 1000 frames a second, at least one an hour.
    if (num > wide(1000) * den || num * 3600 < den) return false;
    for (wide a = num, b = den; b;) {  // in lowest terms first
        wide r = a % b;
        a = b;
        b = r;
        if (!b) num /= a, den /= a;
    }
    while (num > (wide(1) << 40) || den > (wide(1) << 40)) {
        num /= 2;
        den /= 2;
    }
    out = {int64_t(num), int64_t(den)};
    return true;
}

fraction framestart(int32_t frame) {
    if (frame <= 0) return {0, 1};
    // The clock runs a hair ahead of t * 15 / 1000, so start a little early and walk up.
    int64_t ms = int64_t(frame) * 1000 / 15 - 2;
    if (ms < 0) ms = 0;
    while (frameat(int32_t(ms)) < frame) ms++;
    // The first sample whose whole-ms play time is ms.
    int64_t sample = int64_t(ceildiv(wide(ms) * trackrate, 1000));
    return {sample, trackrate};
}

fraction resolve(const timearg& t) { return t.isframe ? framestart(t.frame) : t.secs; }

uint64_t heardat(const timeline& tl, int64_t i) {
    // (from + i / rate) * trackrate, floored: (from.num * rate.num + i * rate.den * from.den) * trackrate
    // over from.den * rate.num.
    wide num = (wide(tl.from.num) * tl.rate.num + wide(i) * tl.rate.den * tl.from.den) * trackrate;
    wide h = floordiv(num, wide(tl.from.den) * tl.rate.num);
    return h < 0 ? 0 : uint64_t(h);
}

int64_t framesuntil(const timeline& tl, fraction to) {
    // The frames i >= 0 with from + i / rate < to: ceil((to - from) * rate).
    wide span = wide(to.num) * tl.from.den - wide(tl.from.num) * to.den;
    if (span <= 0) return 0;
    return int64_t(ceildiv(span * tl.rate.num, wide(to.den) * tl.from.den * tl.rate.den));
}

int64_t framesbefore(const timeline& tl) {
    // A live run draws at 0, 1 / rate, ...: the k >= 1 with from - k / rate >= 0 number floor(from * rate).
    if (tl.from.num <= 0) return 0;
    return int64_t(floordiv(wide(tl.from.num) * tl.rate.num, wide(tl.from.den) * tl.rate.den));
}

int32_t virtualclock::playtime() { return heardtime(heard, track->rate); }

int32_t virtualclock::position() {
    return heardposition(track->marks, true, track->frames, track->filesize, heard);
}
