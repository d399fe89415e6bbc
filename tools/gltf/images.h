#pragma once
// Pictures between glTF and the show: decoded RGBA, Targa files for gfx/, PNG for an export.
#include <cstdint>
#include <string>
#include <vector>

// The most pixels an image may have to be decoded: 256 MiB as RGBA.
const uint64_t maxpixels = 8192 * 8192;

struct picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows top first, 4 bytes a pixel
};

// The power of two nearest to n (by ratio), from 2 to most.
int nearestpow2(int n, int most);
// The picture with power-of-two sides (each the nearest to its own, at most most pixels); resampled only
// when a side changes.
picture pow2picture(const picture& in, int most);
bool opaque(const picture& p);
// A Targa file of the picture, 24-bit when it is opaque, else 32-bit: rows top first in the file, which
// is the order the loaders hand them to GL, where texture coordinate t = 0 is the first row, as glTF's
// v = 0 is the image's top.
std::vector<uint8_t> picturetga(const picture& p);
// A Targa file of gfx/ read as the fixed-image loader reads it; false with the loader's code.
bool tgapicture(const std::vector<uint8_t>& tga, picture& out, int32_t& code);
// PNG bytes (RGB when opaque, else RGBA); empty when libpng fails.
std::vector<uint8_t> picturepng(const picture& p);
// A PNG or JPEG (or whatever stb_image decodes) as RGBA; false when it does not decode.
bool decodepicture(const std::vector<uint8_t>& bytes, picture& out, std::string* why = nullptr);
// The sides a PNG's header (IHDR) claims, read before any decoder sees the file, whose own test of a
// size it will not decode reads as no image at all; false for bytes that are no PNG.
bool pngsides(const unsigned char* bytes, size_t size, uint64_t& width, uint64_t& height);
