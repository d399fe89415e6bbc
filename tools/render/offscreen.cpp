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

exporter::~exporter() { closeoffscreen(surface); }

bool openexporter(exporter& ex, int32_t width, int32_t height, int32_t scale, std::string& why) {
    if (!openoffscreen(ex.surface, width * scale, height * scale, why)) return false;
    ex.width = width;
    ex.height = height;
    ex.scale = scale;
    return true;
}

bool loadexporter(const loadctx& c, exporter& ex) {
    const char* box = nullptr;
    if (setupscene(c, ex.s, ex.pool, ex.a, &box) == setup_failed) {
        errorbox(box);
        return false;
    }

    setview();

    // Set-up fixed the viewport at the window's 640 x 480; here the window is the output's size.
    const viewbox b = fitview(ex.width * ex.scale, ex.height * ex.scale);
    glViewport(b.x, b.y, b.w, b.h);
    return true;
}

void drawframe(exporter& ex, uint64_t heard) {
    ex.clock.heard = heard;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Play times are never negative, so every frame here is drawn.
    // The vertex-array path: the same pixels and state as the presentation's per-face calls, faster.
    drawscenefast(ex.s, frameat(ex.clock.playtime()));
    drawoverlays(ex.fades, ex.clock);
}

void stepframe(exporter& ex, uint64_t heard) {
    ex.clock.heard = heard;
    stepoverlays(ex.fades, ex.clock);
}

void readframe(exporter& ex) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    const int32_t w = ex.width * ex.scale, h = ex.height * ex.scale;
    ex.raw.resize(size_t(w) * 3 * size_t(h));
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, ex.raw.data());
    if (ex.scale == 1)
        flipinto(ex.raw.data(), ex.width, ex.height, ex.rgb);
    else
        boxinto(ex.raw.data(), ex.width, ex.height, ex.scale, ex.rgb);
}
