// What the desktop's preview needs and a page does not offer: its files come from a server, once, and it
// has the canvas's one context. The title is the page's.
#include <emscripten.h>

#include "platform/watch.h"
#include "platform/window.h"

EM_JS(void, pagetitle, (const char* text), { document.title = UTF8ToString(text); });

void settitle(appwindow*, const char* title) { pagetitle(title ? title : ""); }
bool begincontext(appwindow*) { return false; }
void endcontext(appwindow*, bool) {}

filewatch* watchproduction(const std::string&) { return nullptr; }
void takechanges(filewatch*, std::vector<std::string>& names) { names.clear(); }
void waitchange(filewatch*, int32_t) {}
void endwatch(filewatch*) {}
