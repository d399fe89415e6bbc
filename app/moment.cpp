/*
 * Clamps a requested time into the show, then derives sample, frame, position and fades from that
 * one value.
 */
#include "app/moment.h"

#include "app/frameclock.h"
#include "app/still.h"
#include "app/timeline.h"

fraction showtimein(fraction t, int32_t lastframe) {
    if (compare(t, framestart(lastframe)) > 0) t = framestart(lastframe - 1);
    // Checked last, so a step back landing before 0 still gives 0.
    if (compare(t, fraction{0, 1}) < 0) t = fraction{0, 1};
    return t;
}

moment momentat(const decodedmusic& music, fraction t, int32_t lastframe) {
    moment m;
    m.at = showtimein(t, lastframe);
    const timeline tl{m.at, fraction{60, 1}};
    m.heard = heardat(tl, 0);
    m.playtime = heardtime(m.heard, music.rate);
    // Taken from the music's milliseconds, as drawframe does, not straight from t.
    m.frame = frameat(m.playtime);
    m.position = heardposition(music.marks, true, music.frames, music.filesize, m.heard);
    stepfades(m.fades, music, tl, 0);
    return m;
}
