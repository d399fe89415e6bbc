#pragma once
// A production with a drawing profile, made with the shared writer: objects whose names are in no row of
// the texture table, in metres before a 35-degree camera 4 m away with its near plane at 0.1. Seen from
// the camera (x right, z up, the picture's middle at x = z = 0):
//   top left      "marked": material 0's image, white with its top rows red
//   top right     "plain": material 1, green, no texture coordinates
//   bottom right  "two": one face in each sub-material of material 2, blue and yellow
//   bottom left   "reverse": material 3, orange, double-sided, its front turned away from the camera
//   top middle    "away": material 4, single-sided, turned away: culled
//   middle        "close": material 5, grey, 1.5 m in front of the camera
// The sun travels away from the camera and down. The camera moves and widens to 50 degrees at frame 5.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fixtures.h"

namespace profileshow {

const float lens = float(35 * M_PI / 180), wider = float(50 * M_PI / 180);

inline const char* const text =
    "mirewort-profile 1\n"
    "# made by the tests\n"
    "near 0.1\n"
    "far 100\n"
    "material 3 doublesided\n"
    "light sun 1 1 1 1  0 1 -0.5\n";

// A face-on quad from its corners as seen from its front, bottom left first anticlockwise; the image's
// top (v = 0 in the file) along its top edge.
inline wobject quad(const std::string& name, int16_t material, vec3 bl, vec3 br, vec3 tr, vec3 tl, vec3 normal,
                    bool mapped = true) {
    wobject o;
    o.name = name;
    o.material = material;
    o.verts = {bl, br, tr, tl};
    o.edges = {1, 1, 1, 1};
    o.faces.resize(2);
    o.faces[0].v[0] = 0, o.faces[0].v[1] = 1, o.faces[0].v[2] = 2;
    o.faces[1].v[0] = 0, o.faces[1].v[1] = 2, o.faces[1].v[2] = 3;
    o.faces[1].sub = 1;
    for (wface& f : o.faces) {
        f.t[0] = f.v[0], f.t[1] = f.v[1], f.t[2] = f.v[2];
        f.normal = normal;
        for (vec3& n : f.vnormal) n = normal;
    }
    if (mapped) o.tverts = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    return o;
}

// A quad in the plane y at x0..x1, z0..z1, facing the camera (on -y) or away from it.
inline wobject wall(const std::string& name, int16_t material, float y, float x0, float x1, float z0, float z1,
                    bool facing = true, bool mapped = true) {
    if (facing) return quad(name, material, {x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, {0, -1, 0}, mapped);
    return quad(name, material, {x1, y, z0}, {x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {0, 1, 0}, mapped);
}

inline wmaterial colour(uint8_t r, uint8_t g, uint8_t b) {
    wmaterial m;
    m.red = r, m.green = g, m.blue = b;
    return m;
}

inline wmesh mesh() {
    wmesh m;
    m.materials = {colour(255, 255, 255), colour(40, 200, 40), colour(0, 0, 0), colour(230, 120, 30),
                   colour(200, 40, 200), colour(180, 180, 180)};
    m.materials[0].image = "mark.tga";
    m.materials[2].subs = {colour(40, 40, 220), colour(220, 220, 40)};
    m.objects = {wall("marked", 0, 0, -1.5f, -0.5f, 0.1f, 1.1f), wall("plain", 1, 0, 0.5f, 1.5f, 0.1f, 1.1f, true, false),
                 wall("two", 2, 0, 0.5f, 1.5f, -1.1f, -0.1f), wall("reverse", 3, 0, -1.5f, -0.5f, -1.1f, -0.1f, false),
                 wall("away", 4, 0, -0.3f, 0.3f, 0.3f, 0.9f, false), wall("close", 5, -2.5f, -0.1f, 0.1f, -0.1f, 0.1f)};
    return m;
}

inline wanim anim() {
    wanim a;
    a.lastframe = 30;
    wcam c = stillcam({0, -4, 0}, {0, 0, 0}, lens);
    c.pos.push_back({5, {0.3f, -4, 0.2f}});
    c.fov.push_back(wider);
    a.cams = {c};
    const char* names[] = {"marked", "plain", "two", "reverse", "away", "close"};
    for (const char* n : names) {
        wtrack t;
        t.name = n;
        t.keys = {movekey(0, {0, 0, 0})};
        // "two" turns a little on its way, so its faces change from frame to frame.
        if (t.name == "two") {
            matrix m;
            rotz(m, 0.3f);
            t.keys.push_back(matrixkey(10, m));
            t.keys.push_back(movekey(20, {0.1f, 0, 0.1f}));
        }
        a.tracks.push_back(t);
    }
    return a;
}

// 8 x 8, white, its top two rows red (the file's last: a Targa file runs bottom row first).
inline std::vector<uint8_t> markimage() {
    std::vector<uint8_t> px;
    for (int i = 0; i < 64; i++) {
        const bool mark = i >= 48;
        px.insert(px.end(), {uint8_t(mark ? 0 : 255), uint8_t(mark ? 0 : 255), 255});
    }
    return writetga(8, 8, 24, px);
}

// The files by their path in the production's folder.
inline std::map<std::string, std::vector<uint8_t>> production(const std::string& profile = text) {
    std::map<std::string, std::vector<uint8_t>> f;
    f["data/1.plm"] = writemesh(mesh());
    f["data/1a.plm"] = writeanim(anim());
    f["data/track.mp3"] = fixture::music(2.2);
    f["data/profile.txt"] = std::vector<uint8_t>(profile.begin(), profile.end());
    f["gfx/mark.tga"] = markimage();
    return f;
}

}  // namespace profileshow
