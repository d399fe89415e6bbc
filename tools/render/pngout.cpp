#include "tools/render/pngout.h"

#include <png.h>
#include <zlib.h>

#include "io/outfile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

struct pngerror {
    std::string text;
    FILE* f = nullptr;
};

// libpng's own writer says only "Write Error"; this one keeps the system's reason (a full disk).
void onwrite(png_structp png, png_bytep data, size_t size) {
    pngerror* err = static_cast<pngerror*>(png_get_error_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, size, err->f) != size) {
        const int e = errno ? errno : EIO;
        png_error(png, std::strerror(e));
    }
}

void onflush(png_structp png) { std::fflush(static_cast<pngerror*>(png_get_error_ptr(png))->f); }

void onerror(png_structp png, png_const_charp message) {
    static_cast<pngerror*>(png_get_error_ptr(png))->text = message;
    png_longjmp(png, 1);
}

void onwarning(png_structp, png_const_charp) {}

// Everything that libpng may jump out of lives here, with no object that needs a destructor.
bool encode(FILE* f, const uint8_t* rgb, int32_t width, int32_t height, int level, pngerror& err) {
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
    err.f = f;
    png_set_write_fn(png, nullptr, onwrite, onflush);
    // Quick to write: frames are many, and on rendered pictures the filter does most of the work. Measured on
    // the sample's frames, Huffman coding alone after the Sub filter is faster than zlib's level 1 after Up
    // and a fifth smaller; a level asked for uses zlib's matching as well.
    if (level < 0) {
        png_set_compression_level(png, 1);
        png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
    } else {
        png_set_compression_level(png, level);
    }
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; y++) png_write_row(png, rgb + size_t(y) * size_t(width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writepng(outfile& f, const uint8_t* rgb, int32_t width, int32_t height, int level, std::string& why) {
    pngerror err;
    if (!encode(f.stream, rgb, width, height, level, err)) {
        why = f.path + ": " + err.text;
        abandonout(f);
        return false;
    }
    // A full disk shows at a write, the flush or the close: commitout tells which.
    return commitout(f, why);
}

bool writepng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, int level,
              std::string& why) {
    outfile f;
    return openout(f, path, why) && writepng(f, rgb, width, height, level, why);
}
