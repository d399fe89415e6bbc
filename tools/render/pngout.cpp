#include "tools/render/pngout.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

struct pngerror {
    std::string text;
};

void onerror(png_structp png, png_const_charp message) {
    static_cast<pngerror*>(png_get_error_ptr(png))->text = message;
    png_longjmp(png, 1);
}

void onwarning(png_structp, png_const_charp) {}

// Everything that libpng may jump out of lives here, with no object that needs a destructor.
bool encode(FILE* f, const uint8_t* rgb, int32_t width, int32_t height, pngerror& err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, onerror, onwarning);
    if (!png) {
        err.text = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (err.text.empty()) err.text = "out of memory";
        return false;
    }
    png_init_io(png, f);
    // Quick to write: frames are many, and the filter does most of the work on rendered pictures.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; y++) png_write_row(png, rgb + size_t(y) * size_t(width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writepng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, std::string& why) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    pngerror err;
    bool ok = encode(f, rgb, width, height, err);
    // A full disk shows at the flush.
    errno = 0;
    bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    int flusherr = errno;
    bool closed = std::fclose(f) == 0;
    if (!ok) {
        why = path + ": " + err.text;
    } else if (!flushed || !closed) {
        why = path + ": " + std::strerror(flusherr ? flusherr : EIO);
        ok = false;
    }
    return ok;
}
