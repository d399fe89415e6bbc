/*
 * Replays the fades of the frames a run shows before the chosen moment, then draws that moment
 * over them. The clock of each frame comes from heardat.
 */
#include "app/still.h"

#include <GL/gl.h>

#include "app/frameclock.h"

void stepfades(overlays& fades, const decodedmusic& music, const timeline& tl, int64_t upto) {
    virtualclock clock;
    clock.music = &music;
    for (int64_t i = -framesbefore(tl); i < upto; i++) {
        clock.heard = heardat(tl, i);
        stepoverlays(fades, clock);
    }
}

void drawstill(scene& s, overlays& fades, const decodedmusic& music, const timeline& tl) {
    virtualclock clock;
    clock.music = &music;
    const auto draw = [&](int64_t i) {
        clock.heard = heardat(tl, i);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawscene(s, frameat(clock.playtime()));
        drawoverlays(fades, clock);
    };
    // A run shows frames -before .. -1 first: their fades count, and the last one's GL state.
    const int64_t before = framesbefore(tl);
    // Ends at frame -2, since -1 is drawn below: with 30 frames before, it steps -30 to -2.
    stepfades(fades, music, tl, -1);
    if (before > 0) {
        // The scissor limits the clear too, so frame -1 touches one pixel.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 1, 1);
        draw(-1);
        glDisable(GL_SCISSOR_TEST);
    }
    draw(0);
}
