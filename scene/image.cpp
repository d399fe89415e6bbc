#include "scene/image.h"

#include <GL/gl.h>

#include <new>

#include "io/reader.h"
#include "platform/hostpath.h"

namespace {

const size_t headerbytes = 18;

}  // namespace

int32_t ispow2(int32_t n) {
    for (int32_t p = 2; p <= 512; p *= 2)
        if (n == p) return 1;
    return 0;
}

int32_t loadimage(const loadctx& c, const char* path, uint32_t texname) {
    // Read-only: the loader never writes, so a read-only data set must load too.
    std::string host = hostpath(c.root, path);
    reader r;
    // Nothing is printed for any result: the caller goes on without the image.
    if (!openprefix(r, inroot(c.root, host), host)) return image_notopened;
    const int32_t code = readimage(r, texname, glimageupload);
    // A file's result is told by nobody; a damaged member of an archive by its one line.
    if (code != image_loaded && !readtoend(r)) {
        reportline(c, report_failure, r.refusal);
        return image_notopened;
    }
    return code;
}

int32_t readimage(reader& r, uint32_t texname, imageuploadfn upload) {
    // The header first, then the pixels it claims and not a byte more.
    if (!fillreader(r, headerbytes)) return image_notopened;
    // A header cut short reads as zeros past the end and fails the checks below like a bad field.
    readu8(r, "the identification length");
    uint8_t colormaptype = readu8(r, "the colour-map type");
    uint8_t imagetype = readu8(r, "the image type");
    r.pos = r.size < 12 ? r.size : 12;
    int32_t width = readu16(r, "the width");
    int32_t height = readu16(r, "the height");
    uint8_t depth = readu8(r, "the depth");
    readu8(r, "the descriptor");

    if (colormaptype != 0 || imagetype != 2) return image_notrgb;
    if (!ispow2(width) || !ispow2(height)) return image_badside;
    if (depth != 32 && depth != 24) return image_baddepth;

    // The identification field is not skipped: pixels start at byte 18 whatever it holds.
    size_t bpp = depth / 8;
    size_t size = size_t(width) * size_t(height) * bpp;
    if (!fillreader(r, headerbytes + size)) return image_nopixels;
    const uint8_t* src = take(r, size, "the pixel data");
    if (!src) return image_nopixels;
    // A member's checksum is checked before its pixels are taken.
    if (!readtoend(r)) return image_notopened;
    uint8_t* pixels = new (std::nothrow) uint8_t[size];
    if (!pixels) return image_nopixels;
    // Copied and turned from B G R (A) to R G B (A) in one pass.
    if (bpp == 4) {
        for (size_t i = 0; i < size; i += 4) {
            pixels[i] = src[i + 2];
            pixels[i + 1] = src[i + 1];
            pixels[i + 2] = src[i];
            pixels[i + 3] = src[i + 3];
        }
    } else {
        for (size_t i = 0; i < size; i += 3) {
            pixels[i] = src[i + 2];
            pixels[i + 1] = src[i + 1];
            pixels[i + 2] = src[i];
        }
    }
    if (upload) upload(texname, width, height, depth, pixels);
    delete[] pixels;
    return image_loaded;
}

void glimageupload(uint32_t texname, int32_t width, int32_t height, int32_t depth, const uint8_t* pixels) {
    GLenum format = depth == 32 ? GL_RGBA : GL_RGB;
    glBindTexture(GL_TEXTURE_2D, texname);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
}
