#pragma once
// The presentation drawn offscreen: the desktop backend's hidden context of the output size, the
// production loaded by the presentation's own set-up, and frames drawn by its own drawing calls.
#include <cstdint>
#include <string>
#include <vector>

#include "anim/anim.h"
#include "render/render.h"
#include "scene/scene.h"
#include "scene/texpool.h"
#include "app/timeline.h"
#include "platform/sdl/offscreen.h"

struct exporter {
    // Declared in the presentation's order, so they go in the reverse one.
    scene s;
    texpool pool;
    anim a;
    overlays fades;
    virtualclock clock;

    offscreen surface;
    int32_t width = 0, height = 0;  // the output's size
    int32_t scale = 1;              // drawn at scale times it, and reduced by a box filter
    std::vector<uint8_t> rgb;  // the last frame read back: rows top first, 3 bytes a pixel
    std::vector<uint8_t> raw;  // as GL gives it, at the drawn size, rows bottom first

    exporter() = default;
    exporter(const exporter&) = delete;
    exporter& operator=(const exporter&) = delete;
    ~exporter();
};

// Opens the context, of scale times the output's size; false with a reason.
bool openexporter(exporter& ex, int32_t width, int32_t height, int32_t scale, std::string& why);
// setupscene (its failure lines are already out, through the context's sink), then the shell's
// projection and fixed state, and the viewport on the 4:3 picture. False when the production did not load.
bool loadexporter(const loadctx& c, exporter& ex);

// One drawing pass of the main loop at an output sample: clear, scene, overlays (fades advance).
void drawframe(exporter& ex, uint64_t heard);
// The fades of a frame that is not drawn.
void stepframe(exporter& ex, uint64_t heard);
// Reads the drawn frame back into ex.rgb, each output pixel the rounded mean of its scale x scale drawn
// ones (integers only, so every run gives the same bytes). Pixel buffer objects, to read one frame while the next draws,
// measured no quicker on llvmpipe (its read-back waits for the rasteriser either way): the overlap
// comes from the PNG and video threads and from the jobs.
void readframe(exporter& ex);
