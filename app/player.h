#pragma once
// The presentation under the viewer's hand (mirewort --controls, --watch, --follow): pause, seek, replay,
// a production loaded again when its files change, and another program's commands on standard input. Every moment it seeks to or holds is the one rule of
// app/moment.h; while it plays, each pass is the presentation's own.
#include <cstdint>
#include <string>

#include "anim/anim.h"
#include "app/timearg.h"
#include "io/loadctx.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "scene/texpool.h"

// What start-up made, handed over: the stream opened (not yet played), the window with its context, and
// the production loaded into the run's three objects.
struct playerstart {
    const loadctx* production = nullptr;
    soundstream* stream = nullptr;
    appwindow* window = nullptr;
    scene* sc = nullptr;
    texpool* pool = nullptr;
    anim* an = nullptr;
    bool watch = false;
    bool follow = false;   // driven by standard input's lines too (app/follow.h)
    bool start = false;    // --start: the moment to start at
    fraction startat;
};

// Plays until Escape, a close request or a signal; the run's exit status. Shuts down as the
// presentation does.
int32_t runplayer(const playerstart& start);

// "0:42.3": minutes and seconds to a tenth, truncated.
std::string clocktext(double seconds);
