/*
 * Builds the scene's placements and surface points from formulas over the layout constants in the
 * header. Two general builders make frames, one by turning about an axis and one from a forward
 * direction, and the functions in the namespace combine them with the stem and lobe formulas.
 * Results stay in their parent's coordinates, so a caller chains them with within or apply. No
 * state is kept, so the order of calls is free.
 */
#include "tools/make/rig.h"

#include <algorithm>

// Rodrigues' rotation formula; k must have unit length, since any other length would scale and
// skew the result.
static v3 turn(v3 v, v3 k, double c, double s) { return v * c + cross(k, v) * s + k * (dot(k, v) * (1 - c)); }

frame rotation(v3 axis, double angle, v3 pivot) {
    const v3 k = normalize(axis);
    const double c = std::cos(angle), s = std::sin(angle);
    frame f;
    f.x = turn({1, 0, 0}, k, c, s);
    f.y = turn({0, 1, 0}, k, c, s);
    f.z = turn({0, 0, 1}, k, c, s);
    // Solves pivot = applydir(f, pivot) + o for o, which leaves the pivot where it was.
    f.o = pivot - applydir(f, pivot);
    return f;
}

frame facing(v3 forward, v3 up, v3 origin) {
    frame f;
    f.y = normalize(forward);
    // The up hint must not run parallel to forward, or this cross product vanishes and the axes
    // stop being perpendicular.
    f.x = normalize(cross(f.y, up));
    f.z = cross(f.x, f.y);
    f.o = origin;
    return f;
}

double smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

namespace rig {

v3 stemcurve(double t) {
    return {1.2 * std::sin(2 * pi * t), 3.0 * std::sin(pi * t) - 4.0 * t * t, stemheight * t};
}

double stemradius(double t) { return 2.3 - 0.9 * t + 1.6 * std::exp(-t * 22); }

frame stemleafframe(int k) {
    const stemleaf& l = stemleaves[k];
    const v3 out{std::cos(l.azimuth), std::sin(l.azimuth), 0};
    return facing(out + v3{0, 0, 0.25}, {0, 0, 1}, stemcurve(l.at) + out * (0.8 * stemradius(l.at)));
}

frame trapframe() {
    const double tilt = 4 * pi / 180;
    return facing({0, -std::cos(tilt), std::sin(tilt)}, {0, std::sin(tilt), std::cos(tilt)},
                  stemcurve(1) + v3{0, -3.5, 4.0});
}

v3 lobepoint(bool top, double X, double b) {
    // Clamped so that an X just past 1 or -1 gives 0 instead of a negative base for pow and sqrt.
    const double across = std::max(0.0, 1 - X * X);
    const double reach = std::pow(across, 0.42);
    const double bowl = lobedepth * std::sin(pi * b) * std::sqrt(across);
    return {lobehalfwidth * X, lobereach * b * reach, top ? bowl : -bowl};
}

double lobethickness(double X, double b) {
    const double across = std::max(0.0, 1 - X * X);
    return lobethick * std::sqrt(std::sin(pi * std::clamp(b, 0.0, 1.0))) * std::pow(across, 0.25);
}

frame lobeframe(bool top, double opening) {
    return rotation({1, 0, 0}, top ? botrest + opening : botrest);
}

frame wingroot(bool left) {
    frame f;
    f.o = {left ? -0.5 : 0.5, 0.15, 0.78};
    return f;
}

frame flyseat() {
    const double b = 0.5;
    // At X = 0, b = 0.5 the middle surface lies at z = -4.6, and half the thickness of 1.3 raises
    // the floor to -3.95.
    const v3 floor = lobepoint(false, 0, b) + v3{0, 0, lobethickness(0, b) / 2};
    const double pitch = -8 * pi / 180;
    frame f = rotation({1, 0, 0}, pitch);
    f.o = floor + v3{0, 0, flystance + 0.15};
    return f;
}

}  // namespace rig
