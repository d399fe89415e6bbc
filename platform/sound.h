#pragma once
// The sound library the shell talks to: one output device, MP3 streams decoded on a thread of their own.
// Failures set the last error (errortext's numbering), which stays until the next call that fails.
// The front half (sound.cpp) is shared; each backend gives what platform/soundbackend.h names.
#include <cstddef>
#include <cstdint>

#include "io/loadctx.h"

#include "platform/clock.h"
#include "platform/streampos.h"

enum : int32_t {
    soundout_sdl = 1,      // SDL audio; SDL_AUDIODRIVER picks the driver (dummy: silent, at the real rate)
    soundout_nosound = 2,  // no device: silent, the clock running at the real rate as the dummy driver's
};

enum : int32_t {
    sounderr_none = 0,
    sounderr_initialised = 1,   // a call that must come before init
    sounderr_notinit = 2,
    sounderr_device = 3,
    sounderr_play = 5,
    sounderr_nofile = 9,
    sounderr_format = 10,
    sounderr_read = 11,
    sounderr_memory = 12,
    sounderr_argument = 15,
    sounderr_noreverb = 17,
};

struct soundstream;

int32_t soundoutput();                    // the output type selected
bool setsoundoutput(int32_t output);      // before init only
bool soundinit(int32_t rate, int32_t channels, uint32_t flags);
// Opens an MP3 file by a system path inside the context's root; null on failure. The mode is accepted
// and has no effect.
soundstream* openstream(const loadctx& c, const char* path, int32_t mode);
// Starts playing; the channel it plays on, or -1 on failure.
int32_t playstream(int32_t channel, soundstream* s);
bool setreverb(int32_t environment, float a, float b, float c);  // no effect: always fails
int32_t streamposition(soundstream* s);   // byte offset in the file of the MPEG frame being heard
int32_t streamtime(soundstream* s);       // ms played
// Moves the stream to an output frame of its soundtrack (at the init rate), playing or paused as it was:
// the decoder seeks over the gapless stream and the buffered sound starts again there, so play time
// and position read from that frame on. Past the soundtrack's end it is silence, the clock running on.
bool seekstream(soundstream* s, uint64_t frame);
// Pauses the stream (true) or plays it on from where it was heard (false): paused, nothing of it is
// played and its play time and position hold.
bool pausestream(soundstream* s, bool paused);
// The output's volume, 0 to 1 (0 is silence, 1 the soundtrack as it is), for every stream; the clock runs on.
void setvolume(float volume);
int32_t sounderror();
// Why the output device did not start, in the audio system's words, as it said at the failure.
const char* soundreason();
bool closestream(soundstream* s);
void soundclose();                        // closes every open stream too

// Decodes a whole MP3 in memory through the steps of openstream and the decoder thread, on the calling
// thread and without the audio device (fuzzing, tests): 0, or the error openstream would give.
// frames: the PCM frames decoded at the given rate.
int32_t decodemp3(const uint8_t* data, size_t size, int32_t rate, uint64_t* frames);
// The MP3 at a system path decoded to its end the same way, keeping its samples and marks, for a clock
// without a device (mirewort-render, mirewort-info --check): 0, or the error openstream would give.
int32_t decodemusic(const loadctx& c, const char* path, int32_t rate, decodedmusic& out);

// Whether a whole soundtrack can be decoded on a thread beside the show: a page has no threads to give.
bool decodesaside();

// The presentation's music clock.
struct streamclock : musicclock {
    soundstream* stream;
    explicit streamclock(soundstream* s) : stream(s) {}
    int32_t playtime() override { return streamtime(stream); }
    int32_t position() override { return streamposition(stream); }
};
