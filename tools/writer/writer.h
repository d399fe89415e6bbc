#pragma once
// Writes the system's files from in-memory descriptions, so that tests, benchmarks and the sample
// production build their files in code. The writer writes what it is given, bad values included, so
// tests can make malformed files; bytewriter gives field-level control for the rest.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "math/vecmath.h"

// Every count of the mesh file (vertices, faces, objects, materials ...) is signed 16-bit.
const int32_t maxcount = 32767;

struct bytewriter {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void s8(int8_t v) { u8(static_cast<uint8_t>(v)); }
    void u16(uint16_t v) {
        u8(uint8_t(v & 0xff));
        u8(uint8_t(v >> 8));
    }
    void s16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void f32(float v);
    void point(vec3 p) {
        f32(p.x);
        f32(p.y);
        f32(p.z);
    }
    void str(const std::string& s);  // its bytes and a zero byte
    void raw(const void* p, size_t n);
};

// Mesh file.
struct wmaterial {
    uint8_t red = 200, green = 200, blue = 200;
    std::string image;                 // empty: no image
    std::vector<wmaterial> subs;
    int16_t subcount = -1;             // -1: write subs.size(); otherwise written as it is (tests)
};

struct wface {
    int16_t v[3] = {0, 1, 2};          // va, vb, vc in file order
    int16_t e[3] = {0, 1, 2};
    int8_t sub = 0;
    int16_t t[3] = {0, 1, 2};          // ta, tb, tc; written only when the object has tverts
    vec3 normal = {0, 0, 1};
    vec3 vnormal[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};  // first, second, third vertex normal
};

struct wobject {
    int16_t material = 0;              // -1: none
    std::string name;
    vec3 corners[8] = {};
    std::vector<vec3> verts;
    std::vector<uint8_t> edges;
    std::vector<wface> faces;
    std::vector<std::array<float, 2>> tverts;  // u, v as stored in the file (before the reader's flip)
};

struct wmesh {
    std::vector<wmaterial> materials;
    int16_t camcount = 1;
    int16_t lightcount = 0;
    std::vector<wobject> objects;
};

std::vector<uint8_t> writemesh(const wmesh& m);
// One textured triangle in the plane y = 0, 20 units across, its front facing a camera on -y.
wobject flattriangle(const std::string& name, int16_t material = 0);

// Animation file.
struct wcamkey {
    int16_t frame;
    vec3 point;
};

struct wcam {
    std::vector<float> fov;
    std::vector<wcamkey> pos;
    std::vector<wcamkey> target;
};

struct wkey {
    int16_t frame;
    float k[12];                       // rows 0..3, three floats each
};

struct wtrack {
    int16_t marker = 1;
    std::string name;
    std::vector<wkey> keys;
    int16_t keycount = -1;             // -1: write keys.size(); otherwise written as it is (tests)
};

struct wanim {
    int16_t reserved = 0;
    int16_t firstframe = 0;
    int16_t lastframe = 0;
    int16_t spare = 0;
    int16_t lightcount = 0;
    std::vector<wcam> cams;
    std::vector<wtrack> tracks;
    bool endmarker = true;
};

std::vector<uint8_t> writeanim(const wanim& a);
// A key that only moves: identity rotation, translation t.
wkey movekey(int16_t frame, vec3 t);
// A key from a matrix's rows 0..3 (column 3 dropped).
wkey matrixkey(int16_t frame, const matrix& m);
// A camera that stays at eye, looking at target, from frame 0.
wcam stillcam(vec3 eye, vec3 target, float fov);

// Targa file: an 18-byte header and the pixel rows as given (bytes in file order, B G R [A]).
std::vector<uint8_t> writetga(int width, int height, int depth, const std::vector<uint8_t>& pixels,
                              uint8_t imagetype = 2, uint8_t colormaptype = 0, uint8_t idlength = 0);

// Writes bytes to a host path, making its missing folders, whole or not at all: under a temporary name
// beside it, renamed over it when complete; false on failure.
bool writefile(const std::string& path, const std::vector<uint8_t>& bytes);
