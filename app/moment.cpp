/*
 * Clamps the time first and derives sample, frame, position and fades from that one result, so
 * they agree.
 */
#include "app/moment.h"

#include "app/frameclock.h"
#include "app/still.h"
#include "app/timeline.h"

fraction showtimein(fraction t, int32_t lastframe) {
    if (compare(t, framestart(lastframe)) > 0) t = framestart(lastframe - 1);
    if (compare(t, fraction{0, 1}) < 0) t = fraction{0, 1};
    return t;
}

moment momentat(const decodedtrack& track, fraction t, int32_t lastframe) {
    moment m;
    m.at = showtimein(t, lastframe);
    const timeline tl{m.at, fraction{60, 1}};
    m.heard = heardat(tl, 0);
    m.playtime = heardtime(m.heard, track.rate);
    m.frame = frameat(m.playtime);
    m.position = heardposition(track.marks, true, track.frames, track.filesize, m.heard);
    // Stops before T's own frame: T = 1 s steps 60 frames, at 0/60 to 59/60 s.
    stepfades(m.fades, track, tl, 0);
    return m;
}
