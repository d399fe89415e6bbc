#pragma once
// The projection and fixed drawing state the presentation sets once, after set-up: 60 degrees, 4:3,
// near 2, far 5500; the modelview stays the identity; depth test; clockwise front faces, backs culled.
// The exporter and the GL tests draw under the same state.
void setview();
