#include "app/timeline.h"

namespace {

using wide = __int128;

// Floor and ceiling of a / b for b > 0.
wide floordiv(wide a, wide b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
wide ceildiv(wide a, wide b) { return -floordiv(-a, b); }

}  // namespace

uint64_t heardat(const timeline& tl, int64_t i) {
    // (from + i / rate) * musicrate, floored: (from.num * rate.num + i * rate.den * from.den) * musicrate
    // over from.den * rate.num.
    wide num = (wide(tl.from.num) * tl.rate.num + wide(i) * tl.rate.den * tl.from.den) * musicrate;
    wide h = floordiv(num, wide(tl.from.den) * tl.rate.num);
    return h < 0 ? 0 : uint64_t(h);
}

int64_t framesuntil(const timeline& tl, fraction to) {
    // The frames i >= 0 with from + i / rate < to: ceil((to - from) * rate).
    wide span = wide(to.num) * tl.from.den - wide(tl.from.num) * to.den;
    if (span <= 0) return 0;
    return int64_t(ceildiv(span * tl.rate.num, wide(to.den) * tl.from.den * tl.rate.den));
}

int64_t framesbefore(const timeline& tl) {
    // A live run draws at 0, 1 / rate, ...: the k >= 1 with from - k / rate >= 0 number floor(from * rate).
    if (tl.from.num <= 0) return 0;
    return int64_t(floordiv(wide(tl.from.num) * tl.rate.num, wide(tl.from.den) * tl.rate.den));
}

int32_t virtualclock::playtime() { return heardtime(heard, music->rate); }

int32_t virtualclock::position() {
    return heardposition(music->marks, true, music->frames, music->filesize, heard);
}
