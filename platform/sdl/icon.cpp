// The player's window icon: the one the build draws from the show (packaging/icon.cpp), found beside the
// program in the build tree or in the installed icon theme, set on the window (_NET_WM_ICON under X).
#include <SDL.h>
#include <png.h>

#include <string>
#include <vector>

#include "platform/sdl/icon.h"

void setwindowicon(SDL_Window* w) {
    char* base = SDL_GetBasePath();
    if (!base) return;
    const std::string dir = base;
    SDL_free(base);
    for (const std::string& path : {dir + "../share/icons/hicolor/64x64/apps/mirewort.png", dir + "packaging/icon/64x64/mirewort.png"}) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&img, path.c_str())) continue;
        img.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(img));
        if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) continue;
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), int(img.width), int(img.height), 32,
                                                             int(img.width * 4), SDL_PIXELFORMAT_RGBA32);
        if (!s) return;
        SDL_SetWindowIcon(w, s);
        SDL_FreeSurface(s);
        return;
    }
}
