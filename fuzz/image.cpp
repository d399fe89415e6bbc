// The fixed-image loader on bytes in memory; the upload reads every pixel byte it is given and checks
// what reaches it against the loader's rules.
#include <cstdint>

#include "fuzz/harness.h"
#include "scene/image.h"
#include "io/reader.h"

namespace {

bool uploaded = false;

void readall(uint32_t texname, int32_t width, int32_t height, int32_t depth, const uint8_t* pixels) {
    check(texname == 190 && ispow2(width) && ispow2(height) && (depth == 24 || depth == 32));
    touch(pixels, size_t(width) * size_t(height) * size_t(depth / 8));
    uploaded = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reader r;
    memreader(r, data, size, "gfx\\n.tga");
    uploaded = false;
    int32_t status = readimage(r, 190, readall);
    check(status == image_loaded || (status >= image_notrgb && status <= image_nopixels));
    // GL is touched only by a load that succeeds.
    check(uploaded == (status == image_loaded));
    return 0;
}
