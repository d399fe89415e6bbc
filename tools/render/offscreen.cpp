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

show::~show() {
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    if (window || context) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool openshow(show& sh, int32_t width, int32_t height, std::string& why) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = std::string("no video driver: ") + SDL_GetError();
        return false;
    }
    // What the presentation asks for, at 8 bits a channel so that every run picks the same format.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    sh.window = SDL_CreateWindow("mirewort-render", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!sh.window) {
        why = std::string("no offscreen window of that size: ") + SDL_GetError();
        return false;
    }
    sh.context = SDL_GL_CreateContext(sh.window);
    if (!sh.context || SDL_GL_MakeCurrent(sh.window, sh.context) != 0) {
        why = std::string("no OpenGL context: ") + SDL_GetError();
        return false;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sh.window, &w, &h);
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    if (w != width || h != height || width > dims[0] || height > dims[1]) {
        why = "the driver gives no " + std::to_string(width) + "x" + std::to_string(height) + " surface";
        return false;
    }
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
