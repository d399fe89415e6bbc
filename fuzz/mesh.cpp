// The mesh reader with its material tree, on bytes in memory. Material images come from a small gfx/
// of the harness's own, into a pool that uploads nothing.
#include <cstdint>

#include "fuzz/harness.h"
#include "scene/mesh.h"
#include "scene/showfacts.h"
#include "scene/texpool.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    harnessdir(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    texpool pool;
    pool.upload = nullptr;
    reserve(pool, 65536);  // room for a few of the harness's images, then "pool empty!"
    {
        scene s;
        s.pool = &pool;
        reader r;
        memreader(r, data, size, meshfileshown);
        int32_t status = readmesh({}, s, r);
        check(status == mesh_loaded || status == mesh_unreadable || status == mesh_nomemory);
        // Every link the reader made, whatever the outcome, must point into its own array.
        walkscene(s, status == mesh_loaded);
    }
    return 0;
}
