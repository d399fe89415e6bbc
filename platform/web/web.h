#pragma once
// What the web backend's parts tell each other; the core never sees it.

// Sends the faces gathered since the last change of GL state (gl.cpp): before a frame is presented.
void flushgl();
// True while the music waits for the browser to allow sound (a click on the page).
bool soundwaiting();

// With ?trace on the page, each presented frame goes into Module.trace: the play time and stream
// position the frame was drawn at, and the textures drawn with blending in it (the overlays).
extern bool tracing;
void lastclock(int& time, int& position);           // sound.cpp: the last readings of the show's clock
void blendeddraws(unsigned* names, int& count, int max);  // gl.cpp: this frame's, cleared by the call
