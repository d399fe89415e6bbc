#pragma once
// How mirewort-gltf ends on SIGINT, SIGTERM and SIGHUP: a thread of its own takes the signal, removes
// the temporaries of the files being written and exits with 128 + the signal's number. The signals are
// blocked everywhere else, so no thread is interrupted half-way through committing a file.
void startstopper();  // first thing in main, before any other thread exists
