#pragma once
// The follow mode's lines (mirewort --follow, docs/follow.md): one command a line on standard input,
// one answer a line on standard output.
#include <cstdint>
#include <string>

#include "app/timearg.h"

enum followkind { follow_bad, follow_seek, follow_play, follow_pause, follow_where, follow_quit };

struct followcmd {
    followkind kind = follow_bad;
    timearg at;         // seek
    std::string given;  // seek: the time as the line gave it
    std::string error;  // bad: the answer, "error: ..."
};

// One line, its line end already gone (a carriage return before it is taken off here).
followcmd parsefollow(const std::string& line);

enum followstate { state_playing, state_paused, state_held };
// "at 10.000 150 paused": the show's time with three decimals, the frame drawn, the state.
std::string followanswer(fraction at, int32_t frame, followstate state);
