#include "tools/render/offscreen.h"

#include <GL/gl.h>

#include <cstring>

#include "app/frameclock.h"
#include "app/view.h"
#include "platform/window.h"
#include "render/fastdraw.h"

namespace {

// GL's rows run bottom first; images and video top first.
void flipinto(const uint8_t* src, int32_t width, int32_t height, std::vector<uint8_t>& out) {
    const size_t row = size_t(width) * 3;
    out.resize(row * size_t(height));
    for (int32_t y = 0; y < height; y++) std::memcpy(out.data() + size_t(height - 1 - y) * row, src + size_t(y) * row, row);
}


// The drawn frame, scale x scale pixels to one, rows flipped to top first.
void boxinto(const uint8_t* src, int32_t width, int32_t height, int32_t scale, std::vector<uint8_t>& out) {
    const size_t inrow = size_t(width) * size_t(scale) * 3, outrow = size_t(width) * 3;
    const uint32_t area = uint32_t(scale * scale), half = area / 2;
    out.resize(outrow * size_t(height));
    std::vector<uint32_t> sums(outrow);
    for (int32_t y = 0; y < height; y++) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int32_t dy = 0; dy < scale; dy++) {
            const uint8_t* in = src + (size_t(y) * size_t(scale) + size_t(dy)) * inrow;
            for (int32_t x = 0; x < width; x++)
                for (int32_t dx = 0; dx < scale; dx++)
                    for (int c = 0; c < 3; c++) sums[size_t(x) * 3 + size_t(c)] += in[(size_t(x) * size_t(scale) + size_t(dx)) * 3 + size_t(c)];
        }
        uint8_t* o = out.data() + size_t(height - 1 - y) * outrow;
        for (size_t i = 0; i < outrow; i++) o[i] = uint8_t((sums[i] + half) / area);
    }
}

}  // namespace

show::~show() { closeoffscreen(surface); }

bool openshow(show& sh, int32_t width, int32_t height, int32_t scale, std::string& why) {
    if (!openoffscreen(sh.surface, width * scale, height * scale, why)) return false;
    sh.width = width;
    sh.height = height;
    sh.scale = scale;
    return true;
}

bool loadshow(const loadctx& c, show& sh) {
    const char* box = nullptr;
    if (setupscene(c, sh.s, sh.pool, sh.a, &box) == setup_failed) {
        errorbox(box);
        return false;
    }

    setview();

    // Set-up fixed the viewport at the window's 640 x 480; here the window is the output's size.
    const viewbox b = fitview(sh.width * sh.scale, sh.height * sh.scale);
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
    const int32_t w = sh.width * sh.scale, h = sh.height * sh.scale;
    sh.raw.resize(size_t(w) * 3 * size_t(h));
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, sh.raw.data());
    if (sh.scale == 1)
        flipinto(sh.raw.data(), sh.width, sh.height, sh.rgb);
    else
        boxinto(sh.raw.data(), sh.width, sh.height, sh.scale, sh.rgb);
}
