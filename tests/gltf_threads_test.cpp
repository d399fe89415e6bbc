// mirewort-gltf's import on threads: objects read and frames sampled in parallel give the bytes of a
// single pass, whatever the number of threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program.h"
#include "tools/gltf/exportglb.h"
#include "tools/gltf/gltfscene.h"
#include "tools/gltf/import.h"
#include "tools/writer/writer.h"

namespace {

struct imported {
    bool ok = false;
    std::string why;
    std::vector<uint8_t> mesh, anim;
    importresult r;
};

imported importon(const gltfscene& g, unsigned threads, int32_t first, int32_t last) {
    imported i;
    importoptions o;
    o.threads = threads;
    o.range = true;
    o.first = first;
    o.last = last;
    i.ok = importscene(g, o, i.r, i.why);
    if (i.ok) {
        i.mesh = writemesh(i.r.mesh);
        i.anim = writeanim(i.r.anim);
    }
    return i;
}

TEST(GltfThreads, AnyNumberOfThreadsGivesTheSinglePassBytes) {
    // The sample: many objects, parents, keys that hold over run boundaries and keys that change at them.
    std::vector<uint8_t> glb;
    std::vector<std::string> notes;
    std::string why;
    ASSERT_TRUE(exportbytes(bin("show"), glb, notes, why)) << why;
    gltfscene g;
    ASSERT_TRUE(readgltf(glb.data(), glb.size(), "sample.glb", "", g, why)) << why;
    // Ranges of one run, of several, and of runs that end where nothing moves.
    for (auto range : {std::pair<int32_t, int32_t>{0, 1185}, {0, 100}, {300, 301}, {0, 2000}}) {
        SCOPED_TRACE(std::to_string(range.first) + ":" + std::to_string(range.second));
        const imported one = importon(g, 1, range.first, range.second);
        ASSERT_TRUE(one.ok) << one.why;
        for (unsigned threads : {2u, 3u, 8u, 0u}) {
            SCOPED_TRACE(threads);
            const imported many = importon(g, threads, range.first, range.second);
            ASSERT_TRUE(many.ok) << many.why;
            EXPECT_TRUE(many.mesh == one.mesh);
            EXPECT_TRUE(many.anim == one.anim);
            EXPECT_EQ(many.r.notes, one.r.notes);
            EXPECT_EQ(many.r.textured, one.r.textured);
            EXPECT_EQ(many.r.unmatched, one.r.unmatched);
            EXPECT_TRUE(many.r.images == one.r.images);
        }
    }
}

}  // namespace
