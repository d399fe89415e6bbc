#pragma once
// The desktop backend's window icon.
#include <SDL.h>

// Sets the program's icon on a window, where the icon file is found; nothing otherwise.
void setwindowicon(SDL_Window* w);
