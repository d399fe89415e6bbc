#pragma once
// The sample production's timeline, shared by the music, the animation and main. Everything is counted
// in animation frames (15 a second of play time) and in bars of the music.
#include <cstdint>

#include "scene/showfacts.h"

namespace story {

constexpr int fps = animrate;
// 112.5 beats a minute puts a beat on every 8th frame, so the picture can hit the music exactly.
constexpr int beatframes = 8;
constexpr int barframes = 4 * beatframes;
// Bar 0 starts 9 frames before the soundtrack does: that lands bar 27, where the outro begins, on 57.0 s,
// just as the title gives way to the credits (stream position 342000 at 48 kbps).
constexpr int barorigin = -9;

constexpr int barframe(double bar) { return int(barorigin + bar * barframes + 0.5); }
constexpr double frametime(double frame) { return frame / fps; }
constexpr double bartime(double bar) { return frametime(barorigin + bar * barframes); }

// The story, in bars: pads and bells over the establishing shot from bar 0, drums and bass from bar 8 as
// the fly arrives, the lead from bar 12 as it circles the plant; then
constexpr double landing = 16;    // the fly lands on the lobe; the music holds its breath
constexpr double snapbar = 20;    // the trap shuts on this downbeat
constexpr double outro = 27;      // pull back, credits; the last chord rings out from bar 36

constexpr int snapframe = barframe(snapbar);   // 631
constexpr int lastframe = 1185;                // 79.0 s: after the last credit (74.5 s), before the end
constexpr double musiclength = 80.0;           // seconds of music
constexpr int samplerate = 44100;
constexpr int kbps = 48;                       // 6000 bytes a second

}  // namespace story
