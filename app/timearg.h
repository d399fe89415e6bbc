#pragma once
// Times on the tools' command lines, in the presentation's own clock. Exact fractions of a second, so
// that a time and the frame it shows never drift apart, whatever the rate.
#include <cstdint>
#include <string>

const int32_t musicrate = 44100;  // the rate the presentation plays the soundtrack at

struct fraction {
    int64_t num = 0;
    int64_t den = 1;  // > 0
};

int compare(fraction a, fraction b);
double seconds(fraction t);
std::string showtime(fraction t);  // "12.500 s"

// A TIME argument: seconds ("12.5", up to nine decimals), [[h:]m:]s[.fff] ("1:05", "1:02:03.5") or an
// animation frame ("f187", "f-5").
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
// The frame the clock shows at a time: its sample at musicrate, that sample's whole ms, their frame.
// Times before 0 give frames before 0.
int32_t frameof(const timearg& t);
