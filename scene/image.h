#pragma once
// The fixed-image loader: uncompressed 24/32-bit Targa, power-of-two sides 2 to 512.
#include <cstdint>

#include "io/loadctx.h"

// What loadimage and readimage return; the numbers are the format's own.
enum imageresult : int32_t {
    image_loaded = 1,       // and uploaded
    image_notopened = 13,   // missing, or not a regular file
    image_notrgb = 14,      // not uncompressed true colour
    image_badside = 15,     // a side not a power of two from 2 to 512
    image_baddepth = 16,    // depth not 24 or 32
    image_nopixels = 17,    // pixels not allocated or short
};

// GL is untouched on failure, and nothing is printed for any result. The file is found in the
// context's root.
int32_t loadimage(const loadctx& c, const char* path, uint32_t texname);
int32_t ispow2(int32_t n);

// Uploads a checked image under a texture name: rows in file order, bytes already in R G B (A) order.
using imageuploadfn = void (*)(uint32_t texname, int32_t width, int32_t height, int32_t depth,
                               const uint8_t* pixels);
// The upload sequence of loadimage, on the current GL context.
void glimageupload(uint32_t texname, int32_t width, int32_t height, int32_t depth, const uint8_t* pixels);
// The same from an opened reader (openprefix: read as far as the header says) or one over bytes in memory;
// a null upload checks and converts only (fuzzing, mirewort-info).
struct reader;
int32_t readimage(reader& r, uint32_t texname, imageuploadfn upload);
