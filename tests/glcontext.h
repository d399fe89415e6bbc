#pragma once
// A real GL context for tests: SDL's offscreen driver gives a Mesa (llvmpipe) compatibility context
// with no display.
#include <SDL.h>

struct glcontext {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;

    // Opens a hidden window of the given size with a current legacy context; false when none exists.
    bool open(int width = 640, int height = 480);
    ~glcontext();
};
