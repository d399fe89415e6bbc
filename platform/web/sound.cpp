// The sound library in a web page: Web Audio plays the track, which the browser decodes; the frame
// marks come from our own scan of the MPEG frames, so that play time and stream position map to the
// file's frames exactly as the desktop's decoder maps them. Play time is the sample frames the audio
// context has rendered, less the output's latency: what has been heard, not a timer.
#include "platform/sound.h"

#include <emscripten.h>

#include <cstdio>
#include <new>
#include <vector>

#include "platform/trackfile.h"
#include "platform/web/mp3frames.h"
#include "platform/web/web.h"

struct soundstream {
    int32_t id = 0;
    decodedtrack track;  // marks, frames and size; no samples: the browser holds those
    bool playing = false;
    uint64_t heard = 0;  // never goes back
};

namespace {

int lasttime = 0, lastposition = 0;

struct soundlib {
    int32_t output = soundout_sdl;
    bool inited = false;
    int32_t rate = 44100;
    int32_t error = sounderr_none;
    int32_t nextid = 1;
    std::vector<soundstream*> streams;
};
soundlib lib;

template <typename T>
T fail(int32_t code, T value) {
    lib.error = code;
    return value;
}

bool isopen(soundstream* s) {
    for (soundstream* t : lib.streams)
        if (t == s) return true;
    return false;
}

}  // namespace

EM_JS(int, audioinit, (int rate), {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return 0;
    try {
        Module.sound = {ctx: new Context({sampleRate: rate, latencyHint: "interactive"}), streams: {}};
    } catch (e) {
        return 0;
    }
    return 1;
});

// The browser decodes the file's bytes; 0 when it cannot.
EM_ASYNC_JS(int, audiodecode, (int id, const uint8_t* data, size_t size), {
    const bytes = HEAPU8.slice(data, data + size).buffer;
    try {
        const buffer = await Module.sound.ctx.decodeAudioData(bytes);
        Module.sound.streams[id] = {buffer: buffer, source: null, start: 0};
    } catch (e) {
        return 0;
    }
    return 1;
});

EM_JS(int, audioplay, (int id), {
    const snd = Module.sound, st = snd.streams[id];
    if (!st) return 0;
    const src = snd.ctx.createBufferSource();
    src.buffer = st.buffer;
    src.connect(snd.ctx.destination);
    st.start = snd.ctx.currentTime;
    src.start(st.start);
    st.source = src;
    // Sound waits for a gesture on the page; the show waits with it, on its first frame.
    if (snd.ctx.state !== "running" && Module.askforsound) Module.askforsound(() => snd.ctx.resume());
    return 1;
});

// Sample frames heard since the stream started.
EM_JS(double, audioheard, (int id, int rate), {
    const snd = Module.sound, st = snd.streams[id];
    if (!st || !st.source) return 0;
    const t = snd.ctx.currentTime - (snd.ctx.outputLatency || 0) - st.start;
    return t > 0 ? Math.floor(t * rate) : 0;
});

EM_JS(int, audiorunning, (), { return Module.sound && Module.sound.ctx.state === "running" ? 1 : 0; });

EM_JS(void, audioclose, (int id), {
    const st = Module.sound && Module.sound.streams[id];
    if (!st) return;
    if (st.source) st.source.stop();
    delete Module.sound.streams[id];
});

EM_JS(void, audioend, (), {
    if (Module.sound) Module.sound.ctx.close();
    Module.sound = null;
});

bool soundwaiting() {
    for (soundstream* s : lib.streams)
        if (s->playing) return !audiorunning();
    return false;
}

int32_t soundoutput() { return lib.output; }

bool setsoundoutput(int32_t output) {
    if (lib.inited) return fail(sounderr_initialised, false);
    if (output != soundout_sdl) return fail(sounderr_argument, false);
    lib.output = output;
    return true;
}

bool soundinit(int32_t rate, int32_t, uint32_t) {
    if (lib.inited) return fail(sounderr_initialised, false);
    if (rate < 8000 || rate > 192000) return fail(sounderr_argument, false);
    if (!audioinit(rate)) return fail(sounderr_device, false);
    lib.rate = rate;
    lib.inited = true;
    return true;
}

soundstream* openstream(const loadctx& c, const char* path, int32_t) {
    if (!lib.inited) return fail<soundstream*>(sounderr_notinit, nullptr);
    if (!path) return fail<soundstream*>(sounderr_argument, nullptr);
    soundstream* s = new (std::nothrow) soundstream;
    if (!s) return fail<soundstream*>(sounderr_memory, nullptr);
    reader r;
    int32_t code = readtrack(c, r, path);
    if (code == sounderr_none) {
        code = scanmp3(r.data, r.size, lib.rate, s->track);
        s->id = lib.nextid++;
        if (code == sounderr_none && !audiodecode(s->id, r.data, r.size)) code = sounderr_format;
    }
    if (code == sounderr_none) {
        try {
            lib.streams.push_back(s);
        } catch (const std::bad_alloc&) {
            code = sounderr_memory;
        }
    }
    if (code != sounderr_none) {
        audioclose(s->id);
        delete s;
        return fail<soundstream*>(code, nullptr);
    }
    return s;
}

int32_t playstream(int32_t channel, soundstream* s) {
    if (!lib.inited) return fail(sounderr_notinit, -1);
    if (!isopen(s)) return fail(sounderr_argument, -1);
    if (!s->playing) {
        if (!audioplay(s->id)) return fail(sounderr_play, -1);
        s->playing = true;
    }
    return channel < 0 ? 0 : channel;
}

bool setreverb(int32_t, float, float, float) { return fail(sounderr_noreverb, false); }

namespace {
uint64_t heardframe(soundstream* s) {
    const double h = audioheard(s->id, lib.rate);
    if (h > double(s->heard)) s->heard = uint64_t(h);
    return s->heard;
}
}  // namespace

int32_t streamposition(soundstream* s) {
    if (!lib.inited) return fail(sounderr_notinit, 0);
    if (!isopen(s)) return fail(sounderr_argument, 0);
    const uint64_t h = heardframe(s);
    lastposition = heardposition(s->track.marks, true, s->track.frames, s->track.filesize, h);
    return lastposition;
}

int32_t streamtime(soundstream* s) {
    if (!lib.inited) return fail(sounderr_notinit, 0);
    if (!isopen(s)) return fail(sounderr_argument, 0);
    lasttime = heardtime(heardframe(s), lib.rate);
    return lasttime;
}

void lastclock(int& time, int& position) {
    time = lasttime;
    position = lastposition;
}

int64_t streamconsumed(soundstream* s) {
    if (!lib.inited || !isopen(s)) return 0;
    return int64_t(heardframe(s));
}

int32_t sounderror() { return lib.error; }

const char* soundreason() { return "this browser offers no Web Audio"; }

bool closestream(soundstream* s) {
    if (!lib.inited) return fail(sounderr_notinit, false);
    for (size_t i = 0; i < lib.streams.size(); i++) {
        if (lib.streams[i] != s) continue;
        lib.streams.erase(lib.streams.begin() + std::ptrdiff_t(i));
        audioclose(s->id);
        delete s;
        return true;
    }
    return fail(sounderr_argument, false);
}

void soundclose() {
    if (!lib.inited) return;
    while (!lib.streams.empty()) closestream(lib.streams.back());
    audioend();
    lib.inited = false;
}

int32_t decodemp3(const uint8_t* data, size_t size, int32_t rate, uint64_t* frames) {
    decodedtrack t;
    const int32_t code = scanmp3(data, size, rate, t);
    if (frames) *frames = code == sounderr_none ? t.frames : 0;
    return code;
}

int32_t decodetrack(const loadctx& c, const char* path, int32_t rate, decodedtrack& out) {
    out = decodedtrack{};
    if (!path) return sounderr_argument;
    reader r;
    int32_t code = readtrack(c, r, path);
    if (code == sounderr_none) code = scanmp3(r.data, r.size, rate, out);
    if (code != sounderr_none) out = decodedtrack{};
    return code;
}
