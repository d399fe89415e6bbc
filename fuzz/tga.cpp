// The pool's Targa loader on bytes in memory: a fresh pool with the presentation's budget, the image
// into slot 0; the upload reads every pixel byte the slot claims to hold.
#include <cstdint>

#include "fuzz/harness.h"
#include "io/reader.h"
#include "scene/texpool.h"

namespace {

void readall(uint32_t, const texslot& slot, int32_t depth) {
    check(depth == 24 || depth == 32);
    touch(slot.pixels, size_t(slot.width) * size_t(slot.height) * size_t(depth / 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    texpool pool;
    pool.upload = readall;
    // The presentation's budget, as reserve sets it; the block itself holds nothing and costs a 4 MiB
    // allocation a run.
    pool.size = pool.left = 4194304;
    reader r;
    memreader(r, data, size, "gfx/fuzz.tga");
    int32_t status = readtga({}, pool, r, "gfx\\fuzz.tga", pool.slots[0], 0);
    check(status >= tga_loaded && status <= tga_nomemory);
    const texslot& s = pool.slots[0];
    if (status == tga_loaded) {
        check(s.name && s.pixels && s.width >= 0 && s.height >= 0);
        check(pool.left == 4194304 - s.width * s.height * 4 && pool.left >= 0);
    } else {
        check(!s.name && pool.left == 4194304);
    }
    return 0;
}
