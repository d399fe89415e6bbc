#include <GL/gl.h>

#include "render/render.h"

namespace {

// Fades are worked in double and stored back as float, so overlay 1 comes to rest at about 0.1400007.
void fade(float& alpha) { alpha = float(double(alpha) - 0.01); }

void fadefloored(float& alpha) {
    if (double(alpha) > 0.15) fade(alpha);
}

// The cards in drawing order; draw is null for stepoverlays.
void runoverlays(overlays& o, musicclock& clock, void (*draw)(uint32_t, float)) {
    for (int i = 0; i < 5; i++) {
        const card& c = cards[i];
        const int64_t at = clock.position();
        if (at < c.from || at >= c.until) continue;
        if (draw) draw(c.texname, o.alpha[i]);
        if (c.fade == fade_floored) fadefloored(o.alpha[i]);
        if (c.fade == fade_down) fade(o.alpha[i]);
    }
}

}  // namespace

void drawoverlay(uint32_t texname, float alpha) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, picturewidth, 0, pictureheight, -1, 1);

    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texname);
    glDisable(GL_DEPTH_TEST);

    // GL clamps the colour to (1, 1, 1, alpha) before the modulating texture environment.
    glColor4f(1.0f, 1.2f, 1.7f, alpha);

    // Clockwise on screen, so the shell's front faces and back-face culling keep it.
    glBegin(GL_POLYGON);
    glNormal3d(0, 0, 1);
    glTexCoord2f(1, 1);
    glVertex3f(picturewidth, pictureheight, 0);
    glTexCoord2f(1, 0);
    glVertex3f(picturewidth, 0, 0);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, pictureheight, 0);
    glEnd();

    glDisable(GL_BLEND);
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
}

void drawoverlays(overlays& o, musicclock& clock) { runoverlays(o, clock, drawoverlay); }

void stepoverlays(overlays& o, musicclock& clock) { runoverlays(o, clock, nullptr); }
