// What the desktop's preview needs and a page does not offer: its files come from a server, once, and it
// has the canvas's one context. The page keeps its own title: its control bar shows the time.
#include "platform/lines.h"
#include "platform/watch.h"
#include "platform/window.h"

void settitle(appwindow*, const char*) {}
bool begincontext(appwindow*) { return false; }
void endcontext(appwindow*, bool) {}

filewatch* watchproduction(const std::string&) { return nullptr; }
void takechanges(filewatch*, std::vector<std::string>& names) { names.clear(); }
void waitchange(filewatch*, int32_t) {}
void endwatch(filewatch*) {}

linesource* readinput() { return nullptr; }
void takelines(linesource*, std::vector<std::string>&, bool& ended) { ended = false; }

// The page's control bar shows where the player is, and the page takes its own full screen.
void drawplace(appwindow*, const playerplace&, int32_t drawn[4]) { drawn[0] = drawn[1] = drawn[2] = drawn[3] = 0; }
void togglefullscreen(appwindow*) {}
