#pragma once
// Large generated productions for the loading and posing rows: many objects, each at the 16-bit count
// limits (or, for the smaller files, at a lower count), written with the shared writer into a scratch
// folder that goes when the run ends.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scene/showfacts.h"
#include "tools/writer/writer.h"

namespace bench {

const int fullcount = 32767;  // every list of every object at the largest count a file can give
const int bigobjects = 35;    // 35 objects of 2.88 MB: a mesh file of about 100 MB
const int grid = 182;         // 182 x 182 grid points, the first 32767 of them used

inline std::string objectname(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "part%02d", i % 100);
    return name;
}

// A wavy sheet: neighbouring faces share vertices, as in a real model, so the normal writes of the
// reader land all over the vertex list.
inline wobject bigobject(int index, int count = fullcount) {
    wobject o;
    o.material = int16_t(index % 2);
    o.name = objectname(index);
    for (int c = 0; c < 8; c++)
        o.corners[c] = vset(c & 1 ? 100.0f : -100.0f, c & 2 ? 100.0f : -100.0f, c & 4 ? 10.0f : -10.0f);
    for (int i = 0; i < count; i++) {
        const int x = i % grid, y = i / grid;
        o.verts.push_back(vset(float(x), float(y), std::sin(0.1f * float(x + index)) * 4.0f));
        o.tverts.push_back({float(x) / grid, float(y) / grid});
    }
    o.edges.assign(size_t(count), 1);
    for (int k = 0; k < count; k++) {
        const int cell = k / 2, x = cell % (grid - 1), y = cell / (grid - 1);
        const int a = y * grid + x, b = a + 1, c = a + grid, d = c + 1;
        wface f;
        const int v0 = a, v1 = k % 2 ? d : b, v2 = k % 2 ? c : d;
        // Cells past the last used row fold back onto vertices that exist.
        f.v[0] = int16_t(v0 % count);
        f.v[1] = int16_t(v1 % count);
        f.v[2] = int16_t(v2 % count);
        for (int j = 0; j < 3; j++) {
            f.e[j] = int16_t((k + j) % count);
            f.t[j] = f.v[j];
        }
        f.sub = int8_t(k % 3);
        const float s = std::sin(0.01f * float(k)), c2 = std::cos(0.01f * float(k));
        f.normal = vset(s * 0.3f, c2 * 0.3f, 0.9f);
        for (vec3& n : f.vnormal) n = f.normal;
        o.faces.push_back(f);
    }
    return o;
}

inline wmesh bigmesh(int objects = bigobjects, int count = fullcount) {
    wmesh m;
    // Two materials with three sub-materials each; no images, so loading measures the reader alone.
    for (int i = 0; i < 2; i++) {
        wmaterial mat;
        mat.subs.resize(3);
        m.materials.push_back(mat);
    }
    m.camcount = 1;
    for (int i = 0; i < objects; i++) m.objects.push_back(bigobject(i, count));
    return m;
}

// A track per object with the largest key count (or count keys), and one camera with as many.
inline wanim biganim(int objects = bigobjects, int count = fullcount) {
    wanim a;
    a.firstframe = 0;
    a.lastframe = 30000;
    wcam c;
    for (int k = 0; k < count; k++) {
        c.fov.push_back(1.0f);
        c.pos.push_back({int16_t(k), vset(std::cos(0.001f * float(k)) * 300.0f, std::sin(0.001f * float(k)) * 300.0f, 80.0f)});
        c.target.push_back({int16_t(k), vset(90.0f, 90.0f, 0.0f)});
    }
    a.cams.push_back(c);
    for (int i = 0; i < objects; i++) {
        wtrack t;
        t.name = objectname(i);
        for (int k = 0; k < count; k++) {
            const float r = 0.0005f * float(k + i);
            matrix rz;
            rotz(rz, r);
            rz.m[12] = float(i) * 3.0f;
            rz.m[13] = float(k % 100) * 0.01f;
            rz.m[14] = 0.0f;
            t.keys.push_back(matrixkey(int16_t(k), rz));
        }
        a.tracks.push_back(t);
    }
    return a;
}

// A scratch folder holding data/1.plm and data/1a.plm; removed when it goes.
struct bigproduction {
    std::string dir, mesh, anim;
    size_t meshbytes = 0, animbytes = 0;

    // objects objects (and tracks) with count entries in every list.
    bool write(int objects = bigobjects, int count = fullcount) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mirewort-bench-XXXXXX").string();
        if (!::mkdtemp(&tmpl[0])) return false;
        dir = tmpl;
        mesh = dir + "/" + meshfileshown;
        anim = dir + "/" + animfileshown;
        {
            std::vector<uint8_t> bytes = writemesh(bigmesh(objects, count));
            meshbytes = bytes.size();
            if (!writefile(mesh, bytes)) return false;
        }
        std::vector<uint8_t> bytes = writeanim(biganim(objects, count));
        animbytes = bytes.size();
        return writefile(anim, bytes);
    }
    ~bigproduction() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace bench
