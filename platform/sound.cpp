// The sound layer's front half, the same on every backend: the library's state, the checks of state
// and arguments, the last error, and the clock read from the frame the backend says is heard.
#include "platform/sound.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/soundbackend.h"
#include "platform/musicfile.h"

namespace {

// The stream calls share this one state. soundinit has to succeed before openstream will add a
// backend stream to the list, and the later calls take only pointers still in that list. setvolume
// and the two decoders work without it.
struct soundlibrary {
    bool inited = false;
    int32_t output = soundout_sdl;
    int32_t error = sounderr_none;
    // Holds the latest failure; a call that succeeds does not reset it.
    int32_t rate = 0;
    std::vector<soundstream*> streams;  // open
};

soundlibrary sound;

template <class T>
T fail(int32_t code, T result) {
    sound.error = code;
    return result;
}

// Compares the address without reading through it, so a null or already closed pointer is turned
// down untouched.
bool isopen(soundstream* s) {
    return s && std::find(sound.streams.begin(), sound.streams.end(), s) != sound.streams.end();
}

bool goodrate(int32_t rate) { return rate >= 8000 && rate <= 192000; }

}  // namespace

int32_t soundoutput() { return sound.output; }

// Out of range is clamped, not refused: 1.5 becomes 1.
void setvolume(float volume) { backendvolume(std::clamp(volume, 0.0f, 1.0f)); }

// The choice is read when soundinit starts the backend, so it is locked from then until
// soundclose.
bool setsoundoutput(int32_t output) {
    if (sound.inited) return fail(sounderr_initialised, false);
    if (output != soundout_sdl && output != soundout_nosound) return fail(sounderr_argument, false);
    sound.output = output;
    return true;
}

bool soundinit(int32_t rate, int32_t channels, uint32_t flags) {
    (void)flags;
    if (sound.inited) return fail(sounderr_initialised, false);
    if (!goodrate(rate) || channels < 1) return fail(sounderr_argument, false);
    // Nothing is stored until the backend has started, so a failed start leaves the library
    // uninitialised and soundinit can be called again.
    const int32_t code = backendinit(rate, sound.output == soundout_nosound);
    if (code != sounderr_none) return fail(code, false);
    sound.rate = rate;
    sound.inited = true;
    return true;
}

soundstream* openstream(const loadctx& c, const char* path, int32_t mode) {
    (void)mode;
    if (!sound.inited) return fail<soundstream*>(sounderr_notinit, nullptr);
    if (!path) return fail<soundstream*>(sounderr_argument, nullptr);
    // Room is made before the backend opens anything: the push_back below then cannot throw and
    // leave an open stream outside the list.
    try {
        sound.streams.reserve(sound.streams.size() + 1);
    } catch (const std::bad_alloc&) {
        return fail<soundstream*>(sounderr_memory, nullptr);
    }
    soundstream* s = nullptr;
    const int32_t code = backendopen(c, path, sound.rate, s);
    if (code != sounderr_none) return fail<soundstream*>(code, nullptr);
    sound.streams.push_back(s);
    return s;
}

int32_t playstream(int32_t channel, soundstream* s) {
    if (!sound.inited) return fail(sounderr_notinit, -1);
    if (!isopen(s)) return fail(sounderr_argument, -1);
    const int32_t code = backendplay(s);
    if (code != sounderr_none) return fail(code, -1);
    // The channel only shapes the result and does not reach the backend: -1 gives 0, 3 gives 3.
    return channel < 0 ? 0 : channel;
}

bool setreverb(int32_t, float, float, float) { return fail(sounderr_noreverb, false); }

// 0 is both a possible position and the failure result.
int32_t streamposition(soundstream* s) {
    if (!sound.inited) return fail(sounderr_notinit, 0);
    if (!isopen(s)) return fail(sounderr_argument, 0);
    return backendposition(s, backendheard(s));
}

int32_t streamtime(soundstream* s) {
    if (!sound.inited) return fail(sounderr_notinit, 0);
    if (!isopen(s)) return fail(sounderr_argument, 0);
    return heardtime(backendheard(s), sound.rate);
}

bool seekstream(soundstream* s, uint64_t frame) {
    if (!sound.inited) return fail(sounderr_notinit, false);
    if (!isopen(s)) return fail(sounderr_argument, false);
    const int32_t code = backendseek(s, frame);
    return code == sounderr_none ? true : fail(code, false);
}

bool pausestream(soundstream* s, bool paused) {
    if (!sound.inited) return fail(sounderr_notinit, false);
    if (!isopen(s)) return fail(sounderr_argument, false);
    const int32_t code = backendpause(s, paused);
    return code == sounderr_none ? true : fail(code, false);
}

int32_t sounderror() { return sound.error; }

bool closestream(soundstream* s) {
    if (!sound.inited) return fail(sounderr_notinit, false);
    if (!isopen(s)) return fail(sounderr_argument, false);
    // Off the list first, so later calls with this pointer end in sounderr_argument.
    sound.streams.erase(std::find(sound.streams.begin(), sound.streams.end(), s));
    backendclose(s);
    return true;
}

// The streams go newest first, while inited is still true: closestream refuses otherwise, and the
// loop would not end. The chosen output and the last error outlive the close.
void soundclose() {
    if (!sound.inited) return;
    while (!sound.streams.empty()) closestream(sound.streams.back());
    backendend();
    sound.inited = false;
}

// Errors are returned directly and leave sounderror as it was. Null data passes only with size 0.
int32_t decodemp3(const uint8_t* data, size_t size, int32_t rate, uint64_t* frames) {
    if (frames) *frames = 0;
    if ((!data && size) || !goodrate(rate)) return sounderr_argument;
    return backenddecode(data, size, rate, frames, nullptr);
}

int32_t decodemusic(const loadctx& c, const char* path, int32_t rate, decodedmusic& out) {
    out = decodedmusic{};
    if (!path || !goodrate(rate)) return sounderr_argument;
    reader r;
    int32_t code = readmusic(c, r, path);
    if (code == sounderr_none) code = backenddecode(r.data, r.size, rate, nullptr, &out);
    // A decode that fails partway leaves the caller an empty result, not a partial one.
    if (code != sounderr_none) out = decodedmusic{};
    return code;
}
