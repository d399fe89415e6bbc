#pragma once
// mirewort-render's command line.
#include <cstdint>
#include <string>

#include "tools/render/timeline.h"

enum class outkind { none, still, frames, video };

struct options {
    outkind kind = outkind::none;
    std::string out;      // OUT.png, DIR or OUT.mp4
    timearg still;        // --still TIME
    timearg from, to;
    fraction rate{60, 1};
    int32_t width = 640, height = 480;
    bool crfgiven = false, presetgiven = false;
    int32_t crf = 18;
    std::string preset = "medium";
};

extern const char usage[];
// False after printing why on standard error (with the usage when asked for it); help is set for --help.
bool parseargs(int argc, char** argv, options& o, bool& help);
// Complains on standard error about a bad use; returns the usage status, 64.
int badusage(const std::string& why);
