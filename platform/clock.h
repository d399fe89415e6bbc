#pragma once
// Where the shell, the overlays and the exporter read the music clock: the sound stream in the
// presentation, a virtual clock in mirewort-render.
#include <cstdint>

struct musicclock {
    virtual ~musicclock() = default;
    virtual int32_t playtime() = 0;  // ms of the soundtrack played so far
    virtual int32_t position() = 0;  // byte offset in the MP3 file of the frame being heard
};
