#pragma once
// The exporter's virtual clock. Times are exact fractions of a second (app/timearg.h), so frame counts
// and the sample each output frame is heard at never drift, whatever the rate.
#include <cstdint>
#include <string>

#include "app/timearg.h"
#include "platform/clock.h"
#include "platform/streampos.h"

// Output frames from `from` on at `rate`: frame i is heard at from + i / rate.
struct timeline {
    fraction from;
    fraction rate;
};
// The output sample (at musicrate) that frame i is heard at; i < 0 are the frames before the range.
uint64_t heardat(const timeline& tl, int64_t i);
// How many frames fall in [from, to); how many of a live run's frames at the rate come before `from`.
int64_t framesuntil(const timeline& tl, fraction to);
int64_t framesbefore(const timeline& tl);

// The music clock at a chosen output sample, with the soundtrack decoded as the stream decodes it.
struct virtualclock : musicclock {
    const decodedmusic* music = nullptr;
    uint64_t heard = 0;
    int32_t playtime() override;
    int32_t position() override;
};
