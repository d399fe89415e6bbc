#pragma once
// What the presentation's loop and the player's have in common, written once: the trace, the music's
// start, the drawing pass of the playing show, the quit and the shutdown. Each loop is a pass function
// and an end function for runloop (platform/window.h); these are the steps they are made of.
#include <cstdint>

#include "platform/sound.h"
#include "platform/window.h"
#include "render/render.h"
#include "scene/scene.h"

// MIREWORT_TRACE set: each start-up step, drawing pass and shutdown step as a line on standard error.
void settracing(bool on);
void trace(const char* format, ...);

// Plays the opened stream from its start; false, after the error box, when it cannot play.
bool playmusic(soundstream* stream);

// A drawing pass of the playing show: the frame drawn (a frame before the first is the cleared picture
// alone), the music's time read after it, and that time's frame, the next to draw.
struct framepass {
    int32_t shown = 0;
    bool drawn = false;
    int32_t time = 0;
    int32_t next = 0;
};

// Clears and draws the frame with its fades, then reads the music's time. The picture is not on screen
// until present, so that a display can go over it.
framepass drawframe(scene& sc, int32_t frame, overlays& fades, streamclock& clock);
// Swaps the pass's picture onto the screen; its trace line.
void present(appwindow* w, const framepass& f);

// True for the quit message, whose code becomes the run's status.
bool quitmessage(const message& m, int32_t& status);

// Lets go of what start-up made, in the shutdown's order, skipping what is null; the process would take
// them anyway. Returns status, for the loop's end.
int32_t closeshow(int32_t status, soundstream* stream, appwindow* w);
