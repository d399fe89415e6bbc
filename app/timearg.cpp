#include "app/timearg.h"

#include <algorithm>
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
        // A signed frame: animations may start before frame 0.
        const bool negative = text.size() > 1 && text[1] == '-';
        std::string n = text.substr(negative ? 2 : 1);
        if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) return false;
        out.isframe = true;
        out.frame = int32_t(std::strtol(n.c_str(), nullptr, 10)) * (negative ? -1 : 1);
        return true;
    }
    // [[h:]m:]s[.fff]: after a colon, two digits of minutes or seconds below 60, as ffmpeg takes them.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return parsedecimal(text, out.secs);
    size_t start = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative || (!text.empty() && text[0] == '+')) start = 1;
    int64_t whole = 0;
    int fields = 0;
    size_t from = start;
    for (size_t c = text.find(':', from); c != std::string::npos && c <= colon; c = text.find(':', from)) {
        const std::string field = text.substr(from, c - from);
        if (field.empty() || field.size() > 6 || field.find_first_not_of("0123456789") != std::string::npos) return false;
        const int64_t n = std::strtol(field.c_str(), nullptr, 10);
        if (fields > 0 && (n >= 60 || field.size() > 2)) return false;
        whole = whole * 60 + n;
        from = c + 1;
        if (++fields > 2) return false;
    }
    const std::string last = text.substr(colon + 1);
    fraction s;
    if (last.empty() || last[0] < '0' || last[0] > '9' || !parsedecimal(last, s)) return false;
    if (std::min(last.find('.'), last.size()) > 2 || compare(s, fraction{60, 1}) >= 0) return false;
    s.num += whole * 60 * s.den;
    if (negative) s.num = -s.num;
    out.secs = s;
    return true;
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
    // The clock runs a hair ahead of t * 15 / 1000, by more than a ms after 6 hours: start near and walk
    // to the first ms that shows the frame.
    int64_t ms = int64_t(frame) * 1000 / animrate;
    while (ms > 0 && frameat(int32_t(ms - 1)) >= frame) ms--;
    while (frameat(int32_t(ms)) < frame) ms++;
    // The first sample whose whole-ms play time is ms.
    int64_t sample = int64_t(ceildiv(wide(ms) * musicrate, 1000));
    return {sample, musicrate};
}

fraction resolve(const timearg& t) { return t.isframe ? framestart(t.frame) : t.secs; }

int32_t frameof(const timearg& t) {
    if (t.isframe) return t.frame;
    // Nine whole digits of seconds at most: the ms fit in 64 bits, not always in the clock's 32.
    const wide sample = floordiv(wide(t.secs.num) * musicrate, t.secs.den);
    const wide ms = floordiv(sample * 1000, musicrate);
    if (ms > INT32_MAX) return INT32_MAX;
    if (ms < -INT32_MAX) return -INT32_MAX;
    return frameat(int32_t(ms));
}
