#pragma once
// Where the benchmarks find the sample production and the programs, and a loaded production without
// a GL context.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "anim/anim.h"
#include "scene/mesh.h"
#include "scene/texpool.h"

namespace bench {

// The build's folder (set by bench/CMakeLists.txt); MIREWORT_BUILD overrides it.
inline std::string builddir() {
    const char* e = std::getenv("MIREWORT_BUILD");
    return e && *e ? e : MIREWORT_BUILD_DIR;
}

// The sample production that mirewort-make writes; MIREWORT_SHOW overrides it.
inline std::string showdir() {
    const char* e = std::getenv("MIREWORT_SHOW");
    return e && *e ? e : builddir() + "/show";
}

// A production folder's mesh and animation, loaded and bound as set-up does, from inside the folder
// (material images are found under its gfx/); the images are read but not uploaded.
struct loaded {
    scene s;
    texpool pool;
    anim a;
    bool ok = false;

    explicit loaded(const std::string& dir) {
        pool.upload = nullptr;
        reserve(pool, 4194304);
        s.pool = &pool;
        loadctx c;
        c.root = dir;
        ok = loadmeshanim(c, s, a) == meshanim_loaded;
    }
    loaded(const loaded&) = delete;
    loaded& operator=(const loaded&) = delete;
};

}  // namespace bench
