#pragma once
// How the tools end on SIGINT, SIGTERM and SIGHUP: a thread of its own takes the signal, stops what the
// program started, removes its temporaries and the empty folders it made (io/outfile.h), says so in one
// line and exits with 128 + the signal's number, as shells and supervisors expect. The signals are
// blocked everywhere else, so no other thread is interrupted half-way through a file.
#include <chrono>

// Blocks the signals and starts the thread; first thing in main, before any other thread exists.
// program names the line ("mirewort-make: stopped by SIGINT; nothing was written"); null says nothing
// (a worker, whose parent speaks). first, when given, runs before the clean-up (children to stop).
void startstopper(const char* program, void (*first)() = nullptr);
// For a child between fork and exec: the signals as a fresh program has them.
void unblockstops();
// A signal has been taken, or waits to be.
bool stopping();
// Once stopping: a failure met then comes of the clean-up (its temporaries going, its children ended),
// is not told, and waits for the stopper to end the process with the signal's status. Otherwise returns,
// after waiting up to grace for a signal to come (a child that ended on one: a terminal's Ctrl-C
// reaches the whole process group, this process too).
void waitifstopping(std::chrono::milliseconds grace = std::chrono::milliseconds(0));
