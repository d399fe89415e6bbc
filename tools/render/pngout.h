#pragma once
// PNG files of drawn frames: the container written here, the pixels compressed by libdeflate. Nothing
// that varies between runs goes in (no time chunk), so the same pixels give the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "io/outfile.h"

// The compression level frames are written at unless the user asks for one (--png-level, 0 to 9, as
// zlib's): -1 is libdeflate's level 1, measured on the sample's frames as quicker than zlib's quickest
// and a fifth smaller than zlib's level 1 after the Up filter.
const int defaultpnglevel = -1;

// Writes width x height RGB pixels, rows top first, under a temporary name renamed when whole; false with
// the reason, and nothing left behind.
bool writepng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, int level,
              std::string& why);
// The same into an output already opened (openout), committed when whole.
bool writepng(outfile& f, const uint8_t* rgb, int32_t width, int32_t height, int level, std::string& why);
