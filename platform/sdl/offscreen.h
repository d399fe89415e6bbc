#pragma once
// A GL context that shows nothing, for drawing frames to read back (mirewort-render): a hidden window of
// the output size with the legacy context the presentation asks for, at 8 bits a channel so that every
// run picks the same format.
#include <SDL.h>

#include <cstdint>
#include <string>

struct offscreen {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

// Opens it, its drawable exactly width x height, and makes it current; false with a reason. What was
// made before a failure is in o, for closeoffscreen.
bool openoffscreen(offscreen& o, int32_t width, int32_t height, std::string& why);
void closeoffscreen(offscreen& o);
