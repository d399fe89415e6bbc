// The desktop's sound backend: SDL audio out, the MP3 decoded by libmpg123 on a thread of its own into a
// ring buffer that the device callback drains.
#include <SDL.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "io/archive.h"
#include "io/input.h"
#include "io/reader.h"
#include "platform/hostpath.h"
#include "platform/sound.h"
#include "platform/soundbackend.h"
#include "platform/streampos.h"
#include "platform/musicfile.h"

namespace {

using steadyclock = std::chrono::steady_clock;

const int devicechannels = 2;
const int devicesamples = 1024;  // frames per device buffer
const uint64_t prebuffer = 8192; // frames decoded at open and seek, so the first buffers never wait for the thread
}  // namespace

struct soundstream {
    int fd = -1;
    const uint8_t* mem = nullptr;  // with no file: the MP3 held in memory (decodemp3, a soundtrack in an archive)
    reader held;                   // a soundtrack read from an archive, which mem views
    size_t memsize = 0, mempos = 0;
    int64_t filesize = 0;
    std::atomic<bool> readfailed{false};
    mpg123_handle* mh = nullptr;

    // Decoded PCM, stereo frames; written by the decoder, read by the device callback. The counts are
    // output frames of the soundtrack: a seek starts them at its frame.
    std::vector<int16_t> ring;
    uint64_t capacity = 0;  // frames
    std::atomic<uint64_t> written{0}, taken{0};
    const unsigned char* pending = nullptr;  // the part of the last decoded frame not yet in the ring
    uint64_t pendingframes = 0;

    std::mutex markslock;
    std::deque<framemark> marks;
    std::atomic<bool> finished{false};  // every decoded frame is in the ring
    uint64_t totalframes = 0;           // set before finished

    // The device's counter: frames consumed before the last callback, what that callback added, and when.
    std::mutex clocklock;
    uint64_t base = 0, added = 0, heard = 0;
    steadyclock::time_point at;
    uint64_t consumed = 0;

    std::thread decoder;
    std::atomic<bool> stop{false};
    std::mutex wakelock;
    std::condition_variable wake;
    bool playing = false;
    bool paused = false;  // changed with the device locked: the callback takes nothing, the clock holds
};

namespace {

struct sounddevice {
    SDL_AudioDeviceID id = 0;
    int rate = 0;
    int samples = devicesamples;
    std::vector<soundstream*> playing;  // changed only with the device locked
    std::vector<int32_t> mix;
    std::atomic<float> volume{1.0f};  // set from the player's thread, read by the callback
};

sounddevice device;

mpg123_ssize_t readfile(void* handle, void* buf, size_t n) {
    soundstream* s = static_cast<soundstream*>(handle);
    if (s->fd < 0) {
        n = std::min(n, s->memsize - s->mempos);
        if (n) std::memcpy(buf, s->mem + s->mempos, n);
        s->mempos += n;
        return mpg123_ssize_t(n);
    }
    for (;;) {
        ssize_t got = ::read(s->fd, buf, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        s->readfailed = true;
        return -1;
    }
}

off_t seekfile(void* handle, off_t offset, int whence) {
    soundstream* s = static_cast<soundstream*>(handle);
    if (s->fd >= 0) return ::lseek(s->fd, offset, whence);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(s->mempos) : int64_t(s->memsize);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if (offset < -base || offset > int64_t(s->memsize) - base) return -1;
    s->mempos = size_t(base + offset);
    return off_t(s->mempos);
}

// Moves what fits of the pending frame into the ring; true when nothing is left pending.
bool flushpending(soundstream* s) {
    uint64_t w = s->written.load(std::memory_order_relaxed);
    uint64_t room = s->capacity - (w - s->taken.load(std::memory_order_acquire));
    uint64_t n = std::min(room, s->pendingframes);
    const int16_t* src = reinterpret_cast<const int16_t*>(s->pending);
    for (uint64_t i = 0; i < n; i++) {
        uint64_t at = ((w + i) % s->capacity) * devicechannels;
        std::memcpy(&s->ring[at], src + i * devicechannels, sizeof(int16_t) * devicechannels);
    }
    s->written.store(w + n, std::memory_order_release);
    s->pending += n * devicechannels * sizeof(int16_t);
    s->pendingframes -= n;
    return s->pendingframes == 0;
}

// Decodes one MPEG frame into the pending slot; false at the end of the soundtrack (or a fault that ends it).
bool decodeframe(soundstream* s) {
    for (;;) {
        off_t num;
        unsigned char* audio;
        size_t bytes;
        int r = mpg123_decode_frame(s->mh, &num, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) continue;  // the output format is fixed, whatever the file says
        if (r != MPG123_OK) return false;
        {
            std::lock_guard<std::mutex> g(s->markslock);
            s->marks.push_back({s->written.load(std::memory_order_relaxed), int64_t(mpg123_framepos(s->mh))});
        }
        s->pending = audio;
        s->pendingframes = bytes / (sizeof(int16_t) * devicechannels);
        return true;
    }
}

void endmusic(soundstream* s) {
    s->totalframes = s->written.load(std::memory_order_relaxed);
    s->finished.store(true, std::memory_order_release);
}

void decodeloop(soundstream* s) {
    while (!s->stop.load()) {
        if (s->pendingframes && !flushpending(s)) {
            // The ring is full: wait for the device to drain it (the timeout covers a missed wake).
            std::unique_lock<std::mutex> g(s->wakelock);
            s->wake.wait_for(g, std::chrono::milliseconds(20));
            continue;
        }
        if (!decodeframe(s)) {
            endmusic(s);
            return;
        }
    }
}

void takestream(soundstream* s, int frames) {
    // Read finished before the fill: once it is set, everything decoded is already in the ring.
    bool fin = s->finished.load(std::memory_order_acquire);
    uint64_t r = s->taken.load(std::memory_order_relaxed);
    uint64_t n = std::min<uint64_t>(uint64_t(frames), s->written.load(std::memory_order_acquire) - r);
    for (uint64_t i = 0; i < n; i++) {
        const int16_t* src = &s->ring[((r + i) % s->capacity) * devicechannels];
        for (int c = 0; c < devicechannels; c++) {
            device.mix[i * devicechannels + size_t(c)] += src[c];
        }
    }
    s->taken.store(r + n, std::memory_order_release);
    s->wake.notify_one();

    // Before the end only frames of the soundtrack count (an underrun holds the clock with the music);
    // after it the silence counts too, so the play time runs on at the real rate.
    uint64_t counted = fin ? uint64_t(frames) : n;
    std::lock_guard<std::mutex> g(s->clocklock);
    s->base = s->consumed;
    s->added = counted;
    s->at = steadyclock::now();
    s->consumed = s->base + counted;
}

void SDLCALL devicecallback(void*, Uint8* stream, int len) {
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    const int frames = len / int(sizeof(int16_t) * devicechannels);
    // The mix buffer is sized at init for every buffer the device asks for.
    const size_t count = size_t(frames) * devicechannels;
    std::fill(device.mix.begin(), device.mix.begin() + long(count), 0);
    for (soundstream* s : device.playing)
        if (!s->paused) takestream(s, frames);
    const float gain = device.volume.load(std::memory_order_relaxed);
    if (gain < 1.0f)
        for (size_t i = 0; i < count; i++) device.mix[i] = int32_t(float(device.mix[i]) * gain);
    for (size_t i = 0; i < count; i++) out[i] = int16_t(std::clamp(device.mix[i], -32768, 32767));
}

// The output frame being heard: what the device has consumed, less what it still holds of the last buffer.
uint64_t heardframe(soundstream* s) {
    std::lock_guard<std::mutex> g(s->clocklock);
    if (s->added) {
        auto since = steadyclock::now() - s->at;
        int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        uint64_t played = uint64_t(std::max<int64_t>(0, ns)) * uint64_t(device.rate) / 1000000000u;
        s->heard = std::max(s->heard, s->base + std::min(played, s->added));
    }
    return s->heard;
}

void freestream(soundstream* s) {
    if (s->mh) mpg123_delete(s->mh);
    if (s->fd >= 0) ::close(s->fd);
    delete s;
}

// Opens the decoder on the stream's source and decodes the first frame: sounderr_none, or why not.
int32_t startdecoder(soundstream* s, int rate) {
    int err = MPG123_OK;
    s->mh = mpg123_new(nullptr, &err);
    if (!s->mh) return sounderr_memory;
    // Quiet, gapless where the file tells its encoder delay, and always 16-bit stereo at the device rate.
    mpg123_param(s->mh, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO, 0);
    mpg123_param(s->mh, MPG123_VERBOSE, 0, 0);
    mpg123_param(s->mh, MPG123_FORCE_RATE, rate, 0);
    mpg123_format_none(s->mh);
    if (mpg123_format(s->mh, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_replace_reader_handle(s->mh, readfile, seekfile, nullptr) != MPG123_OK ||
        mpg123_open_handle(s->mh, s) != MPG123_OK)
        return mpg123_errcode(s->mh) == MPG123_OUT_OF_MEM ? sounderr_memory : sounderr_format;

    // The decoder takes anything without complaint; only a frame it decodes proves the file is MPEG audio.
    if (!decodeframe(s))
        return s->readfailed                                ? sounderr_read
               : mpg123_errcode(s->mh) == MPG123_OUT_OF_MEM ? sounderr_memory
                                                            : sounderr_format;
    return sounderr_none;
}

// Decodes ahead of play from the frame the ring starts at, on the calling thread.
void prefill(soundstream* s) {
    const uint64_t from = s->written.load();
    for (;;) {
        if (s->pendingframes && !flushpending(s)) break;
        if (s->written.load() - from >= prebuffer) break;
        if (!decodeframe(s)) {
            endmusic(s);
            break;
        }
    }
}

int32_t startthread(soundstream* s) {
    if (s->finished.load() || s->decoder.joinable()) return sounderr_none;
    try {
        s->decoder = std::thread(decodeloop, s);
    } catch (...) {
        return sounderr_play;
    }
    return sounderr_none;
}

void stopthread(soundstream* s) {
    if (!s->decoder.joinable()) return;
    s->stop = true;
    s->wake.notify_one();
    s->decoder.join();
    s->stop = false;
}

}  // namespace

// Decodes a whole MP3 in memory through the steps of openstream and the decoder thread; with out, keeps
// the samples and the marks.
int32_t backenddecode(const uint8_t* data, size_t size, int32_t rate, uint64_t* frames, decodedmusic* out) {
    if (mpg123_init() != MPG123_OK) return sounderr_device;
    soundstream* s = new (std::nothrow) soundstream;
    if (!s) return sounderr_memory;
    s->mem = data;
    s->memsize = size;
    s->filesize = int64_t(size);
    try {
        s->capacity = uint64_t(rate);
        s->ring.assign(size_t(s->capacity) * devicechannels, 0);
    } catch (const std::bad_alloc&) {
        freestream(s);
        return sounderr_memory;
    }
    int32_t code = startdecoder(s, rate);
    // Each frame goes through the ring as on a stream; here it is taken at once, as a device would.
    try {
        while (code == sounderr_none) {
            if (out) {
                const int16_t* pcm = reinterpret_cast<const int16_t*>(s->pending);
                out->pcm.insert(out->pcm.end(), pcm, pcm + s->pendingframes * devicechannels);
                out->marks.insert(out->marks.end(), s->marks.begin(), s->marks.end());
            }
            while (!flushpending(s)) s->taken.store(s->written.load());
            s->taken.store(s->written.load());
            s->marks.clear();
            if (!decodeframe(s)) break;
        }
    } catch (const std::bad_alloc&) {
        code = sounderr_memory;
    }
    if (code == sounderr_none) {
        endmusic(s);
        if (frames) *frames = s->totalframes;
        if (out) {
            out->rate = rate;
            out->frames = s->totalframes;
            out->filesize = s->filesize;
        }
    }
    freestream(s);
    return code;
}

// The audio system's words for a failed start, kept before a later call (a message box) replaces them.
namespace {

char failedwhy[256];

int32_t devicefailed() {
    std::snprintf(failedwhy, sizeof failedwhy, "%s", SDL_GetError());
    return sounderr_device;
}

}  // namespace

bool decodesaside() { return true; }

void backendvolume(float volume) { device.volume.store(volume, std::memory_order_relaxed); }

int32_t backendinit(int32_t rate, bool silent) {
    failedwhy[0] = '\0';
    if (mpg123_init() != MPG123_OK) {
        std::snprintf(failedwhy, sizeof failedwhy, "the MP3 decoder did not start");
        return sounderr_device;
    }
    // No device: SDL's dummy driver, which takes the sound at the real rate and plays none of it.
    if (silent) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return devicefailed();
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = devicechannels;
    want.samples = devicesamples;
    want.callback = devicecallback;
    // No changes allowed: SDL converts to the hardware's format, and the callback always sees this one.
    device.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device.id == 0) {
        devicefailed();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return sounderr_device;
    }
    device.rate = rate;
    device.samples = have.samples ? have.samples : devicesamples;
    try {
        device.mix.assign(size_t(std::max<int>(have.size / sizeof(int16_t), device.samples * devicechannels)), 0);
    } catch (const std::bad_alloc&) {
        SDL_CloseAudioDevice(device.id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return sounderr_memory;
    }
    SDL_PauseAudioDevice(device.id, 0);
    return sounderr_none;
}

void backendend() {
    SDL_CloseAudioDevice(device.id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device.id = 0;
}

int32_t backendopen(const loadctx& c, const char* path, int32_t rate, soundstream*& out) {
    soundstream* s = new (std::nothrow) soundstream;
    if (!s) return sounderr_memory;
    std::string host = hostpath(c.root, path);
    std::string inner;
    input in;
    if (archiveof(inroot(c.root, host), inner)) {
        // A member is no descriptor to seek in: the soundtrack read whole, and decoded from memory.
        if (int32_t code = readmusic(c, s->held, path)) {
            freestream(s);
            return code;
        }
        s->mem = s->held.data;
        s->memsize = s->held.size;
        s->filesize = int64_t(s->held.size);
    } else if (!openinput(in, inroot(c.root, host), host, maxmusicfile)) {
        int32_t code = openfailure(c, in.refusal, in.error);
        freestream(s);
        return code;
    } else {
        // The stream reads the descriptor from here on and closes it.
        s->fd = in.fd;
        in.fd = -1;
        s->filesize = int64_t(in.size);
    }
    try {
        s->capacity = uint64_t(rate);  // a second of sound
        s->ring.assign(size_t(s->capacity) * devicechannels, 0);
    } catch (const std::bad_alloc&) {
        freestream(s);
        return sounderr_memory;
    }

    int32_t code = startdecoder(s, rate);
    if (code != sounderr_none) {
        freestream(s);
        return code;
    }
    prefill(s);
    out = s;
    return sounderr_none;
}

int32_t backendplay(soundstream* s) {
    if (s->playing) return sounderr_none;
    if (startthread(s) != sounderr_none) return sounderr_play;
    // The callback walks the playing list: it grows only with the device locked.
    SDL_LockAudioDevice(device.id);
    try {
        device.playing.push_back(s);
        s->playing = true;
    } catch (const std::bad_alloc&) {
    }
    SDL_UnlockAudioDevice(device.id);
    return s->playing ? sounderr_none : sounderr_play;
}

uint64_t backendheard(soundstream* s) { return heardframe(s); }

int32_t backendposition(soundstream* s, uint64_t heard) {
    bool finished = s->finished.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> g(s->markslock);
    // Marks before the one being heard are spent: the heard frame never goes back.
    while (s->marks.size() > 1 && s->marks[1].start <= heard) s->marks.pop_front();
    // The decoder writes the total as it finishes: read only after its flag, so never during the write.
    return heardposition(s->marks, finished, finished ? s->totalframes : 0, s->filesize, heard);
}

void backendclose(soundstream* s) {
    SDL_LockAudioDevice(device.id);
    device.playing.erase(std::remove(device.playing.begin(), device.playing.end(), s), device.playing.end());
    SDL_UnlockAudioDevice(device.id);
    stopthread(s);
    freestream(s);
}

const char* soundreason() { return failedwhy[0] ? failedwhy : "the audio system gave no reason"; }

int32_t backendseek(soundstream* s, uint64_t frame) {
    stopthread(s);
    // The callback stays out while the ring and the clock start again at the frame.
    SDL_LockAudioDevice(device.id);
    s->pending = nullptr;
    s->pendingframes = 0;
    s->readfailed = false;
    s->finished.store(false);
    s->totalframes = 0;
    s->written.store(frame);
    s->taken.store(frame);
    {
        std::lock_guard<std::mutex> g(s->markslock);
        s->marks.clear();
    }
    {
        std::lock_guard<std::mutex> g(s->clocklock);
        s->base = s->heard = s->consumed = frame;
        s->added = 0;
    }
    // Gapless, the decoder counts the same output frames as the ring. Past the end it has nothing
    // more to give: the soundtrack ends where the seek put it, and silence counts from there.
    if (mpg123_seek(s->mh, off_t(frame), SEEK_SET) < 0)
        endmusic(s);
    else
        prefill(s);
    const int32_t code = s->playing ? startthread(s) : sounderr_none;
    SDL_UnlockAudioDevice(device.id);
    return code;
}

int32_t backendpause(soundstream* s, bool paused) {
    if (paused == s->paused) return sounderr_none;
    if (!paused) {
        // What the device took past the heard frame is gone with its buffer: play on from the heard one.
        const int32_t code = backendseek(s, heardframe(s));
        SDL_LockAudioDevice(device.id);
        s->paused = false;
        SDL_UnlockAudioDevice(device.id);
        return code;
    }
    const uint64_t h = heardframe(s);
    SDL_LockAudioDevice(device.id);
    s->paused = true;
    {
        std::lock_guard<std::mutex> g(s->clocklock);
        s->heard = h;
        s->added = 0;
    }
    SDL_UnlockAudioDevice(device.id);
    return sounderr_none;
}
