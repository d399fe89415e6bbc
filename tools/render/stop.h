#pragma once
// The exporter's children and its end on a signal (io/stop.h): a stop ends every child it started first,
// so that none writes after its temporaries are gone.
#include <sys/types.h>

#include "io/stop.h"

// Forks a child to stop when a signal comes: a worker is asked (SIGTERM, it cleans up after itself),
// ffmpeg is put in a process group of its own, and the group is killed. Once a stop has begun no child
// is started: -1 then (ECANCELED), as when fork fails.
enum class childkind { worker, ffmpeg };
pid_t forkwatched(childkind kind);
void forgetchild(pid_t pid);
// Stops and reaps every watched child now (a failed export ends the others; a stop, everything).
void stopchildren();
