#pragma once
// Standard input's lines as they come, for a player another program drives (mirewort --follow): read on
// a thread of their own so the loop never waits on them, each arrival waking a loop that waits for a
// message.
#include <string>
#include <vector>

struct linesource;

// Starts reading standard input; null where there is none to read (a page).
linesource* readinput();
// Moves the lines that came, in order and without their line ends, to the end of out; ended is true
// once the input has closed and every line before the close was taken.
void takelines(linesource* s, std::vector<std::string>& out, bool& ended);
