#pragma once
// The presentation drawn offscreen: a hidden window of the output size with a legacy GL context, the
// production loaded by the presentation's own set-up, and frames drawn by its own drawing calls.
#include <cstdint>
#include <string>
#include <vector>

#include <SDL.h>

#include "anim/anim.h"
#include "render/render.h"
#include "scene/scene.h"
#include "scene/texpool.h"
#include "tools/render/timeline.h"

struct show {
    // Declared in the presentation's order, so they go in the reverse one.
    scene s;
    texpool pool;
    anim a;
    overlays fades;
    virtualclock clock;

    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // the last frame read back: rows top first, 3 bytes a pixel

    // Frames being read back while the next one draws: pixel buffer objects where the context has them
    // (the copy out of the frame waits for the driver then, not the drawing), plain memory otherwise.
    uint32_t pbo[2] = {0, 0};
    std::vector<uint8_t> plain[2];
    int first = 0, pending = 0;
    bool readfailed = false;  // a buffer could not be mapped: that frame is lost

    show() = default;
    show(const show&) = delete;
    show& operator=(const show&) = delete;
    ~show();
};

// The 4:3 picture inside a width x height frame, centred, the rest left black.
struct letterbox {
    int32_t x, y, w, h;
};
letterbox fit43(int32_t width, int32_t height);

// Opens the hidden window and its context; false with a reason.
bool openshow(show& sh, int32_t width, int32_t height, std::string& why);
// setupscene (its failure lines are already out), then the shell's projection and fixed state, and the
// viewport on the 4:3 picture. False when the production did not load.
bool loadshow(show& sh);

// One drawing pass of the main loop at an output sample: clear, scene, overlays (fades advance).
void drawframe(show& sh, uint64_t heard);
// The fades of a frame that is not drawn.
void stepframe(show& sh, uint64_t heard);
// Starts reading the drawn frame back; at most two are pending.
void queueread(show& sh);
// The oldest pending frame into out (rows top first); false when none is pending.
bool takeread(show& sh, std::vector<uint8_t>& out);
// Reads the drawn frame back into sh.rgb at once.
void readframe(show& sh);
