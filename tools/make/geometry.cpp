#include "tools/make/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "render/render.h"
#include "tools/make/rig.h"

using rig::pi;

std::vector<std::string> objectnames() {
    std::vector<std::string> names;
    const auto rank = [](const objtexture& row) { return row.texname == 13 ? 0 : row.blend ? 2 : 1; };
    for (int r = 0; r < 3; r++)
        for (const objtexture& row : objtextures)
            if (rank(row) == r) names.push_back(row.name);
    return names;
}

namespace {

// A surface under construction: one texture coordinate per vertex, triangles in file order (seen from
// their front side, counter-clockwise about the outward normal).
struct shape {
    struct tri {
        int v[3];
        int8_t sub;
        uint8_t hidden;   // bit k: edge k (ab, bc, ca) is a quad's diagonal
    };
    std::vector<v3> pos, nrm;
    std::vector<std::array<double, 2>> uv;   // s, t; t = 0 at the image's first stored row
    std::vector<tri> tris;
};

// Six times the signed volume enclosed: positive when the faces wind outward.
double signedvolume(const shape& s) {
    double v = 0;
    for (const shape::tri& t : s.tris)
        v += dot(s.pos[size_t(t.v[0])], cross(s.pos[size_t(t.v[1])], s.pos[size_t(t.v[2])]));
    return v;
}

// Materials, top level, in file order; the plant and the fly are multi-materials.
enum { matplant, matfly, matsky, matground, matdaisy, matleaf };
enum { subtrap, substem, subteeth };             // of the plant
enum { subbody, subeyes, subwings };             // of the fly

// A region of an image, in s and t from 0 to 1.
struct texrect {
    double s0, t0, s1, t1;
    std::array<double, 2> at(double u, double v) const { return {s0 + (s1 - s0) * u, t0 + (t1 - t0) * v}; }
};
constexpr texrect whole{0, 0, 1, 1};
// A region of a 256-texel atlas, kept a texel and a half inside its bounds: the linear filter reads the
// texels either side of a coordinate, and on a region's edge it would blend in the neighbour's colour
// as a thin line (where a lobe meets the hinge, the trap's green outside across its red inside).
constexpr texrect region(double s0, double t0, double s1, double t1) {
    const double m = 1.5 / 256;
    return {s0 + m, t0 + m, s1 - m, t1 - m};
}
// The evergreen image: the leaf blade on the left (translucent above, for the blended base leaves), the
// trap's inside top right, the outside and the stem bottom right. The skin image: the fly on the left, the teeth on the right.
constexpr texrect leafblade = region(0.0, 0.0, 0.5, 0.5);
constexpr texrect baseblade = region(0.0, 0.5, 0.5, 1.0);
constexpr texrect trapinside = region(0.5, 0.5, 1.0, 1.0);
constexpr texrect trapoutside = region(0.5, 0.0, 1.0, 0.5);
constexpr texrect stemskin{0.52, 0.02, 0.98, 0.48};
constexpr texrect flyskin = region(0.0, 0.0, 0.5, 0.5);
constexpr texrect flystripes = region(0.0, 0.5, 0.5, 1.0);
constexpr texrect toothskin = region(0.5, 0.0, 1.0, 1.0);
// The daisy image: petals top left, the yellow heart top right, the green stem and leaf below.
constexpr texrect petal = region(0.0, 0.5, 0.5, 1.0);
constexpr texrect heart = region(0.5, 0.5, 1.0, 1.0);
constexpr texrect greenery = region(0.0, 0.0, 1.0, 0.5);

using surface = std::function<v3(double u, double v)>;

// A grid over (u, v) in [0, 1]^2. Its front is the side of du x dv; zero-area triangles (at poles and
// pointed ends) are left out.
shape patch(int nu, int nv, const surface& f, texrect tex, int8_t sub) {
    shape s;
    for (int j = 0; j <= nv; j++)
        for (int i = 0; i <= nu; i++) {
            const double u = double(i) / nu, v = double(j) / nv;
            s.pos.push_back(f(u, v));
            s.uv.push_back(tex.at(u, v));
        }
    auto id = [nu](int i, int j) { return j * (nu + 1) + i; };
    auto keep = [&s](int a, int b, int c) {
        return length(cross(s.pos[size_t(b)] - s.pos[size_t(a)], s.pos[size_t(c)] - s.pos[size_t(a)])) > 1e-9;
    };
    for (int j = 0; j < nv; j++)
        for (int i = 0; i < nu; i++) {
            const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            if (keep(a, b, c)) s.tris.push_back({{a, b, c}, sub, 4});
            if (keep(a, c, d)) s.tris.push_back({{a, c, d}, sub, 1});
        }
    return s;
}

void flip(shape& s) {
    for (shape::tri& t : s.tris) {
        std::swap(t.v[1], t.v[2]);
        const uint8_t h = t.hidden;
        t.hidden = uint8_t(((h & 4) >> 2) | (h & 2) | ((h & 1) << 2));
    }
}

// Vertex normals: the area-weighted face normals of every face at that point of the surface, so that
// seams and poles, where a grid repeats a point, come out smooth.
void smooth(shape& s) {
    using key = std::tuple<long, long, long>;
    auto quant = [](v3 p) { return key{std::lround(p.x * 1e4), std::lround(p.y * 1e4), std::lround(p.z * 1e4)}; };
    std::map<key, v3> sum;
    for (const shape::tri& t : s.tris) {
        const v3 a = s.pos[size_t(t.v[0])], b = s.pos[size_t(t.v[1])], c = s.pos[size_t(t.v[2])];
        const v3 n = cross(b - a, c - a);
        for (int k = 0; k < 3; k++) {
            v3& acc = sum[quant(s.pos[size_t(t.v[k])])];
            acc = acc + n;
        }
    }
    s.nrm.resize(s.pos.size());
    for (size_t i = 0; i < s.pos.size(); i++) {
        auto it = sum.find(quant(s.pos[i]));
        s.nrm[i] = it == sum.end() ? v3{0, 0, 1} : normalize(it->second);
    }
}

void append(shape& to, const shape& from) {
    const int base = int(to.pos.size());
    to.pos.insert(to.pos.end(), from.pos.begin(), from.pos.end());
    to.nrm.insert(to.nrm.end(), from.nrm.begin(), from.nrm.end());
    to.uv.insert(to.uv.end(), from.uv.begin(), from.uv.end());
    for (shape::tri t : from.tris) {
        for (int& v : t.v) v += base;
        to.tris.push_back(t);
    }
}

// A closed piece from its patches: wound outward (or inward, for a sky seen from inside), then each
// patch smoothed on its own so that the rim where two patches meet stays crisp.
shape closed(std::vector<shape> patches, bool inward = false) {
    double vol = 0;
    for (const shape& p : patches) vol += signedvolume(p);
    shape out;
    for (shape& p : patches) {
        if ((vol < 0) != inward) flip(p);
        smooth(p);
        append(out, p);
    }
    return out;
}

shape ellipsoid(v3 c, v3 r, int nu, int nv, texrect tex, int8_t sub,
                const std::function<v3(v3)>& bend = nullptr) {
    return closed({patch(nu, nv, [&](double u, double v) {
        const double ph = 2 * pi * u, th = pi * v;
        v3 p = c + v3{r.x * std::cos(ph) * std::sin(th), r.y * std::sin(ph) * std::sin(th), -r.z * std::cos(th)};
        return bend ? bend(p) : p;
    }, tex, sub)});
}

// A tube along a curve, its ends rounded shut. The cross-section frames are carried along the curve
// without twisting.
shape tube(const std::function<v3(double)>& curve, const std::function<double(double)>& radius, int nu, int nv,
           texrect tex, int8_t sub, double cap = 0.06) {
    std::vector<v3> at(size_t(nv) + 1), side(size_t(nv) + 1), up(size_t(nv) + 1);
    const double h = 1e-4;
    v3 prev{0, 0, 1};
    for (int j = 0; j <= nv; j++) {
        const double s = double(j) / nv;
        at[size_t(j)] = curve(s);
        const v3 t = normalize(curve(std::min(1.0, s + h)) - curve(std::max(0.0, s - h)));
        if (j == 0) prev = std::fabs(t.z) < 0.9 ? v3{0, 0, 1} : v3{1, 0, 0};
        side[size_t(j)] = normalize(cross(t, prev));
        up[size_t(j)] = cross(side[size_t(j)], t);
        prev = up[size_t(j)];
    }
    return closed({patch(nu, nv, [&](double u, double v) {
        const int j = int(std::lround(v * nv));
        const double edge = std::min(v, 1 - v);
        const double round = edge < cap ? std::sqrt(std::max(0.0, 1 - std::pow(1 - edge / cap, 2))) : 1.0;
        const double r = radius(v) * round, a = 2 * pi * u;
        return at[size_t(j)] + side[size_t(j)] * (r * std::cos(a)) + up[size_t(j)] * (r * std::sin(a));
    }, tex, sub)});
}

// A thin closed blade about a middle surface: the two faces lie half the thickness either side of it
// and meet along its edges, where the thickness runs out. plus is the side of da x db.
shape blade(const surface& mid, const std::function<double(double, double)>& thick, int na, int nb,
            texrect plus, int8_t plussub, texrect minus, int8_t minussub) {
    auto side = [&](double sign) {
        return [&, sign](double a, double b) {
            const double e = 1e-3;
            const double a0 = std::clamp(a, e, 1 - e), b0 = std::clamp(b, e, 1 - e);
            const v3 n = normalize(cross(mid(a0 + e, b0) - mid(a0 - e, b0), mid(a0, b0 + e) - mid(a0, b0 - e)));
            return mid(a, b) + n * (sign * thick(a, b) / 2);
        };
    };
    // Both faces are laid out over the same grid, so the far one is turned round to close the piece.
    shape under = patch(na, nb, side(-1), minus, minussub);
    flip(under);
    return closed({patch(na, nb, side(1), plus, plussub), under});
}

// An open surface facing up (the floor).
shape facingup(shape s) {
    if (!s.tris.empty()) {
        const shape::tri& t = s.tris[0];
        const v3 n = cross(s.pos[size_t(t.v[1])] - s.pos[size_t(t.v[0])], s.pos[size_t(t.v[2])] - s.pos[size_t(t.v[0])]);
        if (n.z < 0) flip(s);
    }
    smooth(s);
    return s;
}

// The exporter's view of an object: one texture vertex per vertex, an edge list shared by the faces
// with the diagonals of quads marked invisible, and the eight corners of the bounding box.
wobject toobject(const char* name, int16_t material, const shape& in) {
    // Points no face uses (where a grid closes at a pole) are left out.
    shape s;
    std::vector<int> remap(in.pos.size(), -1);
    for (shape::tri t : in.tris) {
        for (int& v : t.v) {
            if (remap[size_t(v)] < 0) {
                remap[size_t(v)] = int(s.pos.size());
                s.pos.push_back(in.pos[size_t(v)]);
                s.nrm.push_back(in.nrm[size_t(v)]);
                s.uv.push_back(in.uv[size_t(v)]);
            }
            v = remap[size_t(v)];
        }
        s.tris.push_back(t);
    }
    wobject o;
    o.material = material;
    o.name = name;
    v3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    for (const v3& p : s.pos) {
        o.verts.push_back(tovec3(p));
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    for (int k = 0; k < 8; k++)
        o.corners[k] = tovec3({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
    for (const auto& t : s.uv) o.tverts.push_back({float(t[0]), float(1.0 - t[1])});

    std::map<std::pair<int, int>, int16_t> edges;
    for (const shape::tri& t : s.tris) {
        wface f;
        for (int k = 0; k < 3; k++) {
            const int a = t.v[k], b = t.v[(k + 1) % 3];
            const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
            auto it = edges.find(key);
            if (it == edges.end()) {
                it = edges.emplace(key, int16_t(o.edges.size())).first;
                o.edges.push_back((t.hidden >> k) & 1 ? 0 : 1);
            }
            f.v[k] = int16_t(t.v[k]);
            f.e[k] = it->second;
            f.t[k] = int16_t(t.v[k]);
            // The file's vertex normals run the other way round: the first belongs to the third vertex.
            f.vnormal[k] = tovec3(s.nrm[size_t(t.v[2 - k])]);
        }
        const v3 a = s.pos[size_t(t.v[0])], b = s.pos[size_t(t.v[1])], c = s.pos[size_t(t.v[2])];
        f.normal = tovec3(normalize(cross(b - a, c - a)));
        f.sub = t.sub;
        o.faces.push_back(f);
    }
    return o;
}

// A shape placed by a frame. The frame must be a rotation: a mirror would turn every face inside out.
shape placed(shape s, const frame& f) {
    if (dot(cross(f.x, f.y), f.z) <= 0) {
        std::fprintf(stderr, "mirewort-make: a mirroring placement\n");
        std::abort();
    }
    for (v3& p : s.pos) p = apply(f, p);
    for (v3& n : s.nrm) n = applydir(f, n);
    return s;
}

// -- The plant ----------------------------------------------------------------------------------------

shape stem() {
    return tube([](double s) { return rig::stemcurve(s * 1.06 - 0.06); },
                [](double s) { return rig::stemradius(std::max(0.0, s * 1.06 - 0.06)); }, 16, 44, stemskin,
                int8_t(substem + 3), 0.03);
}

// A leaf along its local +y, rising from its root and drooping, folded along the midrib.
shape leaf(double len, double width, double rise, double droop, double fold, texrect tex, int8_t sub) {
    auto mid = [=](double a, double b) {
        const double w = width / 2 * std::pow(std::sin(pi * std::pow(a, 0.75)), 0.9);
        const double x = (2 * b - 1) * w;
        const double z = len * (rise * a - droop * a * a) + fold * std::fabs(2 * b - 1) * w;
        return v3{x, len * a, z};
    };
    auto thick = [=](double a, double b) {
        return 0.045 * width * std::sqrt(std::max(0.0, 1 - std::pow(2 * b - 1, 2))) * std::sqrt(std::sin(pi * a));
    };
    return blade(mid, thick, 18, 8, tex, sub, tex, sub);
}

shape venusbase() {
    return ellipsoid({0, -4.3, -1.6}, {5.4, 4.5, 4.3}, 28, 16, trapoutside, subtrap, [](v3 p) {
        // Narrower toward the stem, below and behind.
        const double k = 1 - 0.25 * smoothstep(0, -5.6, p.z - p.y * 0.3);
        return v3{p.x * k, p.y, p.z};
    });
}

shape lobe(bool top) {
    auto mid = [top](double a, double b) { return rig::lobepoint(top, 2 * a - 1, b); };
    auto thick = [](double a, double b) { return rig::lobethickness(2 * a - 1, b); };
    // The inside of the bottom lobe faces up (the da x db side), the top lobe's inside faces down.
    const int8_t inside = subtrap, outside = subtrap + 3;
    shape s = top ? blade(mid, thick, 28, 12, trapoutside, outside, trapinside, inside)
                  : blade(mid, thick, 28, 12, trapinside, inside, trapoutside, outside);
    // The two insides meet at the hinge at an angle, and with the light on the camera that fold shows as
    // a hard line of two shades across the open trap. Near the hinge the inside's normals turn toward
    // the one both lobes share there at rest, so the shade runs smoothly from lobe to lobe.
    auto xturn = [](v3 v, double a) {
        return v3{v.x, v.y * std::cos(a) - v.z * std::sin(a), v.y * std::sin(a) + v.z * std::cos(a)};
    };
    const v3 bottomhinge = normalize({0, rig::lobedepth * pi, rig::lobereach});
    const v3 tophinge = xturn(normalize({0, rig::lobedepth * pi, -rig::lobereach}), rig::toprest);
    const v3 shared = normalize(bottomhinge + tophinge);  // in the bottom lobe's frame
    const v3 want = top ? xturn(shared, -rig::toprest) : shared;
    std::vector<bool> in(s.pos.size(), false);
    for (const shape::tri& t : s.tris)
        if (t.sub == inside)
            for (int v : t.v) in[size_t(v)] = true;
    for (size_t i = 0; i < s.pos.size(); i++) {
        if (!in[i]) continue;
        const double w = smoothstep(7, 0, std::hypot(s.pos[i].y, s.pos[i].z));
        s.nrm[i] = normalize(lerp(s.nrm[i], want, w));
    }
    return s;
}

// A row of teeth along a lobe's rim, from X0 to X1, pointing out and toward the other lobe.
shape teeth(bool top, double X0, double X1, int count) {
    shape row;
    for (int k = 0; k < count; k++) {
        const double X = count == 1 ? X0 : X0 + (X1 - X0) * k / (count - 1);
        const double reach = std::pow(1 - X * X, 0.42);
        const v3 rim{rig::lobehalfwidth * X, rig::lobereach * reach, 0};
        const double dydx = rig::lobereach * 0.42 * std::pow(1 - X * X, -0.58) * (-2 * X) / rig::lobehalfwidth;
        const v3 out = normalize({-dydx, 1, 0});
        const v3 lift{0, 0, top ? -1.0 : 1.0};
        const double len = 5.2 - 2.2 * X * X;
        const v3 dir = normalize(out * 0.55 + lift * 0.85);
        const v3 base = rim - out * 0.6;
        const int8_t sub = int8_t(k % 2 ? subteeth : subteeth + 3);
        append(row, tube([=](double s) { return base + dir * (len * s) + out * (0.9 * s * s); },
                         [](double s) { return 0.5 * (1 - s) + 0.02; }, 8, 6, toothskin, sub, 0.08));
    }
    return row;
}

shape daisy() {
    shape d;
    // Stem, curving a little toward the front.
    auto stemline = [](double s) { return v3{-1.5 * std::sin(pi * s), -3.0 * s * s, rig::daisyheight * s - 1}; };
    append(d, tube(stemline, [](double s) { return 0.55 - 0.15 * s; }, 10, 24, {0.05, 0.05, 0.45, 0.45}, 0));
    const v3 top = stemline(1);
    const frame head = facing({0, -std::sin(0.6), std::cos(0.6)} /*forward = face normal*/, {0, 1, 0}, top);
    // The head: face normal along the frame's +y; petals in its x-z plane.
    append(d, placed(ellipsoid({0, 0.1, 0}, {3.0, 1.3, 3.0}, 24, 10, heart, 0), head));
    for (int k = 0; k < 16; k++) {
        const double az = 2 * pi * k / 16 + 0.13 * std::sin(k * 2.3);
        const frame spoke{{std::sin(az), 0, -std::cos(az)}, {0, 1, 0}, {std::cos(az), 0, std::sin(az)},
                          {2.2 * std::cos(az), 0, 2.2 * std::sin(az)}};
        auto mid = [k](double a, double b) {
            const double w = 0.95 * std::pow(std::sin(pi * std::pow(a, 0.6)), 0.7);
            const double cup = 0.5 * a * a + 0.15 * std::sin(k * 1.7) * a;
            return v3{(2 * b - 1) * w, cup - 0.4 * std::pow(2 * b - 1, 2) * w, 7.0 * a};
        };
        auto thick = [](double a, double b) {
            return 0.12 * std::sqrt(std::max(0.0, 1 - std::pow(2 * b - 1, 2))) * std::sqrt(std::sin(pi * a));
        };
        append(d, placed(placed(blade(mid, thick, 8, 4, petal, 0, petal, 0), spoke), head));
    }
    // One leaf low on the stem.
    append(d, placed(leaf(9, 3, 0.45, 0.4, 0.2, {0.55, 0.05, 0.95, 0.45}, 0),
                     facing({0.8, -0.5, 0.1}, {0, 0, 1}, stemline(0.2))));
    return d;
}

// -- The fly --------------------------------------------------------------------------------------------

shape flybody() {
    shape b = ellipsoid({0, 0, 0}, {1.15, 1.35, 1.05}, 20, 12, flyskin, subbody);
    for (int side = -1; side <= 1; side += 2)
        for (int k = 0; k < 3; k++) {
            const double y = 0.55 - 0.55 * k;
            const v3 hip{0.55 * side, y, -0.55};
            const v3 knee{2.0 * side, y + 0.4 * (1 - k), 0.3};
            const v3 foot{2.5 * side, y + 1.1 * (1 - k), -rig::flystance};
            auto line = [=](double s) { return hip * ((1 - s) * (1 - s)) + knee * (2 * s * (1 - s)) + foot * (s * s); };
            append(b, tube(line, [](double s) { return 0.14 - 0.07 * s; }, 6, 12, {0.05, 0.05, 0.2, 0.45},
                           int8_t(subbody + 3 * (k % 2))));
        }
    return b;
}

shape flyabdomen() {
    return ellipsoid({0, -2.7, -0.15}, {1.25, 1.95, 1.0}, 22, 14, flystripes, subbody, [](v3 p) {
        // An egg: narrowing to the tail.
        const double k = 1 - 0.35 * smoothstep(-1.5, -4.6, p.y);
        return v3{p.x * k, p.y, (p.z + 0.15) * k - 0.15};
    });
}

shape flyhead() {
    shape h = ellipsoid({0, 1.65, 0.15}, {0.95, 0.75, 0.9}, 18, 12, flyskin, subbody);
    append(h, tube([](double s) { return v3{0, 2.05 + 0.6 * s, -0.35 - 1.0 * s}; },
                   [](double s) { return 0.2 - 0.06 * s; }, 6, 6, {0.05, 0.05, 0.2, 0.45}, subbody, 0.15));
    return h;
}

shape flyeye(bool left) {
    const double x = left ? -0.62 : 0.62;
    return ellipsoid({x, 1.85, 0.35}, {0.52, 0.62, 0.72}, 20, 14, whole, int8_t(subeyes + 3 * left));
}

// A wing in its root's frame, reaching out along local x (-x for the left one).
shape flywing(bool left) {
    const double side = left ? -1 : 1;
    auto mid = [side](double a, double b) {
        const double w = 0.95 * std::pow(std::sin(pi * std::pow(a, 0.65)), 0.8);
        return v3{side * 4.4 * a, (2 * b - 1) * w - 0.5 * a * a, 0.25 * a - 0.15 * a * a};
    };
    auto thick = [](double a, double b) {
        return 0.06 * std::sqrt(std::max(0.0, 1 - std::pow(2 * b - 1, 2))) * std::sqrt(std::sin(pi * a));
    };
    return blade(mid, thick, 14, 6, whole, subwings, whole, int8_t(subwings + 3));
}

// -- The world ------------------------------------------------------------------------------------------

shape sky() {
    shape s = ellipsoid({0, 0, 0}, {2000, 2000, 2000}, 48, 24, whole, 0);
    flip(s);  // seen from inside
    for (v3& n : s.nrm) n = n * -1.0;
    return s;
}

// Tiles, each carrying the whole (seamless) ground image: fine ones near the plant, coarse ones out to
// the sky.
shape ground() {
    shape g;
    auto tile = [&g](double x0, double y0, double size) {
        append(g, facingup(patch(1, 1, [=](double u, double v) { return v3{x0 + size * u, y0 + size * v, 0}; }, whole, 0)));
    };
    for (int j = -4; j < 4; j++)
        for (int i = -4; i < 4; i++) tile(i * 100.0, j * 100.0, 100);
    for (int j = -10; j < 10; j++)
        for (int i = -10; i < 10; i++) {
            const double x0 = i * 200.0, y0 = j * 200.0;
            if (x0 >= -400 && x0 < 400 && y0 >= -400 && y0 < 400) continue;
            if (std::hypot(x0 + 100, y0 + 100) > 1750) continue;
            tile(x0, y0, 200);
        }
    return g;
}

// The rosette at the plant's foot: three leaves to an object, lying low and arching to the ground.
shape rosette(int which) {
    shape r;
    for (int k = 0; k < 3; k++) {
        const int n = which + 3 * k;
        const double az = 2 * pi * n / 9 + 0.2 * std::sin(n * 1.9);
        const double len = 30 + 5 * std::sin(n * 2.7);
        const frame f = facing({std::cos(az), std::sin(az), 0}, {0, 0, 1}, {std::cos(az) * 2, std::sin(az) * 2, 0.4});
        append(r, placed(leaf(len, 9 + std::sin(n * 1.3), 0.55, 0.62, 0.22, baseblade, 0), f));
    }
    return r;
}

wmaterial mat(uint8_t r, uint8_t g, uint8_t b, const char* image, std::vector<wmaterial> subs = {}) {
    wmaterial m;
    m.red = r;
    m.green = g;
    m.blue = b;
    m.image = image;
    m.subs = std::move(subs);
    return m;
}

}  // namespace

wmesh makemesh() {
    wmesh m;
    m.materials = {
        mat(96, 150, 70, "", {mat(110, 160, 60, "C:\\3dsmax\\maps\\evrgreen.tga"),
                               mat(80, 130, 50, "C:\\3dsmax\\maps\\Evrgreen.TGA"),
                               mat(230, 220, 190, "C:\\3dsmax\\maps\\skin.tga")}),
        mat(40, 40, 45, "", {mat(50, 55, 60, "C:\\3dsmax\\maps\\skin.tga"),
                              mat(120, 20, 10, "C:\\3dsmax\\maps\\eyes.tga"),
                              mat(200, 210, 230, "C:\\3dsmax\\maps\\wing.tga")}),
        mat(250, 140, 60, "C:\\3dsmax\\maps\\sunset.tga"),
        mat(90, 75, 50, "D:\\textures\\ground\\floor.tga"),
        mat(250, 250, 240, "C:\\3dsmax\\maps\\daisy_petals.tga"),
        mat(70, 140, 50, "C:\\3dsmax\\maps\\evrgreen.tga"),
    };
    m.camcount = 1;
    m.lightcount = 1;

    std::map<std::string, std::pair<int16_t, shape>> objects;
    objects["GeoSphere01"] = {matsky, sky()};
    objects["floor"] = {matground, ground()};
    objects["plantstem"] = {matplant, stem()};
    for (int k = 0; k < 3; k++) {
        const rig::stemleaf& l = rig::stemleaves[k];
        objects["plantleaf" + std::to_string(k + 1)] = {matplant, leaf(l.len, l.width, 0.35, 0.7, 0.3, leafblade, substem)};
    }
    objects["venusbase"] = {matplant, venusbase()};
    objects["venusbotl"] = {matplant, lobe(false)};
    objects["venustopl"] = {matplant, lobe(true)};
    objects["tooth1"] = {matplant, teeth(true, -0.86, -0.1, 5)};
    objects["tooth2"] = {matplant, teeth(true, 0.1, 0.86, 5)};
    objects["tooth03"] = {matplant, teeth(false, -0.95, -0.45, 3)};
    objects["tooth04"] = {matplant, teeth(false, -0.28, 0.28, 3)};
    objects["tooth05"] = {matplant, teeth(false, 0.45, 0.95, 3)};
    objects["plantflower"] = {matdaisy, daisy()};
    objects["bod"] = {matfly, flybody()};
    objects["flybutt"] = {matfly, flyabdomen()};
    objects["flynose"] = {matfly, flyhead()};
    for (int k = 0; k < 3; k++) objects["baseplantl" + std::to_string(k + 1)] = {matleaf, rosette(k)};
    objects["flyeyel"] = {matfly, flyeye(true)};
    objects["flyeyer"] = {matfly, flyeye(false)};
    objects["flywingl"] = {matfly, flywing(true)};
    objects["flywingr"] = {matfly, flywing(false)};

    for (const std::string& name : objectnames()) {
        const auto& o = objects.at(name);
        m.objects.push_back(toobject(name.c_str(), o.first, o.second));
    }
    return m;
}
