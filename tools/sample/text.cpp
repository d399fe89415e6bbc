/*
 * Draws one line of text into a float mask through FreeType, opening the library and the font
 * afresh on each call. A first pass adds up the advances to find where the line starts; a second
 * renders each glyph and adds its coverage to what the mask already holds. Both read the text byte
 * by byte, so a multi-byte UTF-8 character counts as several.
 */
#include "tools/sample/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace {

// Cleans up on every return; the face goes first, because FT_Done_FreeType also destroys faces
// still open.
struct library {
    FT_Library freetype = nullptr;
    FT_Face face = nullptr;
    ~library() {
        if (face) FT_Done_Face(face);
        if (freetype) FT_Done_FreeType(freetype);
    }
};

}  // namespace

bool drawtext(std::vector<float>& mask, int w, int h, const std::string& fontfile, const std::string& text,
              double size, double xscale, double cx, double baseline, double tracking, std::string& error) {
    library ft;
    const std::string path = fontdir + fontfile;
    if (FT_Init_FreeType(&ft.freetype) != 0) {
        error = "FreeType cannot start";
        return false;
    }
    if (FT_New_Face(ft.freetype, path.c_str(), 0, &ft.face) != 0) {
        error = "cannot load the font " + path + " (package fonts-dejavu-core)";
        return false;
    }
    // The squeeze is a transform of the outlines, so the glyphs are hinted and rasterised as squeezed.
    FT_Set_Pixel_Sizes(ft.face, 0, FT_UInt(std::lround(size)));
    // 16.16 fixed point: an xscale of 0.75 becomes 49152, while 0x10000 keeps the height.
    FT_Matrix squeeze = {FT_Fixed(std::lround(xscale * 65536)), 0, 0, 0x10000};
    FT_Set_Transform(ft.face, &squeeze, nullptr);

    // First the width, for centring; advances already carry the squeeze.
    double width = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (FT_Load_Char(ft.face, FT_ULong(static_cast<unsigned char>(text[i])), FT_LOAD_DEFAULT) != 0) continue;
        // Advances are in 1/64 pixel, so 640 adds 10; tracking after the last letter would shift
        // the line off centre.
        width += ft.face->glyph->advance.x / 64.0 + (i + 1 < text.size() ? tracking : 0);
    }
    double pen = cx - width / 2;
    for (char ch : text) {
        if (FT_Load_Char(ft.face, FT_ULong(static_cast<unsigned char>(ch)), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = ft.face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        // The pen keeps its fraction and only this copy is rounded, so errors do not add up along
        // the line.
        const int x0 = int(std::lround(pen)) + g->bitmap_left;
        const int y0 = int(std::lround(baseline)) - g->bitmap_top;
        for (unsigned r = 0; r < bm.rows; r++)
            for (unsigned c = 0; c < bm.width; c++) {
                const int x = x0 + int(c), y = y0 + int(r);
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                float& m = mask[size_t(y) * size_t(w) + size_t(x)];
                m = std::min(1.0f, m + bm.buffer[r * unsigned(std::abs(bm.pitch)) + c] / 255.0f);
            }
        pen += g->advance.x / 64.0 + tracking;
    }
    return true;
}
