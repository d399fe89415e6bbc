#pragma once
// What each backend (platform/sdl/, platform/web/) gives the sound layer's front half (platform/sound.cpp),
// which has checked the library's state and the arguments before it calls. Calls with a status return
// sounderr_none or the code the call fails with.
#include <cstddef>
#include <cstdint>

#include "io/loadctx.h"
#include "platform/streampos.h"

struct soundstream;  // the backend's own

int32_t backendinit(int32_t rate, bool silent);
void backendvolume(float volume);  // silent: no device, the clock at the real rate
void backendend();  // every stream is closed by then
// Opens the MP3 at a system path inside the context's root, at the device rate, into out.
int32_t backendopen(const loadctx& c, const char* path, int32_t rate, soundstream*& out);
int32_t backendplay(soundstream* s);  // playing already is no failure
void backendclose(soundstream* s);    // stops it and frees it
// The output frame being heard, counted from the soundtrack's first sample; it never goes back.
uint64_t backendheard(soundstream* s);
// Moves the stream to an output frame of its soundtrack, paused or not as it is.
int32_t backendseek(soundstream* s, uint64_t frame);
int32_t backendpause(soundstream* s, bool paused);
// The stream position at that frame.
int32_t backendposition(soundstream* s, uint64_t heard);
// A whole MP3 in memory, as this backend maps it: the frames it gives at the rate and, with out, its
// rate, marks, frames, size (and samples where the backend decodes them itself).
int32_t backenddecode(const uint8_t* data, size_t size, int32_t rate, uint64_t* frames, decodedmusic* out);
