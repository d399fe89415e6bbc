#pragma once
// The scene's layout, shared by the geometry and the animation: where things stand, how they hang
// together, and the little double-precision frame algebra both use. World units, z up; the plant
// stands at the origin and faces -y, where the establishing shot looks from.
#include <cmath>
#include <cstdint>

#include "math/vecmath.h"

struct v3 {
    double x = 0, y = 0, z = 0;
};
inline v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 operator*(v3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline v3 operator*(double s, v3 a) { return a * s; }
inline double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(v3 a) { return std::sqrt(dot(a, a)); }
inline v3 normalize(v3 a) {
    const double l = length(a);
    return l > 1e-12 ? a * (1.0 / l) : v3{0, 0, 1};
}
inline v3 lerp(v3 a, v3 b, double t) { return a + (b - a) * t; }
inline vec3 tovec3(v3 a) { return vset(float(a.x), float(a.y), float(a.z)); }

// A rigid placement in the row-vector convention of the file's keys: a local point p lands at
// p.x * x + p.y * y + p.z * z + o, so x, y, z are the local axes seen from outside.
struct frame {
    v3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, o{};
};
inline v3 apply(const frame& f, v3 p) { return f.x * p.x + f.y * p.y + f.z * p.z + f.o; }
inline v3 applydir(const frame& f, v3 d) { return f.x * d.x + f.y * d.y + f.z * d.z; }
// A frame given in parent's coordinates, seen from the world.
inline frame within(const frame& child, const frame& parent) {
    return {applydir(parent, child.x), applydir(parent, child.y), applydir(parent, child.z), apply(parent, child.o)};
}
// Turning by angle (right-handed) about an axis through a pivot.
frame rotation(v3 axis, double angle, v3 pivot = {});
// Axes from a forward (local +y) and an up hint (local +z); local +x is forward x up.
frame facing(v3 forward, v3 up, v3 origin);

double smoothstep(double a, double b, double x);

namespace rig {

constexpr double pi = 3.14159265358979323846;

// The plant: a stem from the ground to the trap's bulb, swaying about its foot.
constexpr double stemheight = 58;
v3 stemcurve(double t);       // t from 0 (ground) to 1 (top), stem-local = world at rest
double stemradius(double t);

// Leaves along the stem: where (stem t), which way, how big. A leaf's frame is in stem-local coordinates.
struct stemleaf {
    double at, azimuth, len, width;
};
constexpr stemleaf stemleaves[3] = {{0.3, 0.7, 22, 7}, {0.5, 3.0, 18, 6}, {0.7, 4.9, 14, 5}};
frame stemleafframe(int k);

// The trap hangs on the stem top. Its frame: +x along the hinge, +y out through the mouth, +z up.
frame trapframe();            // in stem-local coordinates
// A lobe spans the hinge (X from -1 to 1) out to its rim (b from 0 at the hinge to 1 at the rim).
constexpr double lobehalfwidth = 13, lobereach = 16, lobedepth = 4.6, lobethick = 1.3;
v3 lobepoint(bool top, double X, double b);  // the lobe's middle surface, closed pose, trap frame
double lobethickness(double X, double b);
// How far the lobes stand open, in radians, for the lobe frames below.
constexpr double toprest = 1.15, botrest = -0.2;
frame lobeframe(bool top, double opening);   // in the trap frame

// The daisy's foot.
constexpr v3 daisyspot{30, -28, 0};
constexpr double daisyheight = 34;

// The fly: +y forward, +z up, origin in the thorax; the feet reach down to z = -flystance.
constexpr double flystance = 1.9;
frame wingroot(bool left);    // in the fly frame, before the beat
// Where the fly sits on the bottom lobe, in that lobe's frame, facing out of the mouth.
frame flyseat();

}  // namespace rig
