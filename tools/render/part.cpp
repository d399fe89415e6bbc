#include "tools/render/part.h"

#include <GL/gl.h>

#include <algorithm>

std::vector<span> chunksof(const parting& p, int32_t part) {
    std::vector<span> out;
    for (int64_t k = part; k * p.chunk < p.count; k += p.parts)
        out.push_back({k * p.chunk, std::min((k + 1) * p.chunk, p.count)});
    return out;
}

int32_t partof(const parting& p, int64_t i) { return int32_t((i / p.chunk) % p.parts); }

bool drawpart(exporter& ex, const timeline& tl, const parting& p, const framesink& sink, std::string& why) {
    // The next frame of a live run whose fades have not been stepped; frames before the range are < 0.
    int64_t next = -framesbefore(tl);
    for (const span& c : chunksof(p, p.part)) {
        for (; next < c.first - 1; next++) stepframe(ex, heardat(tl, next));
        if (next == c.first - 1) {
            // Its pixels are cleared by the next frame: only its GL state counts, so it is rasterised
            // into one pixel. The presentation never scissors, so nothing else is changed.
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, 0, 1, 1);
            drawframe(ex, heardat(tl, next++));
            glDisable(GL_SCISSOR_TEST);
        }
        for (int64_t i = c.first; i < c.end; i++) {
            drawframe(ex, heardat(tl, i));
            readframe(ex);
            if (!sink(i, ex.rgb, why)) return false;
        }
        next = c.end;
    }
    return true;
}
