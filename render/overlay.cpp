#include <GL/gl.h>

#include "render/render.h"

namespace {

// Fades are worked in double and stored back as float, so overlay 1 comes to rest at about 0.1400007.
void fade(float& alpha) { alpha = float(double(alpha) - 0.01); }

void fadefloored(float& alpha) {
    if (double(alpha) > 0.15) fade(alpha);
}

// The five entries in drawing order; draw is null for stepoverlays.
void runoverlays(overlays& o, musicclock& clock, void (*draw)(uint32_t, float)) {
    if (clock.position() < 342000) {
        if (draw) draw(19, o.alpha[0]);
        fadefloored(o.alpha[0]);
    }
    if (clock.position() >= 342500) {
        if (draw) draw(190, o.alpha[1]);
        fade(o.alpha[1]);
    }
    if (clock.position() >= 377000) {
        if (draw) draw(191, o.alpha[2]);
        fade(o.alpha[2]);
    }
    if (clock.position() >= 412000) {
        if (draw) draw(192, o.alpha[3]);
        fade(o.alpha[3]);
    }
    if (clock.position() >= 447000) {
        if (draw) draw(193, o.alpha[4]);
    }
}

}  // namespace

void drawoverlay(uint32_t texname, float alpha) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 640, 0, 480, -1, 1);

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
    glVertex3f(640, 480, 0);
    glTexCoord2f(1, 0);
    glVertex3f(640, 0, 0);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, 480, 0);
    glEnd();

    glDisable(GL_BLEND);
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
}

void drawoverlays(overlays& o, musicclock& clock) { runoverlays(o, clock, drawoverlay); }

void stepoverlays(overlays& o, musicclock& clock) { runoverlays(o, clock, nullptr); }
