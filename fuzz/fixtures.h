#pragma once
// Small files with every kind of record, written with the shared writer: the fuzz seeds and the
// truncation sweeps start from them.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace fixture {

inline wobject triangle(const std::string& name, int16_t material, bool mapped) {
    wobject o;
    o.name = name;
    o.material = material;
    o.corners[7] = {1, 2, 3};
    o.verts = {{-10, 0, -10}, {10, 0, -10}, {0, 0, 10}, {0, 5, 0}};
    o.edges = {1, 0, 1, 1};
    o.faces.resize(2);
    o.faces[1].v[0] = 3;
    o.faces[1].e[2] = 3;
    o.faces[1].sub = 7;
    if (mapped) o.tverts = {{0.25f, 0.25f}, {1.5f, -0.5f}, {-0.1f, 1.2f}};
    return o;
}

// Materials with and without images (found, missing, repeated in another case), nested sub-materials;
// objects with and without texture vertices, without faces, without a material; cams and lights.
inline wmesh mesh() {
    wmesh m;
    m.materials.resize(3);
    m.materials[0].image = "C:\\maps\\Leaf.tga";
    m.materials[1].image = "nothere.tga";
    m.materials[1].subs.resize(3);
    m.materials[1].subs[0].image = "leaf.TGA";
    m.materials[1].subs[2].subs.resize(1);
    m.camcount = 2;
    m.lightcount = 1;
    wobject empty;
    empty.name = "empty";
    empty.verts = {{1, 1, 1}};
    empty.tverts = {{0.5f, 0.5f}};
    m.objects = {triangle("box", 1, true), triangle("leaf", -1, false), empty, triangle("abcdefghijk", 0, true)};
    return m;
}

inline wanim anim() {
    wanim a;
    a.firstframe = -3;
    a.lastframe = 40;
    a.spare = 7;
    a.lightcount = 1;
    wcam c;
    // Longer than the camera records' least bytes, which are checked at once: cuts fall inside it too.
    c.fov = {0.8f, 0.9f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f};
    c.pos = {{0, {0, -60, 10}}, {20, {10, -60, 10}}};
    c.target = {{0, {0, 0, 0}}};
    wcam bare;
    a.cams = {c, bare};
    wtrack box;
    box.name = "box";
    box.keys = {movekey(0, {0, 0, 0}), movekey(10, {5, 0, 0})};
    wtrack again = box;
    again.marker = -1;
    again.keys = {movekey(5, {1, 2, 3})};
    wtrack leaf;
    leaf.name = "leaf";
    wtrack longname;
    longname.name = "abcdefghijk";
    longname.keys = {movekey(-2, {0, 0, 1})};
    a.tracks = {box, leaf, again, longname};
    return a;
}

inline std::vector<uint8_t> pixels(int w, int h, int bpp) {
    std::vector<uint8_t> p(size_t(w * h * bpp));
    for (size_t i = 0; i < p.size(); i++) p[i] = uint8_t(i * 37 + 11);
    return p;
}

// A short MP3: a tone, with LAME's Info frame.
inline std::vector<uint8_t> music(double seconds, int channels = 2, int rate = 44100, int kbps = 64,
                                  bool infotag = true) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < int(seconds * rate); i++)
        for (int c = 0; c < channels; c++)
            pcm.push_back(int16_t(std::lround(6000 * std::sin(2 * M_PI * (330.0 + 110 * c) * i / rate))));
    return encodemp3(pcm, channels, rate, kbps, infotag);
}

}  // namespace fixture
