#include "tools/sample/images.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "tools/sample/text.h"
#include "tools/writer/writer.h"

namespace {

constexpr double pi = 3.14159265358979323846;

struct rgb {
    double r, g, b;
};
rgb operator+(rgb a, rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
rgb operator*(rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }
rgb mixc(rgb a, rgb b, double t) { return a * (1 - t) + b * t; }

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
double smooth(double a, double b, double x) {
    const double t = clamp01((x - a) / (b - a));
    return t * t * (3 - 2 * t);
}

// Integer hash to [0, 1).
double hash(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffffff) / 16777216.0;
}

int wrap(int i, int n) { return ((i % n) + n) % n; }

// Value noise that repeats every px by py units, so a texture tiles without a seam.
double vnoise(double x, double y, int px, int py, int seed) {
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    auto h = [&](int i, int j) { return hash(wrap(ix + i, px), wrap(iy + j, py), seed); };
    return (h(0, 0) * (1 - sx) + h(1, 0) * sx) * (1 - sy) + (h(0, 1) * (1 - sx) + h(1, 1) * sx) * sy;
}

// Fractal noise over s, t in [0, 1), periodic in both.
double fbm(double s, double t, int px, int py, int octaves, int seed) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; o++) {
        sum += amp * vnoise(s * px, t * py, px, py, seed + o * 17);
        norm += amp;
        amp *= 0.5;
        px *= 2;
        py *= 2;
    }
    return sum / norm;
}

// An image being painted, rows in file order: row 0 is the first stored row, at t = 0.
struct canvas {
    int w, h;
    std::vector<double> px;  // r, g, b, a
    canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_) * 4, 0.0) {}
    void paint(const std::function<void(double s, double t, rgb& c, double& a)>& f) {
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                rgb c{0, 0, 0};
                double a = 1;
                f((i + 0.5) / w, (j + 0.5) / h, c, a);
                double* p = &px[(size_t(j) * size_t(w) + size_t(i)) * 4];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = a;
            }
    }
    // A region of it, as an image of its own.
    canvas part(int x0, int y0, int pw, int ph) const {
        canvas c(pw, ph);
        for (int j = 0; j < ph; j++)
            for (int i = 0; i < pw; i++)
                for (int k = 0; k < 4; k++)
                    c.px[(size_t(j) * size_t(pw) + size_t(i)) * 4 + size_t(k)] =
                        px[(size_t(y0 + j) * size_t(w) + size_t(x0 + i)) * 4 + size_t(k)];
        return c;
    }
    imagefile file(const std::string& name, int depth) const {
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k < size_t(w) * size_t(h); k++) {
            const double* p = &px[k * 4];
            auto q = [](double v) { return uint8_t(std::lround(clamp01(v) * 255)); };
            bytes.push_back(q(p[2]));
            bytes.push_back(q(p[1]));
            bytes.push_back(q(p[0]));
            if (depth == 32) bytes.push_back(q(p[3]));
        }
        return {name, w, h, depth, writetga(w, h, depth, bytes)};
    }
};

// -- Textures -----------------------------------------------------------------------------------------

// The sky sphere: longitude across, from the south pole (t = 0) to the zenith; the horizon at t = 0.5.
canvas sunset() {
    canvas c(512, 512);
    const double sunaz = 0.183 * 2 * pi, sunel = 3.5 * pi / 180;
    const double sx = std::cos(sunel) * std::cos(sunaz), sy = std::cos(sunel) * std::sin(sunaz), sz = std::sin(sunel);
    struct stop {
        double el;
        rgb c;
    };
    static const stop stops[] = {{0, {0.9, 0.42, 0.16}},  {4, {0.95, 0.38, 0.16}}, {12, {0.9, 0.3, 0.27}},
                                 {25, {0.64, 0.26, 0.42}}, {45, {0.32, 0.18, 0.44}}, {75, {0.1, 0.08, 0.3}},
                                 {91, {0.06, 0.05, 0.22}}};
    c.paint([&](double s, double t, rgb& col, double&) {
        const double el = (t - 0.5) * 180;
        const double e = std::max(el, 0.0);
        size_t k = 0;
        while (k + 2 < std::size(stops) && stops[k + 1].el < e) k++;
        col = mixc(stops[k].c, stops[k + 1].c, smooth(stops[k].el, stops[k + 1].el, e));
        const double az = 2 * pi * s, elr = el * pi / 180;
        const double dx = std::cos(elr) * std::cos(az), dy = std::cos(elr) * std::sin(az), dz = std::sin(elr);
        const double d = std::acos(std::clamp(dx * sx + dy * sy + dz * sz, -1.0, 1.0)) * 180 / pi;
        // Glow about the sun, wider along the horizon.
        const double azd = std::acos(std::clamp(std::cos(az - sunaz), -1.0, 1.0)) * 180 / pi;
        col = col + rgb{0.9, 0.35, 0.1} * (0.35 * std::exp(-d / 9) + 0.25 * std::exp(-e / 5) * std::exp(-azd / 45));
        // Long clouds in the low sky, lit from below near the sun.
        const double band = smooth(1.5, 5, el) * (1 - smooth(18, 34, el));
        const double n = fbm(s, el / 30, 14, 24, 5, 3) * 0.6 + 0.4 * fbm(s, el / 90, 40, 3, 3, 4);
        const double cloud = smooth(0.52, 0.7, n) * band;
        const rgb lit = mixc({0.55, 0.22, 0.34}, {1.0, 0.58, 0.36}, std::exp(-azd / 50));
        const rgb cloudc = mixc(lit, {0.28, 0.12, 0.22}, smooth(0.62, 0.85, n));
        col = mixc(col, cloudc, cloud * 0.85);
        if (d < 2.6) col = mixc(col, {1.0, 0.74, 0.36}, smooth(2.6, 1.9, d));
        // Below the horizon: a warm haze sinking into the dark.
        if (el < 0) col = mixc(col * 0.7, {0.05, 0.03, 0.03}, smooth(0, -14, el));
        // A few early stars high up.
        const int px = int(s * 512), py = int(t * 512);
        if (el > 40 && hash(px, py, 91) > 0.9975) col = col + rgb{1, 1, 1} * (0.5 * smooth(40, 80, el));
    });
    return c;
}

canvas ground() {
    canvas c(512, 512);
    c.paint([](double s, double t, rgb& col, double&) {
        // Warm and bright: the cyan light from the camera grazes the ground and takes most of its red.
        const double n = fbm(s, t, 4, 4, 6, 11);
        col = mixc({0.78, 0.5, 0.3}, {0.98, 0.7, 0.45}, n);
        const double moss = smooth(0.5, 0.66, fbm(s, t, 3, 3, 5, 29));
        col = mixc(col, rgb{0.62, 0.6, 0.22} * (0.8 + 0.4 * fbm(s, t, 32, 32, 2, 5)), moss * 0.8);
        // Pebbles, one or none a cell.
        const int cells = 22;
        const int ci = int(s * cells), cj = int(t * cells);
        for (int dj = -1; dj <= 1; dj++)
            for (int di = -1; di <= 1; di++) {
                const int i = wrap(ci + di, cells), j = wrap(cj + dj, cells);
                if (hash(i, j, 41) > 0.22) continue;
                const double cx = (ci + di + 0.2 + 0.6 * hash(i, j, 42)) / cells;
                const double cy = (cj + dj + 0.2 + 0.6 * hash(i, j, 43)) / cells;
                const double r = (0.18 + 0.22 * hash(i, j, 44)) / cells;
                const double dx = (s - cx) / r, dy = (t - cy) / r;
                const double d = dx * dx + dy * dy;
                if (d < 1) {
                    const double shade = 0.75 + 0.35 * (-dx * 0.5 + dy * 0.6) * (1 - d);
                    const rgb stone = rgb{0.95, 0.75, 0.6} * (0.8 + 0.3 * hash(i, j, 45));
                    col = mixc(col * 0.7, stone * shade, smooth(1.0, 0.7, d));
                }
            }
        col = col * (0.95 + 0.1 * hash(int(s * 512), int(t * 512), 7));
    });
    return c;
}

canvas daisy() {
    canvas c(256, 256);
    c.paint([](double s, double t, rgb& col, double&) {
        if (t >= 0.5 && s < 0.5) {
            const double a = s / 0.5, b = (t - 0.5) / 0.5;
            const double groove = 0.5 + 0.5 * std::cos(2 * pi * b * 5);
            col = rgb{0.98, 0.97, 0.94} * (1 - 0.1 * groove * (0.3 + a));
            col = mixc(col, {0.85, 0.9, 0.45}, smooth(0.15, 0.0, a));
            col = mixc(col, {1.0, 0.86, 0.9}, smooth(0.8, 1.0, a) * 0.6);
        } else if (t >= 0.5) {
            const double u = (s - 0.5) * 2 * 16, v = (t - 0.5) * 2 * 16;
            const double fx = u - std::floor(u) - 0.5, fy = v - std::floor(v) - 0.5;
            const double dot_ = smooth(0.2, 0.05, fx * fx + fy * fy);
            col = mixc({1.0, 0.8, 0.12}, {0.85, 0.45, 0.05}, dot_ * 0.8 + 0.2 * fbm(s, t, 8, 8, 3, 9));
        } else {
            const double stripe = 0.5 + 0.5 * std::cos(2 * pi * s * 14);
            col = rgb{0.28, 0.55, 0.2} * (0.85 + 0.15 * stripe) + rgb{0.05, 0.06, 0.02} * fbm(s, t, 8, 8, 3, 13);
        }
    });
    return c;
}

// Compound eyes: a honeycomb of shiny facets.
canvas eyes() {
    canvas c(128, 128);
    c.paint([](double s, double t, rgb& col, double& a) {
        const double u = s * 22, v = t * 14 / 0.866;
        const int row = int(std::floor(v));
        const double shift = (row % 2) * 0.5;
        double best = 1e9, bx = 0, by = 0;
        for (int dr = -1; dr <= 1; dr++) {
            const double rs = ((row + dr) % 2 != 0) * 0.5;
            for (int dc = -1; dc <= 1; dc++) {
                const double cx = std::floor(u - shift) + dc + rs + 0.5, cy = row + dr + 0.5;
                const double dx = u - cx, dy = (v - cy) * 0.866;
                const double d = dx * dx + dy * dy;
                if (d < best) best = d, bx = dx, by = dy;
            }
        }
        const double d = std::sqrt(best);
        col = rgb{0.7, 0.12, 0.06} * (0.6 + 0.6 * (1 - d * d * 3));
        col = col + rgb{1.0, 0.85, 0.8} * (0.7 * std::exp(-((bx + 0.15) * (bx + 0.15) + (by - 0.15) * (by - 0.15)) * 70));
        const double border = smooth(0.38, 0.5, d);
        col = mixc(col, {0.12, 0.03, 0.02}, border);
        col = col * (0.7 + 0.3 * std::sin(pi * t));
        a = 0.86 + 0.14 * border;
    });
    return c;
}

// A wing: root at s = 0, tip at s = 1, its edges at t = 0 and 1.
canvas wing() {
    canvas c(256, 256);
    c.paint([](double s, double t, rgb& col, double& a) {
        const double n = fbm(s, t, 4, 4, 4, 21);
        const double film = 8 * (s + 0.6 * t) + 5 * n;
        col = rgb{0.78, 0.84, 0.92} + rgb{std::sin(film), std::sin(film + 2.1), std::sin(film + 4.2)} * 0.09;
        a = 0.22 + 0.12 * n;
        double vein = 0;
        for (int k = 1; k <= 5; k++) {
            const double at = 0.5 + (k / 6.0 - 0.5) * (0.25 + 0.75 * s) + 0.03 * std::sin(3 * s + k);
            vein = std::max(vein, smooth(0.014, 0.005, std::fabs(t - at)));
        }
        for (double cross : {0.32, 0.58}) {
            const double at = cross + 0.05 * (t - 0.5);
            if (t > 0.3 && t < 0.75) vein = std::max(vein, smooth(0.012, 0.004, std::fabs(s - at)));
        }
        vein = std::max(vein, smooth(0.05, 0.015, std::min(t, 1 - t)));
        vein = std::max(vein, smooth(0.1, 0.03, s));
        col = mixc(col, {0.2, 0.18, 0.16}, vein);
        a = a + (0.88 - a) * vein;
    });
    return c;
}

// The plant: the leaf blade twice, translucent above for the base leaves that blend and opaque below
// for the rest (blending can stay on from one frame into the next), the trap's red inside, its green
// outside, which the stem shares.
canvas evergreen() {
    canvas c(256, 256);
    c.paint([](double s, double t, rgb& col, double& a) {
        const double n = fbm(s, t, 8, 8, 4, 31);
        if (s < 0.5) {
            const bool translucent = t >= 0.5;
            const double along = s / 0.5, across = std::fabs(2 * (translucent ? t - 0.5 : t) * 2 - 1);
            col = mixc({0.16, 0.46, 0.12}, {0.32, 0.63, 0.2}, 0.3 + 0.7 * across) + rgb{0.05, 0.07, 0.02} * (n - 0.5);
            a = 0.8;
            const double rib = smooth(0.06 + 0.04 * (1 - along), 0.02, across);
            const double u = along * 9 - 3.2 * across;
            const double side = smooth(0.1, 0.02, std::fabs(u - std::floor(u + 0.5))) * smooth(0.02, 0.06, across) *
                                smooth(0.95, 0.8, across);
            col = mixc(col, {0.45, 0.7, 0.26}, side * 0.7);
            col = mixc(col, {0.6, 0.78, 0.32}, rib);
            a = std::max(a, 0.95 * std::max(rib, side));
            const double rim = smooth(0.82, 1.0, across);
            col = mixc(col, {0.12, 0.3, 0.08}, rim * 0.6);
            a *= 1 - 0.4 * rim;
            a = translucent ? std::max(a, smooth(0.08, 0.0, along)) : 1.0;
        } else if (t >= 0.5) {
            const double X = (s - 0.5) * 2, b = (t - 0.5) * 2;
            col = mixc({0.82, 0.12, 0.09}, {0.6, 0.05, 0.06}, smooth(0.1, 0.5, b) * smooth(0.9, 0.5, b));
            col = mixc(col, {0.58, 0.66, 0.2}, smooth(0.82, 0.95, b));
            col = col * (0.9 + 0.2 * n);
            // Glands, and the trigger hairs the fly will brush.
            const double gu = X * 18, gv = b * 15;
            const int gi = int(std::floor(gu)), gj = int(std::floor(gv));
            const double fx = gu - gi - 0.25 - 0.5 * hash(gi, gj, 61), fy = gv - gj - 0.25 - 0.5 * hash(gi, gj, 62);
            if (b < 0.85) col = mixc(col, {0.45, 0.04, 0.04}, smooth(0.03, 0.008, fx * fx + fy * fy) * 0.6);
            for (double hx : {0.3, 0.5, 0.7}) {
                const double hy = hx == 0.5 ? 0.58 : 0.45;
                const double d = (X - hx) * (X - hx) * 4 + (b - hy) * (b - hy);
                col = mixc(col, {0.95, 0.85, 0.6}, smooth(0.0012, 0.0003, d));
            }
        } else {
            const double X = (s - 0.5) * 2, b = t * 2;
            const double vein = 0.5 + 0.5 * std::cos(2 * pi * X * 14);
            col = rgb{0.24, 0.54, 0.15} * (0.85 + 0.12 * vein + 0.2 * (n - 0.5));
            col = mixc(col, {0.55, 0.42, 0.12}, smooth(0.85, 1.0, b) * 0.6);
        }
    });
    return c;
}

// The fly's skin (thorax and head, striped abdomen) and the teeth.
canvas skin() {
    canvas c(256, 256);
    c.paint([](double s, double t, rgb& col, double&) {
        const double n = fbm(s, t, 8, 8, 4, 51);
        const double bristle = hash(int(s * 256), int(t * 256), 52) > 0.9 ? 0.5 : 1.0;
        if (s < 0.5 && t < 0.5) {
            const double stripe = smooth(0.4, 0.7, std::cos(2 * pi * s * 8));
            col = mixc({0.16, 0.17, 0.19}, {0.45, 0.45, 0.42}, stripe * 0.8) + rgb{0.05, 0.12, 0.14} * n;
            col = col * bristle;
        } else if (s < 0.5) {
            const double seg = (t - 0.5) * 2 * 5;
            const double band = smooth(0.14, 0.04, seg - std::floor(seg));
            col = mixc({0.12, 0.34, 0.36}, {0.22, 0.5, 0.42}, n) * (1 - 0.7 * band);
            col = col * bristle;
        } else {
            const double streak = 0.05 * std::cos(2 * pi * s * 16);
            col = t < 0.45 ? mixc({0.62, 0.18, 0.14}, {0.85, 0.7, 0.38}, smooth(0.0, 0.45, t))
                           : mixc({0.85, 0.7, 0.38}, {0.94, 0.9, 0.68}, smooth(0.45, 1.0, t));
            col = col + rgb{streak, streak, streak};
        }
    });
    return c;
}

// -- Overlay cards ------------------------------------------------------------------------------------

// A card is painted top row first in its own 512 x 512 pixels, then stored bottom row first. On screen
// it is stretched to 640 x 480, so text is squeezed across by 0.75 to come out in proportion.
constexpr int cardsize = 512;
constexpr double squeeze = 0.75;

struct card {
    std::vector<float> text, back;  // coverage of the letters and of the dark layer behind them
    card() : text(size_t(cardsize) * cardsize, 0.0f), back(size_t(cardsize) * cardsize, 0.0f) {}
};

void blur(std::vector<float>& m, int radius) {
    std::vector<float> tmp(m.size());
    for (int pass = 0; pass < 3; pass++) {
        for (int dir = 0; dir < 2; dir++) {
            for (int y = 0; y < cardsize; y++)
                for (int x = 0; x < cardsize; x++) {
                    double sum = 0;
                    for (int k = -radius; k <= radius; k++) {
                        const int xx = dir ? x : std::clamp(x + k, 0, cardsize - 1);
                        const int yy = dir ? std::clamp(y + k, 0, cardsize - 1) : y;
                        sum += m[size_t(yy) * cardsize + size_t(xx)];
                    }
                    tmp[size_t(y) * cardsize + size_t(x)] = float(sum / (2 * radius + 1));
                }
            m.swap(tmp);
        }
    }
}

// Screen position of a card pixel, 0 to 1 across and down, and the distance from the centre in
// screen proportions.
double vignette(int x, int y, double inner, double outer) {
    const double dx = ((x + 0.5) / cardsize - 0.5) * 4.0 / 3.0, dy = (y + 0.5) / cardsize - 0.5;
    return smooth(inner, outer, std::sqrt(dx * dx + dy * dy) * 1.25);
}

struct line {
    const char* font;
    const char* text;
    double size, baseline, tracking;
};

bool letters(card& k, const std::vector<line>& lines, std::string& error) {
    for (const line& l : lines)
        if (!drawtext(k.text, cardsize, cardsize, l.font, l.text, l.size, squeeze, cardsize / 2.0, l.baseline,
                      l.tracking, error))
            return false;
    return true;
}

// The letters over their shadow and the dark layer; colour graded from top to bottom of the text.
canvas compose(const card& k, double shadow, rgb top, rgb bottom, double y0, double y1) {
    std::vector<float> halo = k.text;
    blur(halo, 5);
    canvas c(cardsize, cardsize);
    for (int y = 0; y < cardsize; y++)
        for (int x = 0; x < cardsize; x++) {
            const size_t i = size_t(y) * cardsize + size_t(x);
            const double t = k.text[i];
            const double bg = std::max(double(k.back[i]), clamp01(halo[i] * 2.2) * shadow);
            const double a = t + bg * (1 - t);
            const rgb col = mixc(top, bottom, smooth(y0, y1, y)) * (a > 0 ? t / a : 0);
            double* p = &c.px[(size_t(cardsize - 1 - y) * cardsize + size_t(x)) * 4];
            p[0] = col.r;
            p[1] = col.g;
            p[2] = col.b;
            p[3] = a;
        }
    return c;
}

bool titlecard(canvas& out, std::string& error) {
    card k;
    if (!letters(k, {{"DejaVuSerif-Bold.ttf", "mirewort", 92, 140, 2},
                     {"DejaVuSans.ttf", "a fly, a trap, a sunset", 21, 178, 3}},
                 error))
        return false;
    // A soft band behind the name and a vignette: at full strength a title card, resting faint over
    // the film, a lens's darkening at the corners.
    for (int y = 0; y < cardsize; y++)
        for (int x = 0; x < cardsize; x++) {
            const double band = 0.32 * std::exp(-std::pow((y - 140) / 75.0, 2));
            k.back[size_t(y) * cardsize + size_t(x)] = float(std::max(band, 0.9 * vignette(x, y, 0.45, 1.1)));
        }
    out = compose(k, 0.55, {1.0, 0.96, 0.82}, {1.0, 0.7, 0.4}, 65, 140);
    return true;
}

// A credit is on screen for 50 drawn frames while its opacity falls from 0.5 to nothing: 0.8 s at 60 Hz.
// So it is one large word and a short line, white over a dark band across the bottom of the picture,
// where the camera shows the floor, calm and darker than the sky. Read at half strength and less, the
// band halves what is behind the letters while they add half of white.
bool creditcard(canvas& out, const char* word, const char* detail, std::string& error) {
    card k;
    if (!letters(k, {{"DejaVuSans-Bold.ttf", word, 112, 428, 1}, {"DejaVuSans-Bold.ttf", detail, 42, 480, 1}}, error))
        return false;
    for (int y = 0; y < cardsize; y++)
        for (int x = 0; x < cardsize; x++) k.back[size_t(y) * cardsize + size_t(x)] = float(0.85 * smooth(310, 360, y));
    out = compose(k, 1.0, {1.0, 1.0, 1.0}, {0.9, 0.96, 1.0}, 340, 490);
    return true;
}

// The end card rests at 0.3 for the last seconds: the letters can add no more than 0.3 of white, so they
// are as large and as white as fit, over a band that takes 0.3 off the floor below the plant.
bool endcard(canvas& out, std::string& error) {
    card k;
    if (!letters(k, {{"DejaVuSans-Bold.ttf", "the end", 140, 372, 2},
                     {"DejaVuSans-Bold.ttf", "thanks for watching", 44, 430, 1}},
                 error))
        return false;
    for (int y = 0; y < cardsize; y++)
        for (int x = 0; x < cardsize; x++) {
            const double band = std::exp(-std::pow((y - 350) / 110.0, 4));
            k.back[size_t(y) * cardsize + size_t(x)] = float(std::max(band, 0.8 * vignette(x, y, 0.45, 1.1)));
        }
    out = compose(k, 1.0, {1.0, 1.0, 1.0}, {1.0, 0.95, 0.86}, 250, 440);
    return true;
}

// Each image painted on its own: they share nothing, so they are painted at once, one a thread.
struct painter {
    const char* name;
    int depth;
    std::function<bool(canvas&, std::string&)> paint;
};

bool plain(canvas& out, canvas (*f)()) {
    out = f();
    return true;
}

const std::vector<painter>& painters() {
    static const std::vector<painter> all = {
        {"sunset.tga", 24, [](canvas& c, std::string&) { return plain(c, sunset); }},
        {"daisy.tga", 24, [](canvas& c, std::string&) { return plain(c, daisy); }},
        {"eyes.tga", 32, [](canvas& c, std::string&) { return plain(c, eyes); }},
        {"floor.tga", 24, [](canvas& c, std::string&) { return plain(c, ground); }},
        {"wing.tga", 32, [](canvas& c, std::string&) { return plain(c, wing); }},
        {"plova.tga", 32, titlecard},
        {"n.tga", 32, [](canvas& c, std::string& e) { return creditcard(c, "code", "C++ and OpenGL", e); }},
        {"c.tga", 32, [](canvas& c, std::string& e) { return creditcard(c, "graphics", "made in code", e); }},
        {"w.tga", 32, [](canvas& c, std::string& e) { return creditcard(c, "music", "synthesised", e); }},
        {"f.tga", 32, endcard},
        {"evrgreen.tga", 32, [](canvas& c, std::string&) { return plain(c, evergreen); }},
        {"skin.tga", 24, [](canvas& c, std::string&) { return plain(c, skin); }},
        // The daisy's material names its petals on their own: what an exporter would have kept of the
        // artist's maps. The drawing binds the whole daisy image by the object's name.
        {"daisy_petals.tga", 24, [](canvas& c, std::string&) {
             c = daisy().part(0, 128, 128, 128);
             return true;
         }},
    };
    return all;
}

}  // namespace

bool makeimages(std::vector<imagefile>& out, std::string& error, const std::vector<std::string>& only) {
    std::vector<const painter*> todo;
    for (const painter& p : painters())
        if (only.empty() || std::find(only.begin(), only.end(), p.name) != only.end()) todo.push_back(&p);
    out.assign(todo.size(), imagefile{});
    std::vector<std::string> errors(todo.size());
    std::vector<char> painted(todo.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < todo.size(); i++)
        threads.emplace_back([&, i] {
            canvas c(1, 1);
            painted[i] = todo[i]->paint(c, errors[i]);
            if (painted[i]) out[i] = c.file(todo[i]->name, todo[i]->depth);
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < todo.size(); i++)
        if (!painted[i]) {
            error = errors[i].empty() ? std::string(todo[i]->name) + ": not painted" : errors[i];
            return false;
        }
    return true;
}
