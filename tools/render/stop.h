#pragma once
// The exporter's children and its end on a signal (io/stop.h): a stop ends every child it started first,
// so that none writes after its temporaries are gone.
#include <sys/types.h>

#include "io/stop.h"

// A child to stop when a signal comes: a worker is asked (SIGTERM, it cleans up after itself), ffmpeg's
// process group is killed. A child started once a stop has begun is killed at once.
enum class childkind { worker, ffmpeg };
void watchchild(pid_t pid, childkind kind);
void forgetchild(pid_t pid);
// Stops and reaps every watched child now (a failed export ends the others; a stop, everything).
void stopchildren();
