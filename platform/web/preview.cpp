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
