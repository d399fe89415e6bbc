#include <cmath>

#include "anim/anim.h"

void evalcam(cam& c, int32_t f) {
    int32_t p = selectkey(c.poslist, c.poscount, f, c.posat);
    int32_t t = selectkey(c.targetlist, c.targetcount, f, c.targetat);
    if (p < 0 || t < 0 || !c.poslist || !c.targetlist) {
        // No pose to take: the world as it stands, seen from the origin.
        c.eye = vset(0.0f, 0.0f, 0.0f);
        identity(c.view);
        return;
    }
    c.eye = c.poslist[p].point;
    vec3 d = vsub(c.targetlist[t].point, c.eye);
    float len = vlength(d);
    float pitch = 0.0f;
    float yaw = 0.0f;
    // An eye on its target has no direction: no turn at all. Rounding can put the ratio a hair past 1.
    if (len > 0.0f) {
        float s = d.z / len;
        if (s > 1.0f) s = 1.0f;
        if (s < -1.0f) s = -1.0f;
        pitch = float(-std::asin(double(s)));
        yaw = float(std::atan2(double(d.x), double(d.y)));
    }
    matrix move, turn, tilt;
    translate(move, vsub(vset(0.0f, 0.0f, 0.0f), c.eye));
    rotz(turn, yaw);
    rotx(tilt, pitch);
    c.view = matmul(matmul(move, turn), tilt);
}
