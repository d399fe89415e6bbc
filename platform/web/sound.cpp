// The sound library in a web page: Web Audio plays the soundtrack, which the browser decodes; the frame
// marks come from our own scan of the MPEG frames, so that play time and stream position map to the
// file's frames exactly as the desktop's decoder maps them. Play time is the sample frames the audio
// context has rendered, less the output's latency: what has been heard, not a timer. The checks and
// the library's state are the front half's (platform/sound.cpp).
#include "platform/sound.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/soundbackend.h"
#include "platform/musicfile.h"
#include "platform/web/mp3frames.h"
#include "platform/web/web.h"

struct soundstream {
    int32_t id = 0;
    decodedmusic music;  // marks, frames and size; no samples: the browser holds those
    bool playing = false;
    bool paused = false;
    uint64_t heard = 0;  // never goes back
};

namespace {

// The last readings of the show's clock, for the page's trace.
uint64_t lastheard = 0;
int lastposition = 0;

struct webaudio {
    int32_t rate = 44100;
    int32_t nextid = 1;
    std::vector<soundstream*> streams;  // open
};
webaudio audio;

}  // namespace

EM_JS(int, audioinit, (int rate), {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return 0;
    try {
        const ctx = new Context({sampleRate: rate, latencyHint: "interactive"});
        // Every source plays through one gain, the page's mute and volume; the clock is the context's
        // either way.
        const gain = ctx.createGain();
        gain.gain.value = Module.muted ? 0 : Module.volume === undefined ? 1 : Module.volume;
        gain.connect(ctx.destination);
        Module.sound = {ctx: ctx, gain: gain, streams: {}, hidden: false};
    } catch (e) {
        return 0;
    }
    if (Module.followtab) Module.followtab();
    return 1;
});

// The browser decodes the file's bytes; 0 when it cannot.
EM_ASYNC_JS(int, audiodecode, (int id, const uint8_t* data, size_t size), {
    const bytes = HEAPU8.slice(data, data + size).buffer;
    try {
        const buffer = await Module.sound.ctx.decodeAudioData(bytes);
        Module.sound.streams[id] = {buffer: buffer, source: null, start: 0, from: 0};
    } catch (e) {
        return 0;
    }
    return 1;
});

// Plays from the sample frame st.from on.
EM_JS(int, audioplay, (int id), {
    const snd = Module.sound, st = snd.streams[id];
    if (!st) return 0;
    const src = snd.ctx.createBufferSource();
    src.buffer = st.buffer;
    src.connect(snd.gain);
    st.start = snd.ctx.currentTime;
    src.start(st.start, Math.min(st.from / st.buffer.sampleRate, st.buffer.duration));
    st.source = src;
    // Sound waits for a gesture on the page; the show waits with it, on its first frame. A tab in the
    // background holds it (hidden) without one.
    if (snd.ctx.state !== "running" && !snd.hidden && Module.askforsound) Module.askforsound(() => snd.ctx.resume());
    return 1;
});

// The sample frame heard: where the source started, and what has been heard of it since. The output's
// latency is read once a second, not at each frame: Firefox on PulseAudio takes its audio thread's lock
// for each reading until it knows the latency, against that thread's order of locks, and readings
// hundreds of times a second as the stream starts left its main thread stuck for good now and then.
EM_JS(double, audioheard, (int id, int rate), {
    const snd = Module.sound, st = snd.streams[id];
    if (!st) return 0;
    if (!st.source) return st.from;
    const now = performance.now();
    if (snd.latencyat === undefined || now - snd.latencyat >= 1000) {
        snd.latency = snd.ctx.outputLatency || 0;
        snd.latencyat = now;
    }
    const t = snd.ctx.currentTime - snd.latency - st.start;
    return st.from + (t > 0 ? Math.floor(t * rate) : 0);
});

// Stops what plays and sets the frame a play starts from.
EM_JS(void, audiostop, (int id, double from), {
    const st = Module.sound && Module.sound.streams[id];
    if (!st) return;
    if (st.source) st.source.stop();
    st.source = null;
    st.from = from;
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
    for (soundstream* s : audio.streams)
        if (s->playing) return !audiorunning();
    return false;
}

bool decodesaside() { return false; }

// The page's own control bar sets its volume.
void backendvolume(float) {}

int32_t backendinit(int32_t rate, bool) {
    if (!audioinit(rate)) return sounderr_device;
    audio.rate = rate;
    return sounderr_none;
}

void backendend() { audioend(); }

int32_t backendopen(const loadctx& c, const char* path, int32_t rate, soundstream*& out) {
    soundstream* s = new (std::nothrow) soundstream;
    if (!s) return sounderr_memory;
    reader r;
    int32_t code = readmusic(c, r, path);
    if (code == sounderr_none) {
        code = scanmp3(r.data, r.size, rate, s->music);
        s->id = audio.nextid++;
        if (code == sounderr_none && !audiodecode(s->id, r.data, r.size)) code = sounderr_format;
    }
    if (code == sounderr_none) {
        try {
            audio.streams.push_back(s);
        } catch (const std::bad_alloc&) {
            code = sounderr_memory;
        }
    }
    if (code != sounderr_none) {
        audioclose(s->id);
        delete s;
        return code;
    }
    out = s;
    return sounderr_none;
}

int32_t backendplay(soundstream* s) {
    if (!s->playing) {
        if (!s->paused && !audioplay(s->id)) return sounderr_play;
        s->playing = true;
    }
    return sounderr_none;
}

uint64_t backendheard(soundstream* s) {
    const double h = audioheard(s->id, audio.rate);
    if (h > double(s->heard)) s->heard = uint64_t(h);
    lastheard = s->heard;
    return s->heard;
}

int32_t backendseek(soundstream* s, uint64_t frame) {
    audiostop(s->id, double(frame));
    s->heard = frame;
    if (s->playing && !s->paused && !audioplay(s->id)) return sounderr_play;
    return sounderr_none;
}

int32_t backendpause(soundstream* s, bool paused) {
    if (paused == s->paused) return sounderr_none;
    const uint64_t h = backendheard(s);
    s->paused = paused;
    return backendseek(s, h);
}

int32_t backendposition(soundstream* s, uint64_t heard) {
    lastposition = heardposition(s->music.marks, true, s->music.frames, s->music.filesize, heard);
    return lastposition;
}

void lastclock(int& time, int& position) {
    time = heardtime(lastheard, audio.rate);
    position = lastposition;
}

const char* soundreason() { return "this browser offers no Web Audio"; }

void backendclose(soundstream* s) {
    audio.streams.erase(std::find(audio.streams.begin(), audio.streams.end(), s));
    audioclose(s->id);
    delete s;
}

int32_t backenddecode(const uint8_t* data, size_t size, int32_t rate, uint64_t* frames, decodedmusic* out) {
    decodedmusic t;
    decodedmusic& into = out ? *out : t;
    const int32_t code = scanmp3(data, size, rate, into);
    if (frames && code == sounderr_none) *frames = into.frames;
    return code;
}
