/*
 * Makes a hidden window with an OpenGL 2.1 context and takes both down again. The steps build on
 * each other: the video driver before the attributes, the attributes before the window they shape,
 * and a current context before GL can be asked for its limits.
 */
#include "platform/sdl/offscreen.h"

#include <GL/gl.h>

bool openoffscreen(offscreen& o, int32_t width, int32_t height, std::string& why) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = std::string("no video driver: ") + SDL_GetError();
        return false;
    }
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
    o.window = SDL_CreateWindow("mirewort-render", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!o.window) {
        why = std::string("no offscreen window of that size: ") + SDL_GetError();
        return false;
    }
    o.context = SDL_GL_CreateContext(o.window);
    if (!o.context || SDL_GL_MakeCurrent(o.window, o.context) != 0) {
        why = std::string("no OpenGL context: ") + SDL_GetError();
        return false;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(o.window, &w, &h);
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    // The window may come out at another size than asked, and GL silently clamps a viewport beyond
    // its maximum, so either would spoil the frame unnoticed.
    if (w != width || h != height || width > dims[0] || height > dims[1]) {
        why = "the driver gives no " + std::to_string(width) + "x" + std::to_string(height) + " surface";
        return false;
    }
    return true;
}

// The context goes before its window; clearing o makes a second call do nothing.
void closeoffscreen(offscreen& o) {
    if (o.context) SDL_GL_DeleteContext(o.context);
    if (o.window) SDL_DestroyWindow(o.window);
    if (o.window || o.context) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    o = offscreen{};
}
