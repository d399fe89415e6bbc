#include "tools/make/animation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/make/geometry.h"
#include "tools/sample/story.h"

using rig::pi;

namespace {

constexpr int last = story::lastframe;
constexpr int snap = story::snapframe;
constexpr int landed = story::barframe(story::landing);
constexpr int descent = 488;              // the fly hovers over its seat from here
constexpr int approach = 476;             // and leaves its flight path here

frame compose(std::initializer_list<frame> chain) {
    frame f;
    for (const frame& g : chain) f = within(f, g);
    return f;
}

frame moved(v3 by) {
    frame f;
    f.o = by;
    return f;
}

// Somewhere between two placements: positions and axes blended, then squared up again.
frame blend(const frame& a, const frame& b, double t) {
    frame f;
    f.o = lerp(a.o, b.o, t);
    f.y = normalize(lerp(a.y, b.y, t));
    f.x = normalize(cross(f.y, lerp(a.z, b.z, t)));
    f.z = cross(f.x, f.y);
    return f;
}

// A smooth path through timed points: Hermite segments with tangents from the neighbours, so the
// speed changes smoothly too.
struct waypoint {
    double frame;
    v3 at;
};

v3 pathat(const std::vector<waypoint>& w, double f) {
    if (f <= w.front().frame) return w.front().at;
    if (f >= w.back().frame) return w.back().at;
    size_t i = 0;
    while (w[i + 1].frame < f) i++;
    auto tangent = [&](size_t k) {
        const size_t a = k == 0 ? 0 : k - 1, b = std::min(k + 1, w.size() - 1);
        return (w[b].at - w[a].at) * (1.0 / (w[b].frame - w[a].frame));
    };
    const double dt = w[i + 1].frame - w[i].frame, u = (f - w[i].frame) / dt;
    const double u2 = u * u, u3 = u2 * u;
    return w[i].at * (2 * u3 - 3 * u2 + 1) + tangent(i) * (dt * (u3 - 2 * u2 + u)) + w[i + 1].at * (-2 * u3 + 3 * u2) +
           tangent(i + 1) * (dt * (u3 - u2));
}

// -- The plant ----------------------------------------------------------------------------------------

// A damped ring after the snap, 0 before it.
double recoil(int f, double period, double decay) {
    if (f < snap) return 0;
    const double t = f - snap;
    return std::exp(-t / decay) * std::sin(2 * pi * t / period);
}

// A pulse on every beat after the snap: the trap chewing in time.
double chew(int f) {
    if (f < snap + 8 || f >= story::barframe(story::outro)) return 0;
    const int k = (f - story::barorigin) % story::beatframes;
    return k == 0 ? 1.0 : k == 1 ? 0.6 : k == 2 ? 0.25 : 0.0;
}

frame sway(int f) {
    const double breeze = 0.012 * std::sin(2 * pi * f / 97.0) + 0.006 * std::sin(2 * pi * f / 41.0 + 1);
    const double side = 0.01 * std::sin(2 * pi * f / 131.0 + 2);
    return within(rotation({1, 0, 0}, breeze - 0.05 * recoil(f, 11, 14)), rotation({0, 1, 0}, side));
}

frame trapworld(int f) {
    // The head nods on its stem when it shuts.
    const frame nod = rotation({1, 0, 0}, -0.09 * recoil(f, 9, 9) + 0.015 * std::sin(2 * pi * f / 60.0));
    return compose({nod, rig::trapframe(), sway(f)});
}

// How far the top lobe stands open.
double opening(int f) {
    const double rest = rig::toprest + 0.04 * std::sin(2 * pi * f / 53.0);
    if (f < snap - 3) {
        // A shiver once the fly has walked on the trigger hairs.
        const double shiver = f >= story::barframe(18) ? 0.02 * std::sin(f * 2.9) * smoothstep(story::barframe(18), snap, f) : 0;
        return rest + shiver;
    }
    static const double shut[] = {0.9, 0.62, 0.25, -0.03, 0.025, 0.0};  // frames snap-3 .. snap+2
    if (f <= snap + 2) return f - (snap - 3) < 3 ? rest * shut[f - (snap - 3)] : shut[f - (snap - 3)];
    return -0.02 * chew(f);
}

frame lobeworld(bool top, int f) { return within(rig::lobeframe(top, top ? opening(f) : 0), trapworld(f)); }

frame leafworld(int k, int f) {
    const frame flutter = rotation({1, 0, 0}, 0.05 * std::sin(2 * pi * f / (38.0 + 9 * k) + k) - 0.04 * recoil(f, 12, 16));
    return compose({flutter, rig::stemleafframe(k), sway(f)});
}

frame daisyworld(int f) {
    const double a = 0.025 * std::sin(2 * pi * f / 71.0) + 0.012 * std::sin(2 * pi * f / 23.0);
    const double b = 0.02 * std::sin(2 * pi * f / 89.0 + 1);
    frame r = within(rotation({1, 0, 0}, a), rotation({0, 1, 0}, b));
    r.o = rig::daisyspot;
    return r;
}

// -- The fly ------------------------------------------------------------------------------------------

frame seatworld(int f) {
    // After landing it walks a few steps on the lobe, turning to look about.
    double turn = 0, step = 0;
    if (f >= landed) {
        turn = 0.45 * smoothstep(530, 548, f) - 0.75 * smoothstep(570, 590, f) + 0.3 * smoothstep(600, 612, f);
        step = 1.2 * smoothstep(530, 548, f) + 0.8 * smoothstep(570, 590, f);
    }
    frame local = rotation({0, 0, 1}, turn);
    local.o = {0, -step, 0};
    return compose({local, rig::flyseat(), lobeworld(false, f)});
}

v3 seatup(int f) { return seatworld(f).z; }

// The flight, from beyond the plant over the daisy and round the stem to the trap.
const std::vector<waypoint>& flightpath() {
    static const std::vector<waypoint> w = [] {
        const v3 seat = seatworld(landed).o;
        const v3 above = seat + seatup(landed) * 10.0;
        return std::vector<waypoint>{
            {0, {560, 600, 170}},   {150, {420, 460, 140}}, {215, {200, 190, 95}},  {265, {80, 20, 58}},
            {300, {36, -22, 41}},   {322, {31, -27, 43}},   {342, {35, -25, 40}},   {375, {-10, -62, 56}},
            {405, {-58, -22, 70}},  {432, {-38, 36, 82}},   {456, {14, 30, 88}},    {approach, above + v3{2, -4, 3}}};
    }();
    return w;
}

struct flypose {
    frame body;
    bool flying;
};

// The fly's placement at every frame. Heading and banking follow its flight, smoothed frame by frame.
const std::vector<flypose>& flight() {
    static const std::vector<flypose> poses = [] {
        std::vector<flypose> out(size_t(last) + 1);
        const std::vector<waypoint>& w = flightpath();
        double yaw = 0, prevyaw = 0;
        bool first = true;
        for (int f = 0; f <= last; f++) {
            const v3 p = pathat(w, f);
            const v3 v = pathat(w, f + 1) - pathat(w, f - 1);
            const double speed = std::hypot(v.x, v.y);
            double want = yaw;
            if (speed > 0.4) want = std::atan2(-v.x, v.y);
            if (f > 300 && f < 345) want = std::atan2(-(rig::daisyspot.x - p.x), rig::daisyspot.y - p.y);
            if (first) yaw = prevyaw = want, first = false;
            while (want - yaw > pi) want -= 2 * pi;
            while (want - yaw < -pi) want += 2 * pi;
            yaw += (want - yaw) * 0.2;
            const double rate = yaw - prevyaw;
            prevyaw = yaw;
            const double pitch = std::clamp(std::atan2(v.z, std::max(speed, 1e-3)) * 0.5, -0.3, 0.3) + 0.12 * (speed < 1.5);
            const double bank = std::clamp(-rate * 7, -0.55, 0.55);
            // The buzz: a fly never flies straight.
            const v3 jitter{0.35 * std::sin(f * 1.71) + 0.2 * std::sin(f * 0.37), 0.3 * std::sin(f * 2.33 + 1),
                            0.4 * std::sin(f * 1.29 + 2) + 0.25 * std::sin(f * 0.21)};
            frame body = compose({rotation({0, 1, 0}, bank), rotation({1, 0, 0}, pitch), rotation({0, 0, 1}, yaw)});
            body.o = p + jitter;
            out[size_t(f)] = {body, true};
        }
        for (int f = approach; f <= last; f++) {
            flypose& fp = out[size_t(f)];
            const frame seat = seatworld(f);
            if (f >= landed) {
                fp = {seat, false};
                continue;
            }
            const double h = 10 * std::pow(1 - smoothstep(descent, landed, f), 1.5);
            const double buzz = h / 10;
            frame hover = within(moved({0.25 * buzz * std::sin(f * 1.9), 0.2 * buzz * std::sin(f * 2.7), h}), seat);
            fp.body = f < descent ? blend(fp.body, hover, smoothstep(approach, descent, f)) : hover;
        }
        return out;
    }();
    return poses;
}

// Wing angles: elevation (tip up) and sweep (tip back).
void wingangles(int f, bool flying, double& lift, double& sweep) {
    if (flying) {
        lift = 0.45 + 0.8 * std::sin(f * 2.39);
        sweep = 0.3 + 0.1 * std::sin(f * 1.1);
        return;
    }
    // Settling after touchdown, folded along the back, with a nervous buzz now and then.
    const double settle = smoothstep(landed, landed + 8, f);
    lift = (1 - settle) * (0.45 + 0.8 * std::sin(f * 2.39)) + settle * -0.12;
    sweep = (1 - settle) * 0.3 + settle * 1.15;
    const bool twitch = (f >= 560 && f < 566) || (f >= 596 && f < 600) || (f >= 618 && f < 628);
    if (twitch && f < snap) {
        lift += 0.35 * std::sin(f * 2.7);
        sweep -= 0.35;
    }
}

frame wingworld(bool left, int f) {
    const flypose& p = flight()[size_t(f)];
    double lift, sweep;
    wingangles(f, p.flying, lift, sweep);
    const double s = left ? 1 : -1;
    const frame beat = within(rotation({0, 0, 1}, s * sweep), rotation({0, 1, 0}, s * lift));
    return compose({beat, rig::wingroot(left), p.body});
}

frame headworld(int f) {
    const double look = 0.18 * std::sin(f * 0.11) + (f >= landed && f < snap ? 0.25 * std::sin(f * 0.05) : 0);
    return within(rotation({0, 0, 1}, look, {0, 1.0, 0.1}), flight()[size_t(f)].body);
}

frame abdomenworld(int f) {
    // Breathing.
    return within(rotation({1, 0, 0}, 0.04 * std::sin(f * 0.7), {0, -0.9, 0}), flight()[size_t(f)].body);
}

// -- The camera ---------------------------------------------------------------------------------------

struct shot {
    v3 eye, target;
};

v3 trappoint(int f, v3 local) { return apply(trapworld(f), local); }

const std::vector<shot>& camera() {
    static const std::vector<shot> shots = [] {
        std::vector<shot> out(size_t(last) + 1);
        const int b6 = story::barframe(6), b10 = story::barframe(10), b14 = story::barframe(14);
        const int outro = story::barframe(story::outro);
        v3 eye{}, target{};
        for (int f = 0; f <= last; f++) {
            const v3 fly = flight()[size_t(f)].body.o;
            const v3 daisyhead = rig::daisyspot + v3{-1.5, -3, rig::daisyheight};
            shot s;
            if (f < b6) {
                // Establishing: the plant against the sunset, the camera gliding in.
                const double t = smoothstep(0, b6 + 40, f);
                s = {lerp({-150, -215, 112}, {-80, -118, 62}, t), lerp({0, 0, 40}, {4, -4, 42}, t)};
            } else if (f < b10) {
                // By the daisy, watching the fly come in over the plant. The light comes from the camera,
                // so the floor is lit as much as the camera looks down on it: the shot aims between the
                // daisy below and the fly, by direction, and so looks down as steeply as the shot before.
                const double t = double(f - b6) / (b10 - b6);
                const v3 at = lerp({-34, -112, 72}, {-10, -96, 66}, t);
                const double w = 0.62 + 0.1 * smoothstep(b6, b6 + 60, f);
                const v3 dir = normalize(lerp(normalize(fly - at), normalize(daisyhead - at), w));
                s = {at, at + dir * 100.0};
            } else if (f < b14) {
                // Following the fly, a little behind and above it.
                const frame& body = flight()[size_t(f)].body;
                const v3 back = normalize(v3{body.y.x, body.y.y, 0});
                // High enough to look down on it, and on the floor it crosses.
                const v3 want = fly - back * 13.0 + v3{0, 0, 6.5} + normalize(cross(back, {0, 0, 1})) * 5.0;
                if (f == b10) eye = want, target = fly;
                eye = eye + (want - eye) * 0.22;
                target = target + (fly - target) * 0.4;
                s = {eye, target};
            } else {
                // The trap: in close, easing in while the fly settles, then round it and away.
                const double push = smoothstep(b14, snap - 6, f);
                // From above the rim, looking down into the trap (and onto the lit floor).
                const v3 close = trappoint(f, lerp({24, 46, 22}, {14, 34, 12}, push));
                // Aimed higher as it closes in, to keep the open top lobe and its teeth in the picture.
                v3 look = seatworld(f).o + apply(trapworld(f), {0, 0, 5 + 4 * push}) - apply(trapworld(f), {});
                if (f < landed) look = lerp(look, fly, 0.15 * (1 - smoothstep(approach, landed, f)));
                s = {close, look};
                // Then once round the plant, climbing and drawing away as the credits come, to end on
                // the whole scene against the sunset.
                const double round = smoothstep(snap + 4, snap + 90, f);
                if (round > 0) {
                    const double away = std::pow(smoothstep(outro - 30, last - 20, f), 1.4);
                    const double az = -pi / 2 + (325 * pi / 180) * smoothstep(snap + 4, last - 10, f);
                    // Wide enough, and aimed low enough, to keep the daisy whole in the picture as the
                    // camera passes behind it.
                    const double widen = smoothstep(snap + 4, snap + 45, f);
                    const double r = (52 + 43 * widen) * (1 - away) + 360 * away;
                    const double h = (24 - 4 * round) * (1 - away) + 36 * away;
                    const v3 c = trappoint(f, {0, 4, 0});
                    const v3 orbit = c + v3{r * std::cos(az), r * std::sin(az), h};
                    const v3 centre = lerp(c - v3{0, 0, 16 * widen}, {0, 0, 30}, smoothstep(outro, last - 60, f));
                    s = {lerp(s.eye, orbit, round), lerp(s.target, centre, round)};
                }
                // The snap shakes the camera.
                if (f >= snap && f < snap + 16) {
                    const double k = 1.6 * std::exp(-(f - snap) / 4.0);
                    const v3 shake{std::sin(f * 2.1) * k, std::sin(f * 3.7 + 1) * k, std::sin(f * 2.9 + 2) * k};
                    s.eye = s.eye + shake;
                    s.target = s.target + shake * 0.5;
                }
            }
            out[size_t(f)] = s;
        }
        return out;
    }();
    return shots;
}

// -- Keys ---------------------------------------------------------------------------------------------

wkey tokey(int16_t frame_, const frame& f) {
    return {frame_, {float(f.x.x), float(f.x.y), float(f.x.z), float(f.y.x), float(f.y.y), float(f.y.z), float(f.z.x),
                     float(f.z.y), float(f.z.z), float(f.o.x), float(f.o.y), float(f.o.z)}};
}

bool samekey(const wkey& a, const wkey& b) { return std::equal(std::begin(a.k), std::end(a.k), std::begin(b.k)); }

// A key for every frame whose placement differs from the frame before.
wtrack track(const char* name, const std::function<frame(int)>& at) {
    wtrack t;
    t.name = name;
    for (int f = 0; f <= last; f++) {
        const wkey k = tokey(int16_t(f), at(f));
        if (t.keys.empty() || !samekey(t.keys.back(), k)) t.keys.push_back(k);
    }
    return t;
}

frame still(int) { return frame{}; }

}  // namespace

wanim makeanim() {
    wanim a;
    a.firstframe = 0;
    a.lastframe = int16_t(last);
    a.spare = 0;
    a.lightcount = 1;

    wcam c;
    c.fov.push_back(float(60 * pi / 180));
    for (int f = 0; f <= last; f++) {
        const shot& s = camera()[size_t(f)];
        c.pos.push_back({int16_t(f), tovec3(s.eye)});
        c.target.push_back({int16_t(f), tovec3(s.target)});
    }
    a.cams.push_back(c);

    const std::map<std::string, std::function<frame(int)>> motion = {
        {"GeoSphere01", still},
        {"floor", still},
        {"plantstem", sway},
        {"plantleaf1", [](int f) { return leafworld(0, f); }},
        {"plantleaf2", [](int f) { return leafworld(1, f); }},
        {"plantleaf3", [](int f) { return leafworld(2, f); }},
        {"venusbase", trapworld},
        {"venusbotl", [](int f) { return lobeworld(false, f); }},
        {"venustopl", [](int f) { return lobeworld(true, f); }},
        {"tooth1", [](int f) { return lobeworld(true, f); }},
        {"tooth2", [](int f) { return lobeworld(true, f); }},
        {"tooth03", [](int f) { return lobeworld(false, f); }},
        {"tooth04", [](int f) { return lobeworld(false, f); }},
        {"tooth05", [](int f) { return lobeworld(false, f); }},
        {"plantflower", daisyworld},
        {"bod", [](int f) { return flight()[size_t(f)].body; }},
        {"flybutt", abdomenworld},
        {"flynose", headworld},
        {"baseplantl1", still},
        {"baseplantl2", still},
        {"baseplantl3", still},
        {"flyeyel", headworld},
        {"flyeyer", headworld},
        {"flywingl", [](int f) { return wingworld(true, f); }},
        {"flywingr", [](int f) { return wingworld(false, f); }},
    };
    for (const std::string& name : objectnames()) a.tracks.push_back(track(name.c_str(), motion.at(name)));
    return a;
}
