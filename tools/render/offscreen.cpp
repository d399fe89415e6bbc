#include "tools/render/offscreen.h"

#include <GL/gl.h>

#include <cstring>

#include "app/frameclock.h"
#include "app/view.h"
#include "render/fastdraw.h"

namespace {

// GL's rows run bottom first; images and video top first.
void flipinto(const uint8_t* src, int32_t width, int32_t height, std::vector<uint8_t>& out) {
    const size_t row = size_t(width) * 3;
    out.resize(row * size_t(height));
    for (int32_t y = 0; y < height; y++) std::memcpy(out.data() + size_t(height - 1 - y) * row, src + size_t(y) * row, row);
}

}  // namespace

show::~show() { closeoffscreen(surface); }

bool openshow(show& sh, int32_t width, int32_t height, std::string& why) {
    if (!openoffscreen(sh.surface, width, height, why)) return false;
    sh.width = width;
    sh.height = height;
    return true;
}

bool loadshow(const loadctx& c, show& sh) {
    if (setupscene(c, sh.s, sh.pool, sh.a) == 0) return false;

    setview();

    // Set-up fixed the viewport at the window's 640 x 480; here the window is the output's size.
    const viewbox b = fitview(sh.width, sh.height);
    glViewport(b.x, b.y, b.w, b.h);
    return true;
}

void drawframe(show& sh, uint64_t heard) {
    sh.clock.heard = heard;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Play times are never negative, so every frame here is drawn.
    // The vertex-array path: the same pixels and state as the presentation's per-face calls, faster.
    drawscenefast(sh.s, frameat(sh.clock.playtime()));
    drawoverlays(sh.fades, sh.clock);
}

void stepframe(show& sh, uint64_t heard) {
    sh.clock.heard = heard;
    stepoverlays(sh.fades, sh.clock);
}

void readframe(show& sh) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    sh.raw.resize(size_t(sh.width) * 3 * size_t(sh.height));
    glReadPixels(0, 0, sh.width, sh.height, GL_RGB, GL_UNSIGNED_BYTE, sh.raw.data());
    flipinto(sh.raw.data(), sh.width, sh.height, sh.rgb);
}
