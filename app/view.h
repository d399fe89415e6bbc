#pragma once
// The projection and fixed drawing state the presentation sets once, after set-up: 60 degrees, 4:3,
// near 2, far 5500; the modelview stays the identity; depth test; clockwise front faces, backs culled.
// The exporter and the GL tests draw under the same state.
#include <cstdint>

void setview();

// The largest 4:3 rectangle centred in a drawable of the given size: the picture's viewport there, with
// bars left and right or above and below.
struct viewbox {
    int32_t x, y, w, h;
};
viewbox fitview(int32_t width, int32_t height);

struct appwindow;
// setview, then the picture's viewport in the window's drawable: set-up leaves it at 640 x 480, and a
// larger drawable keeps the picture's shape inside it. True when it moved, with the box and the
// drawable's size.
bool setpicture(appwindow* w, viewbox& b, int32_t& dw, int32_t& dh);
