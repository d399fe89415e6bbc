#pragma once
// How the exporter ends on SIGINT, SIGTERM and SIGHUP: a thread of its own takes the signal, stops the
// processes it started (ffmpeg, workers), removes its temporaries and exits with 128 + the signal's
// number, as shells and supervisors expect. The signals are blocked everywhere else, so no other thread
// is interrupted half-way through a file.
#include <sys/types.h>

// Blocks the signals and starts the thread; first thing in main, before any other thread exists.
void startstopper();
// For a child between fork and exec: the signals as a fresh program has them.
void unblockstops();
// A child to stop when a signal comes: a worker is asked (SIGTERM, it cleans up after itself), ffmpeg's
// process group is killed.
enum class childkind { worker, ffmpeg };
void watchchild(pid_t pid, childkind kind);
void forgetchild(pid_t pid);
// Stops and reaps every watched child now (a failed export ends the others).
void stopchildren();
// Once a signal has been taken: a failure met then comes of the clean-up (its temporaries going), is
// not told, and waits for the stopper to end the process with the signal's status. Otherwise returns.
void waitifstopping();
