#pragma once
// An export drawn by worker processes, each a run of this program with its own offscreen context (the
// driver's globals stay apart), each drawing its part of the range (tools/render/part.h). For PNG frames
// the workers write the files and tell each one made; for a video they send their frames, raw, and the
// parent hands them to the one encoder in order.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/part.h"
#include "tools/render/progress.h"
#include "tools/render/video.h"

struct workplan {
    std::vector<std::string> args;  // the exporter's own command line, argv[0] first
    parting parts;
    size_t framebytes = 0;
    int32_t rasterthreads = 0;  // LP_NUM_THREADS for each worker; < 0 leaves the environment's
    int32_t pngthreads = 1;
    std::string frames;         // where the PNG frames go: the run's private folder
};

// How long a worker may send nothing before it counts as hung: 30 s, or MIREWORT_WORKER_TIMEOUT seconds.
std::chrono::milliseconds workertimeout();

// The cores this process may run on (its affinity mask).
int32_t allowedcores();

// Runs the workers to the end; for a video, each worker's frames go to the encoder of their segment, so
// the parts must be whole segments. False with why (naming the frames that failed) when one failed or sent
// nothing for the timeout; the others are stopped then. For a video, v is fed; its closing is the caller's.
bool runworkers(const workplan& w, videoout* v, progress& pr, std::string& why);
