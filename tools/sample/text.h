#pragma once
// Lines of text for the overlay cards, rasterised with FreeType from the DejaVu fonts.
#include <string>
#include <vector>

// Where the fonts-dejavu-core package puts its fonts.
constexpr const char* fontdir = "/usr/share/fonts/truetype/dejavu/";

// Adds the coverage (0 to 1) of one line of text to a w x h mask whose rows run top to bottom.
// size is the em height in pixels; xscale squeezes the glyphs across, for an image that will be
// stretched wider on screen; cx is the line's centre, baseline its baseline, tracking extra pixels
// between letters. False, with a reason, when the font cannot be loaded.
bool drawtext(std::vector<float>& mask, int w, int h, const std::string& fontfile, const std::string& text,
              double size, double xscale, double cx, double baseline, double tracking, std::string& error);
