#pragma once
// Two productions compared as the presentation sees them: the same objects, the same geometry, the same
// pose of every object and of the camera at every frame. For the glTF round trip and its peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "anim/anim.h"
#include "io/loadctx.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene/texpool.h"

// A production read from its folder with the presentation's loaders, no image uploaded.
struct loadedshow {
    texpool pool;
    scene s;
    anim a;
    bool ok = false;
    explicit loadedshow(const std::string& dir) {
        pool.upload = nullptr;
        reserve(pool, 4194304);
        s.pool = nullptr;  // material images are not what these tests look at
        loadctx c;
        c.root = dir;
        ok = loadmeshanim(c, s, a) == meshanim_loaded;
    }
};

inline bool near(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::max(1.0, std::fabs(b)); }

// The transform an object is drawn with at a frame: its key in force, the identity without keys.
inline matrix posed(geomobj& g, int32_t f) {
    matrix m;
    identity(m);
    const int32_t k = selectkey(g.animkeylist, g.keycount, f);
    return g.animkeylist && k >= 0 ? g.animkeylist[k].transform : m;
}

inline ::testing::AssertionResult samematrix(const matrix& a, const matrix& b, double rel) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++)
            if (!near(a.m[4 * r + c], b.m[4 * r + c], rel))
                return ::testing::AssertionFailure() << "element (" << r << ", " << c << "): " << a.m[4 * r + c] << " against "
                                                     << b.m[4 * r + c];
    return ::testing::AssertionSuccess();
}

// An object's triangles as corner positions, uv and normals, in a canonical order.
using corner = std::array<float, 8>;
inline std::vector<std::array<corner, 3>> triangles(const geomobj& g) {
    std::vector<std::array<corner, 3>> out;
    for (int32_t i = 0; i < g.facecount; i++) {
        const face& f = g.facelist[i];
        std::array<corner, 3> t;
        for (int k = 0; k < 3; k++) {
            const vert& v = *f.verts[k];
            const bool uv = f.tverts[k] && f.material && f.material->mapped;
            t[size_t(k)] = {v.pos.x, v.pos.y, v.pos.z, uv ? f.tverts[k]->u : -1, uv ? f.tverts[k]->v : -1,
                            v.normal.x, v.normal.y, v.normal.z};
        }
        out.push_back(t);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        for (int k = 0; k < 3; k++)
            for (int c = 0; c < 3; c++)
                if (a[size_t(k)][size_t(c)] != b[size_t(k)][size_t(c)]) return a[size_t(k)][size_t(c)] < b[size_t(k)][size_t(c)];
        return false;
    });
    return out;
}

// Everything the presentation draws from the two, frame by frame. Vertex normals are compared as
// directions: an export makes them unit length.
inline void expectsameshow(loadedshow& a, loadedshow& b, double rel = 1e-5) {
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(a.s.geomobjcount, b.s.geomobjcount);
    EXPECT_EQ(a.s.firstframe, b.s.firstframe);
    EXPECT_EQ(a.s.lastframe, b.s.lastframe);
    for (int32_t i = 0; i < a.s.geomobjcount; i++) {
        geomobj &ga = a.s.geomobjlist[i], &gb = b.s.geomobjlist[i];
        ASSERT_STREQ(ga.name, gb.name);
        const auto ta = triangles(ga), tb = triangles(gb);
        ASSERT_EQ(ta.size(), tb.size()) << ga.name;
        for (size_t t = 0; t < ta.size(); t++)
            for (size_t k = 0; k < 3; k++) {
                for (size_t c = 0; c < 5; c++) ASSERT_NEAR(ta[t][k][c], tb[t][k][c], 1e-5) << ga.name << " face " << t;
                const auto& na = ta[t][k];
                const double l = std::sqrt(double(na[5]) * na[5] + double(na[6]) * na[6] + double(na[7]) * na[7]);
                for (size_t c = 5; c < 8; c++) ASSERT_NEAR(l > 0 ? na[c] / l : 0, tb[t][k][c], 1e-5) << ga.name << " face " << t;
            }
    }
    for (int32_t f = a.s.firstframe; f < a.s.lastframe; f++) {
        for (int32_t i = 0; i < a.s.geomobjcount; i++)
            ASSERT_TRUE(samematrix(posed(b.s.geomobjlist[i], f), posed(a.s.geomobjlist[i], f), rel))
                << a.s.geomobjlist[i].name << " at frame " << f;
        if (a.s.camcount < 1) continue;
        cam &ca = a.s.camlist[0], &cb = b.s.camlist[0];
        evalcam(ca, f);
        evalcam(cb, f);
        for (int c = 0; c < 3; c++) ASSERT_TRUE(near((&cb.eye.x)[c], (&ca.eye.x)[c], rel)) << "camera eye at frame " << f;
        // The view's turn, which is what the picture shows; its translation follows from the eye.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) ASSERT_NEAR(cb.view.m[4 * r + c], ca.view.m[4 * r + c], 1e-4) << "camera view at frame " << f;
    }
}
