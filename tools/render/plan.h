#pragma once
// What an export is before it starts: its options checked, its range on the show's timeline, and its
// frames shared out among the jobs.
#include <cstdint>

#include "app/timeline.h"
#include "tools/render/args.h"
#include "tools/render/offscreen.h"
#include "tools/render/part.h"

struct exportplan {
    timeline tl;
    int64_t count = 0;     // frames in the range
    parting parts;         // one part drawn here, or one a worker
    size_t framebytes = 0;
    int32_t cores = 1;     // the cores this process may run on
    bool userthreads = false;  // LP_NUM_THREADS was given: the workers keep it
};

// What can be told before anything is opened: 0, or the exit status after its line.
int validate(const options& o);
// The range the options name, inside the show: 0, or the exit status after its line.
int resolverange(const options& o, const exporter& ex, timeline& tl, int64_t& count);
// The jobs for count frames: no more than the cores unless asked, and by default none that starts
// (about half a second of loading and driver set-up) for fewer than 48 frames.
exportplan planjobs(const options& o, const timeline& tl, int64_t count, int32_t cores, bool userthreads);
