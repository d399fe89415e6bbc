/*
 * Sets the fixed projection and culling state, and fits a 4:3 viewport into the window's drawable.
 */
#include "app/view.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "platform/window.h"
#include "scene/showfacts.h"

void setview() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 1.3333333333333333, 2.0, 5500.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
}

viewbox fitview(int32_t width, int32_t height) {
    viewbox b{0, 0, width, height};
    // Cross-multiplied in 64 bits to avoid overflow and rounding: 1920 x 1080 compares 5760 with
    // 4320, so the width becomes 1440 and x 240.
    if (int64_t(width) * 3 > int64_t(height) * 4)
        b.w = int32_t(int64_t(height) * 4 / 3);
    else
        b.h = int32_t(int64_t(width) * 3 / 4);
    b.x = (width - b.w) / 2;
    b.y = (height - b.h) / 2;
    return b;
}

bool setpicture(appwindow* w, viewbox& b, int32_t& dw, int32_t& dh) {
    setview();
    dw = dh = 0;
    drawablesize(w, dw, dh);
    // On false, b and the viewport stay untouched, but dw and dh are set.
    if (dw <= 0 || dh <= 0 || (dw == picturewidth && dh == pictureheight)) return false;
    b = fitview(dw, dh);
    glViewport(b.x, b.y, b.w, b.h);
    return true;
}
