#pragma once
// The exporter's virtual clock. Times are exact fractions of a second, so frame counts and the sample
// each output frame is heard at never drift, whatever the rate.
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/streampos.h"

const int32_t trackrate = 44100;  // the rate the presentation plays the track at

struct fraction {
    int64_t num = 0;
    int64_t den = 1;  // > 0
};

int compare(fraction a, fraction b);
double seconds(fraction t);
std::string showtime(fraction t);  // "12.500 s"

// A TIME argument: seconds ("12.5", up to nine decimals) or an animation frame ("f187").
struct timearg {
    bool given = false;
    bool isframe = false;
    fraction secs;
    int32_t frame = 0;
};
bool parsetime(const std::string& text, timearg& out);
// A rate: "60", "29.97" or "60000/1001".
bool parserate(const std::string& text, fraction& out);

// The first time the presentation's clock shows a frame number: the first sample whose play time, in
// whole ms, gives that frame. Frame 0 and below start at 0.
fraction framestart(int32_t frame);
fraction resolve(const timearg& t);

// Output frames from `from` on at `rate`: frame i is heard at from + i / rate.
struct timeline {
    fraction from;
    fraction rate;
};
// The output sample (at trackrate) that frame i is heard at; i < 0 are the frames before the range.
uint64_t heardat(const timeline& tl, int64_t i);
// How many frames fall in [from, to); how many of a live run's frames at the rate come before `from`.
int64_t framesuntil(const timeline& tl, fraction to);
int64_t framesbefore(const timeline& tl);

// The music clock at a chosen output sample, with the track decoded as the stream decodes it.
struct virtualclock : musicclock {
    const decodedtrack* track = nullptr;
    uint64_t heard = 0;
    int32_t playtime() override;
    int32_t position() override;
};
