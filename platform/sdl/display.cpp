// The desktop player's on-screen display: its lines set in DejaVu Sans through FreeType (the face the
// sample's cards are set in, a package the build has), drawn as a texture over the picture.
#include <GL/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/window.h"

namespace {

const char* const fontfile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The face, loaded once; the lines last set, kept as coverage, one byte a pixel, top row first.
struct display {
    FT_Library freetype = nullptr;
    FT_Face face = nullptr;
    // Stays set after a failed load, so the font is tried and complained about once, not on each
    // draw.
    bool failed = false;
    int size = 0;
    std::string text;
    int width = 0, height = 0;  // the texture, powers of two
    int textw = 0, texth = 0;   // what the lines cover of it
    std::vector<uint8_t> coverage;
};
display shown;

// The smallest power of two not below n: 300 gives 512, 256 stays 256, and 1 or less gives 1.
int pow2(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// Minutes, seconds and tenths, cut rather than rounded: 83456 ms is 834 tenths, shown as 1:23.4.
// Negative times show as 0:00.0.
std::string clock(int32_t ms) {
    const int32_t tenths = std::max(0, ms) / 100;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
    return buf;
}

// One state word at most: held hides paused, and muted hides the volume, which is left out at 100.
// A note goes on a second line.
std::string linesof(const playerplace& p) {
    std::string l = clock(p.time) + " / " + clock(p.total) + "   frame " + std::to_string(p.frame);
    if (p.held) l += "   end";
    else if (p.paused) l += "   paused";
    if (p.muted) l += "   muted";
    else if (p.volume != 100) l += "   volume " + std::to_string(p.volume) + "%";
    if (p.note) l += std::string("\n") + p.note;
    return l;
}

bool loadface() {
    if (shown.face) return true;
    if (shown.failed) return false;
    // Set ahead of the attempts so that either early return leaves it set; cleared once the face
    // is there.
    shown.failed = true;
    if (FT_Init_FreeType(&shown.freetype) != 0) return false;
    if (FT_New_Face(shown.freetype, fontfile, 0, &shown.face) != 0) {
        std::fprintf(stderr, "mirewort: the display's font %s cannot be loaded (package fonts-dejavu-core)\n", fontfile);
        return false;
    }
    shown.failed = false;
    return true;
}

// Sets the lines at a pixel size into coverage.
void setlines(const std::string& text, int size) {
    // The text and size are the key to the kept coverage: while both stay the same, nothing is
    // rasterized again.
    if (text == shown.text && size == shown.size) return;
    shown.text = text;
    shown.size = size;
    FT_Set_Pixel_Sizes(shown.face, 0, FT_UInt(size));
    // FreeType gives these metrics in 64ths of a pixel, hence the shifts by 6.
    const int ascent = int(shown.face->size->metrics.ascender >> 6);
    const int step = int(shown.face->size->metrics.height >> 6);
    std::vector<std::string> lines{""};
    for (char c : text) c == '\n' ? lines.push_back("") : lines.back().push_back(c);
    int widest = 0;
    for (const std::string& l : lines) {
        int w = 0;
        // A measuring pass, since the texture's size must be known before any glyph is drawn. Each
        // byte is one character code, unsigned so that none goes negative.
        for (unsigned char c : l)
            if (FT_Load_Char(shown.face, c, FT_LOAD_DEFAULT) == 0) w += int(shown.face->glyph->advance.x >> 6);
        widest = std::max(widest, w);
    }
    // One spare column on each side; the pen below starts at 1 to match.
    shown.textw = widest + 2;
    shown.texth = step * int(lines.size());
    shown.width = pow2(shown.textw);
    shown.height = pow2(shown.texth);
    shown.coverage.assign(size_t(shown.width) * size_t(shown.height), 0);
    for (size_t n = 0; n < lines.size(); n++) {
        int pen = 1;
        // With a step of 20 and an ascent of 16, the first baseline is at row 16 and the second at
        // 36.
        const int baseline = int(n) * step + ascent;
        for (unsigned char c : lines[n]) {
            if (FT_Load_Char(shown.face, c, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = shown.face->glyph;
            for (unsigned y = 0; y < g->bitmap.rows; y++)
                for (unsigned x = 0; x < g->bitmap.width; x++) {
                    // bitmap_top counts up from the baseline while rows count down, so it is
                    // subtracted. A glyph may reach left of the pen or past the texture; those
                    // pixels are dropped.
                    const int px = pen + g->bitmap_left + int(x), py = baseline - g->bitmap_top + int(y);
                    if (px < 0 || py < 0 || px >= shown.width || py >= shown.height) continue;
                    uint8_t& to = shown.coverage[size_t(py) * size_t(shown.width) + size_t(px)];
                    // Where neighbouring glyphs overlap, the stronger coverage stays instead of
                    // being overwritten.
                    to = std::max(to, g->bitmap.buffer[y * unsigned(g->bitmap.pitch) + x]);
                }
            pen += int(g->advance.x >> 6);
        }
    }
}

// Texture row 0 lands at y0, the upper edge under drawplace's y-down projection, matching
// coverage's top row first.
void quad(float x0, float y0, float x1, float y1, float u1, float v1) {
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(x0, y0);
    glTexCoord2f(u1, 0), glVertex2f(x1, y0);
    glTexCoord2f(u1, v1), glVertex2f(x1, y1);
    glTexCoord2f(0, v1), glVertex2f(x0, y1);
    glEnd();
}

}  // namespace

// Leaves in drawn the backing's x, top, width and height in pixels from the top left, or zeros
// when nothing is drawn.
void drawplace(appwindow* w, const playerplace& place, int32_t drawn[4]) {
    drawn[0] = drawn[1] = drawn[2] = drawn[3] = 0;
    int32_t dw = 0, dh = 0;
    drawablesize(w, dw, dh);
    if (dw <= 0 || dh <= 0 || place.box[2] <= 0 || place.box[3] <= 0 || !loadface()) return;
    // A line a twenty-second of the picture's height: read from across a room at any window size.
    setlines(linesof(place), std::max(12, place.box[3] / 22));
    const int pad = shown.size / 3, margin = shown.size / 2;
    // The box is measured from the bottom of the drawable, so top is found by flipping: with dh
    // 1080, box[1] 0, margin 24, pad 16 and text 57 high, it is 967.
    const int x = place.box[0] + margin, top = dh - (place.box[1] + margin) - shown.texth - 2 * pad;
    drawn[0] = x;
    drawn[1] = top;
    drawn[2] = std::min(shown.textw + 2 * pad, dw - x);
    drawn[3] = shown.texth + 2 * pad;

    // The picture's GL state must come back unchanged. The attribute stacks don't hold the
    // matrices themselves, so those are pushed separately.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, dw, dh, 0, -1, 1);  // window pixels, y down
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, dw, dh);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0, 0, 0, 0.6f);
    quad(float(drawn[0]), float(drawn[1]), float(drawn[0] + drawn[2]), float(drawn[1] + drawn[3]), 0, 0);

    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Coverage rows follow each other without padding, whatever the width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // An alpha-only texture modulated by white: the colour comes from glColor4f, the opacity from
    // the coverage.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, shown.width, shown.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, shown.coverage.data());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    const float tx = float(x + pad), ty = float(top + pad);
    // Drawn at the whole texture's size, one texel to a pixel, so the text stays sharp; the unused
    // part has zero alpha and doesn't show.
    quad(tx, ty, tx + float(shown.width), ty + float(shown.height), 1, 1);
    glDeleteTextures(1, &tex);

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    // Undone in the reverse order of the pushes; glPopAttrib comes last and also restores the
    // caller's matrix mode.
    glMatrixMode(GL_MODELVIEW);
    glPopClientAttrib();
    glPopAttrib();
}
