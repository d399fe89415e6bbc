#pragma once
// The moment at a time T, one rule for every seek, pause and still of the show, on every backend: the
// music at T, the frame the music clock gives there, the stream position heard there, and the fades as a
// 60 Hz run from 0 has them when it comes to draw T's frame (as mirewort --still T draws it).
#include <cstdint>

#include "app/timearg.h"
#include "platform/streampos.h"
#include "render/render.h"

struct moment {
    fraction at;           // T, within the show (showtimein)
    uint64_t heard = 0;    // the output sample heard at T, at the soundtrack's rate
    int32_t playtime = 0;  // ms
    int32_t frame = 0;
    int32_t position = 0;
    overlays fades;
};

// T within the show: before 0 is 0; past the start of the last frame, the last drawable frame's start.
fraction showtimein(fraction t, int32_t lastframe);
moment momentat(const decodedmusic& music, fraction t, int32_t lastframe);
