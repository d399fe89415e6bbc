#pragma once
// PNG files of drawn frames. Nothing that varies between runs goes in (no time chunk), so the same
// pixels give the same bytes.
#include <cstdint>
#include <string>

// Writes width x height RGB pixels, rows top first; false with the reason.
bool writepng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, std::string& why);
