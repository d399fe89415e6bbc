#pragma once
// The frames of an export in chunks: chunk k holds the frames [k * chunk, (k + 1) * chunk) of the range,
// and a part draws the chunks whose k modulo parts is its number. Each chunk's frames come out exactly as
// in one run over the whole range: the fades are stepped through every frame a live run would have shown
// before it, and the frame just before is drawn and thrown away, so the first inherits its GL state.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/render/offscreen.h"
#include "app/timeline.h"

struct parting {
    int64_t count = 0;  // frames in the range
    int64_t chunk = 1;
    int32_t part = 0, parts = 1;
};

// The chunks of one part, in order: [first, end) each.
struct span {
    int64_t first, end;
};
std::vector<span> chunksof(const parting& p, int32_t part);
// The part that draws frame i.
int32_t partof(const parting& p, int64_t i);

// Called with each frame in order; rgb may be taken. False with why stops the drawing.
using framesink = std::function<bool(int64_t i, std::vector<uint8_t>& rgb, std::string& why)>;

// Draws p.part's frames; false with why when the sink or the read-back failed.
bool drawpart(exporter& ex, const timeline& tl, const parting& p, const framesink& sink, std::string& why);
