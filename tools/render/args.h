#pragma once
// mirewort-render's command line.
#include <cstdint>
#include <string>

#include "app/timeline.h"
#include "scene/showfacts.h"

enum class outkind { none, still, frames, video };

struct options {
    outkind kind = outkind::none;
    std::string out;      // OUT.png, DIR or OUT.mp4, relative to the working directory
    std::string dir;      // the production's folder (the DIR after the options); empty: the working directory
    timearg still;        // --still TIME
    std::string stilltext, fromtext, totext;  // the times as given
    timearg from, to;
    fraction rate{60, 1};
    int32_t width = picturewidth, height = pictureheight;
    int32_t supersample = 1;  // drawn at N times the size, then reduced by a box filter
    bool crfgiven = false, presetgiven = false;
    int32_t crf = 18;
    std::string preset = "faster";  // chosen by measurement: see the usage
    int32_t jobs = 0;  // 0: the cores this process may run on
    int32_t pnglevel = -1;  // -1: the default
    bool overwrite = false;
    // A worker process started by the exporter itself (--worker PART:PARTS:CHUNK:PNGTHREADS): it draws
    // the chunks of `chunk` frames whose number modulo `parts` is `part`, and sends them (or, for PNG
    // frames, a byte a file made) on descriptor 3.
    bool worker = false;
    int32_t part = 0, parts = 1, pngthreads = 1;
    int64_t chunk = 0;
    std::string into;  // a worker's folder for PNG frames (--into DIR), the run's private one
};

extern const std::string usage;
// False after printing why on standard error; help is set for --help or --version (o.out says which).
bool parseargs(int argc, char** argv, options& o, bool& help);
// Complains on standard error about a bad use; returns the usage status, 64.
int badusage(const std::string& why);
// A time or range the show does not have: a bad use told without the whole usage; returns 64.
int outofbounds(const std::string& why);
// A failed export's one line on standard error; returns 1.
int failure(const std::string& why);
