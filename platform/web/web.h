#pragma once
// What the web backend's parts tell each other; the core never sees it.

// Sends the faces gathered since the last change of GL state (gl.cpp): before a frame is presented.
void flushgl();
// True while the music waits for the browser to allow sound (a click on the page).
bool soundwaiting();
