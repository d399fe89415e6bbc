/*
 * Shows an error in a message box, or on stderr if that fails, cut to 199 characters.
 */
#include <SDL.h>

#include <cstdio>

#include "platform/window.h"

void errorbox(const char* text) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s\n", text);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", buf, nullptr) != 0) {
        std::fputs(buf, stderr);
        std::fflush(stderr);
    }
}
