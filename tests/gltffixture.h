#pragma once
// The production the glTF tests export: written in code with the shared writer.
#include "math/vecmath.h"
#include "tests/scratchdir.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

inline std::vector<uint8_t> tone(double seconds) { return encodemp3(tonepcm(2, 44100, int(44100 * seconds)), 2, 44100, 128); }

// A production of the kinds of thing the formats allow: sub-materials, an object without texture
// coordinates, one without keys, keys out of order and on the same frame, a mirroring key, a camera
// whose eye and target keys fall on different frames, images with and without alpha.
inline files fixtureshow() {
    wmesh m;
    wmaterial plain, skin, multi;
    plain.red = 10, plain.green = 20, plain.blue = 30;
    skin.image = "skin.tga";
    multi.subs = {plain, skin};
    m.materials = {plain, skin, multi};
    wobject bod = flattriangle("bod", 1);
    bod.verts.push_back({0, 0, -20});
    bod.edges = {1, 1, 1, 1, 1};
    wface second;
    second.v[0] = 0, second.v[1] = 3, second.v[2] = 1;
    second.e[0] = 3, second.e[1] = 4, second.e[2] = 0;
    second.t[0] = 0, second.t[1] = 2, second.t[2] = 1;
    second.vnormal[0] = {0, -1, 0};
    bod.faces.push_back(second);
    wobject eye = flattriangle("flyeyel", 1);
    for (vec3& v : eye.verts) v.z += 30;
    wobject rock = flattriangle("rock", 2);
    rock.tverts.clear();
    rock.faces.push_back(rock.faces[0]);
    rock.faces[1].sub = 1;
    rock.faces[1].v[0] = 1, rock.faces[1].v[1] = 0;
    wobject floor = flattriangle("floor", 0);
    m.objects = {bod, eye, rock, floor};

    wanim a;
    a.firstframe = 0;
    a.lastframe = 40;
    wcam c;
    c.fov = {1.0f};
    c.pos = {{0, {0, -100, 10}}, {10, {20, -90, 30}}, {25, {-30, -80, 0}}};
    c.target = {{0, {0, 0, 0}}, {5, {10, 0, 20}}};
    a.cams = {c};
    matrix r, s;
    rotz(r, 0.5f);
    identity(s);
    s.m[0] = 2, s.m[5] = 0.5f, s.m[10] = 3;
    matrix mirror;
    identity(mirror);
    mirror.m[0] = -1;
    a.tracks = {{1, "bod", {movekey(0, {0, 0, 0}), matrixkey(10, matmul(s, r)), matrixkey(20, mirror), movekey(30, {5, 6, 7})}},
                {1, "flyeyel", {movekey(0, {1, 0, 0}), movekey(20, {2, 0, 0}), movekey(10, {3, 0, 0})}},
                {1, "floor", {movekey(0, {0, 0, -5}), movekey(5, {0, 0, -6}), movekey(5, {0, 0, -7})}}};

    std::vector<uint8_t> rgb(8 * 4 * 3), rgba(4 * 4 * 4);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 7);
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(255 - i * 3);
    return {{"data/1.plm", writemesh(m)},
            {"data/1a.plm", writeanim(a)},
            {"data/track.mp3", tone(2)},
            {"gfx/skin.tga", writetga(8, 4, 24, rgb)},
            {"gfx/eyes.tga", writetga(4, 4, 32, rgba)}};
}

