#pragma once
// PNG files of drawn frames. Nothing that varies between runs goes in (no time chunk), so the same
// pixels give the same bytes.
#include <cstdint>
#include <string>

#include "io/outfile.h"

// The zlib level frames are written at unless the user asks for one (--png-level): -1 is the quickest
// coding that stays about as small as level 1.
const int defaultpnglevel = -1;

// Writes width x height RGB pixels, rows top first, under a temporary name renamed when whole; false with
// the reason, and nothing left behind.
bool writepng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, int level,
              std::string& why);
// The same into an output already opened (openout), committed when whole.
bool writepng(outfile& f, const uint8_t* rgb, int32_t width, int32_t height, int level, std::string& why);
