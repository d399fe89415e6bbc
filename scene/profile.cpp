/*
 * Turns the text of a production's drawing profile into a profile struct, or refuses it with one
 * report naming file and line. The loader fetches the bytes and hands them to the text parser,
 * which cuts them into lines and blank-separated fields and sends each entry to the function for
 * its first word. A shared parse state carries the current line number and the profile being
 * filled. That profile is local and reaches the caller only after the last check, so a refused
 * text changes nothing there. Lookups afterwards go through profileof, which adds what a
 * sub-material takes from those above it.
 */
#include "scene/profile.h"
#include "scene/showfacts.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "io/reader.h"
#include "platform/hostpath.h"

namespace {

const uint64_t mostbytes = 1 << 20;  // a profile is a few lines; more is no profile

// Holds references, so the context, profile and file name must outlive it.
struct parse {
    const loadctx& c;
    profile& p;
    const std::string& file;
    int32_t materials;
    int32_t line = 0;
    // The line that last gave each plane, 0 while its default stands; the check of near against
    // far needs them after the loop.
    int32_t nearline = 0, farline = 0;
};

// Returns false in every case, so a parser can report and fail in one return statement.
bool refuse(parse& ps, const std::string& why) {
    reportline(ps.c, report_failure, ps.file + ":" + std::to_string(ps.line) + ": " + why);
    return false;
}

void warn(parse& ps, const std::string& why) {
    reportline(ps.c, report_warning, ps.file + ":" + std::to_string(ps.line) + ": " + why);
}

// The blank-separated fields of a line, its comment dropped.
std::vector<std::string> fieldsof(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    // A '#' also ends a field it touches: "near 3#x" gives "near" and "3".
    while (i < line.size() && line[i] != '#') {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '#') j++;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

bool number(const std::string& s, float& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // A stop before the terminator means trailing characters or no number at all. The 3.0e38 bound
    // lies below the largest float, so the narrowing that follows cannot overflow.
    if (*end != '\0' || errno || !std::isfinite(v) || std::fabs(v) > 3.0e38) return false;
    out = float(v);
    return true;
}

// Fields from..from+n-1 as numbers in [low, high]; what names them in the refusal.
bool numbers(parse& ps, const std::vector<std::string>& f, size_t from, size_t n, float* out, float high,
             const std::string& what) {
    if (f.size() < from + n) return refuse(ps, what + " needs " + std::to_string(n) + " numbers");
    for (size_t i = 0; i < n; i++)
        if (!number(f[from + i], out[i]) || out[i] < 0 || out[i] > high)
            return refuse(ps, what + " must be " + std::to_string(n) + (n == 1 ? " number" : " numbers") + " from 0" +
                                  (high == 1 ? " to 1" : " up") + ", not '" + f[from + i] + "'");
    return true;
}

// True means refused, the reverse of the other helpers, so callers return false on it.
bool toomany(parse& ps, const std::vector<std::string>& f, size_t n) {
    if (f.size() <= n) return false;
    refuse(ps, "'" + f[n] + "' after the entry's last field");
    return true;
}

bool plane(parse& ps, const std::vector<std::string>& f, float& out) {
    float v = 0;
    // The test is on the narrowed float, so 1e-50, which rounds to 0, is refused too. Written as
    // !(v > 0), it would also catch a NaN.
    if (f.size() < 2 || !number(f[1], v) || !(v > 0)) return refuse(ps, f[0] + " must be a number above 0");
    if (toomany(ps, f, 2)) return false;
    out = v;
    return true;
}

// "3" or "3.1": whole numbers from 0, the first below the mesh's material count where it is known.
bool materialplace(const std::string& s, long& top) {
    size_t i = 0;
    top = -1;
    for (int part = 0; part < 8; part++) {
        size_t j = i;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') j++;
        // An empty part fails here, as in "3." or ".1". Five digits at most keep strtol within
        // range.
        if (j == i || j - i > 5) return false;
        if (part == 0) top = std::strtol(s.substr(i, j - i).c_str(), nullptr, 10);
        // Only the first part has a value limit; for "3.1" top is 3.
        if (j == s.size()) return top <= 32767;
        if (s[j] != '.') return false;
        i = j + 1;
    }
    return false;
}

bool materialline(parse& ps, const std::vector<std::string>& f) {
    long i = -1;
    if (f.size() < 2 || !materialplace(f[1], i))
        return refuse(ps, "material needs its place in the table: a whole number from 0 (3), or 3.1 for a sub-material");
    if (ps.materials >= 0 && i >= ps.materials)
        return refuse(ps, "material " + f[1] + " is past the mesh's " + std::to_string(ps.materials) + " materials");
    if (f.size() < 3) return refuse(ps, "material " + f[1] + " needs what it sets: doublesided or color");
    // Creates the entry on first use and finds it again later, so separate doublesided and color
    // lines for one place add up.
    profilematerial& m = ps.p.materials[f[1]];
    if (f[2] == "doublesided") {
        if (toomany(ps, f, 3)) return false;
        m.doublesided = true;
    } else if (f[2] == "color") {
        float rgba[4] = {1, 1, 1, 1};
        // Six fields are "material 3 color r g b", and alpha stays 1. Any other count is read as
        // four numbers, so five fields are reported as too few and eight as one too many.
        const size_t n = f.size() == 6 ? 3 : 4;
        if (!numbers(ps, f, 3, n, rgba, 1, "a colour") || toomany(ps, f, 3 + n)) return false;
        for (int k = 0; k < 4; k++) m.color[k] = rgba[k];
        m.colored = true;
    } else {
        warn(ps, "unknown material setting '" + f[2] + "' passed over");
    }
    return true;
}

bool lightline(parse& ps, const std::vector<std::string>& f) {
    if (f.size() < 2) return refuse(ps, "light needs its kind: sun or point");
    if (f[1] != "sun" && f[1] != "point") {
        warn(ps, "unknown light kind '" + f[1] + "' passed over");
        return true;
    }
    profilelight l;
    l.kind = f[1] == "sun" ? light_sun : light_point;
    float v[7];
    if (!numbers(ps, f, 2, 3, v, 3.0e38f, "a light's colour")) return false;
    if (!numbers(ps, f, 5, 1, v + 3, 3.0e38f, "a light's strength")) return false;
    // Read with number rather than numbers, because coordinates may be negative.
    if (f.size() < 9 || !number(f[6], v[4]) || !number(f[7], v[5]) || !number(f[8], v[6]))
        return refuse(ps, std::string("a ") + f[1] + " light needs its " + (l.kind == light_sun ? "direction" : "position") +
                              ", three numbers");
    if (toomany(ps, f, 9)) return false;
    l.color[0] = v[0], l.color[1] = v[1], l.color[2] = v[2];
    l.strength = v[3];
    l.at = vec3{v[4], v[5], v[6]};
    if (l.kind == light_sun && v[4] == 0 && v[5] == 0 && v[6] == 0) return refuse(ps, "a sun's direction must not be 0 0 0");
    // Later lights are still checked in full, so a malformed second one refuses the profile; a
    // valid one is just counted.
    if (ps.p.light.kind == light_none)
        ps.p.light = l;
    else
        ps.p.lightsleft++;
    return true;
}

bool entry(parse& ps, const std::vector<std::string>& f) {
    if (f[0] == "near") {
        ps.nearline = ps.line;
        return plane(ps, f, ps.p.nearplane);
    }
    if (f[0] == "far") {
        ps.farline = ps.line;
        return plane(ps, f, ps.p.farplane);
    }
    if (f[0] == "material") return materialline(ps, f);
    if (f[0] == "light") return lightline(ps, f);
    warn(ps, "unknown entry '" + f[0] + "' passed over");
    return true;
}

}  // namespace

profilematerial profileof(const profile& p, const std::string& place) {
    const auto own = p.materials.find(place);
    profilematerial m = own != p.materials.end() ? own->second : profilematerial{};
    const size_t dot = place.rfind('.');
    // Recurses towards the top: "3.1.2" asks "3.1", which asks "3", and one double-sided ancestor
    // is enough. Colour is not passed down.
    if (dot != std::string::npos && profileof(p, place.substr(0, dot)).doublesided) m.doublesided = true;
    return m;
}

int32_t readprofile(const loadctx& c, profile& out, const std::string& text, const std::string& file, int32_t materials) {
    profile p;
    parse ps{c, p, file, materials};
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // With <=, an empty text still yields one empty line, which then fails the first-line check
    // instead of passing as a profile.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ps.line++;
        // Checked before the fields are parsed, since strtod would stop at a zero byte and accept
        // what precedes it. As refuse returns false, the result here is 1.
        if (line.find('\0') != std::string::npos) return refuse(ps, "a zero byte; the profile is text") ? 0 : 1;
        const std::vector<std::string> f = fieldsof(line);
        // Blank or comment lines are allowed only after this one.
        if (ps.line == 1) {
            if (f.size() != 2 || f[0] != "mirewort-profile")
                return refuse(ps, "the first line must be \"mirewort-profile 1\"") ? 0 : 1;
            if (f[1] != "1") return refuse(ps, "format version " + f[1] + " is not one this program reads (1)") ? 0 : 1;
            continue;
        }
        if (f.empty()) continue;
        if (!entry(ps, f)) return 1;
    }
    // Waits for the last line because the planes may come in either order and either may keep its
    // default: "near 6000" alone fails against the default far of 5500.
    if (p.farplane <= p.nearplane) {
        // At least one of the two is set here, as the defaults pass the test.
        ps.line = ps.farline ? ps.farline : ps.nearline;
        refuse(ps, "far must be greater than near");
        return 1;
    }
    p.present = true;
    out = std::move(p);
    return 0;
}

int32_t loadprofile(const loadctx& c, profile& p, int32_t materials) {
    const std::string host = hostpath(c.root, profilefilename);
    reader r;
    if (!openreader(r, inroot(c.root, host), host, mostbytes)) {
        // No profile: the production draws as the show does.
        if (r.refusal.empty() && (r.error == ENOENT || r.error == ENOTDIR)) return 0;
        // Any other cause, such as a denied permission, fails the load, so an unreadable profile
        // is not mistaken for an absent one.
        reportopen(c, r, "Unable to open file");
        return 1;
    }
    const size_t size = r.end;
    const uint8_t* bytes = fillreader(r, size) ? take(r, size, "the profile") : nullptr;
    if (!bytes) {
        reportline(c, report_failure, readerror(r));
        return 1;
    }
    return readprofile(c, p, std::string(reinterpret_cast<const char*>(bytes), size), host, materials);
}
