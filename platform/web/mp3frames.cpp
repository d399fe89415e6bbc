#include "platform/web/mp3frames.h"

#include <algorithm>

#include "platform/sound.h"

// The walk follows libmpg123's reader step by step (its resync, tag and look-ahead rules), because
// the marks must name the very frames it decodes; the sample counts follow its gapless trimming and
// its fixed-point resampler, both plain integer arithmetic.

namespace {

const int64_t decoderdelay = 529;  // samples the synthesis lags its input, trimmed with the encoder's delay
const int64_t ntommul = 32768;     // the resampler's fixed point
const int resynclimit = 1024;      // bytes searched for a header after a bad one mid-stream
const int junklimit = 65536;       // bytes searched for the first header
const long maxbody = 3456;         // the largest frame body the decoder takes
const int maxguesses = 5;          // free-format size searches per frame read
const uint32_t cmpmask = 0xfffe0c00u;   // sync, version, layer, rate: frames decoded alike
const uint32_t samemask = 0xfffefcc0u;  // with bitrate and channel mode: the next free-format header

struct header {
    int layer = 0;     // 1 to 3
    bool lsf = false;  // MPEG-2 or 2.5
    bool mono = false;
    int rate = 0;      // Hz
    int spf = 0;       // samples per channel
    size_t body = 0;   // bytes after the four of the header
};

bool headcheck(uint32_t h) {
    return (h & 0xffe00000u) == 0xffe00000u && ((h >> 17) & 3) != 0 && ((h >> 12) & 0xf) != 0xf &&
           ((h >> 10) & 3) != 3;
}

bool ismono(uint32_t h) { return ((h >> 6) & 3) == 3; }

// Decoded by the same routines, to the same amount of samples.
bool compatible(uint32_t a, uint32_t b) { return (a & cmpmask) == (b & cmpmask) && ismono(a) == ismono(b); }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// What the Info frame tells: the frames it counts, the samples to trim at each end.
struct gaplessinfo {
    int64_t frames = 0;          // 0: no trimming
    int64_t begin = 0, end = 0;  // input samples: the first kept, one past the last kept
};

// One bounded cursor over the file, and the decoder's state between frames.
struct walker {
    const uint8_t* d;
    size_t n;
    size_t pos = 0;
    uint32_t firsthead = 0;  // 0: the next frame starts the stream and is checked against the one after
    uint32_t oldhead = 0;    // the last frame's header; 0 after a tag or a resync
    long freesize = -1;      // free format: the body without padding, once found
    bool audio = false;      // an audio frame has been read
    gaplessinfo gapless;
};

bool headread(walker& w, uint32_t& h) {
    if (w.n - w.pos < 4) {
        w.pos = w.n;
        return false;
    }
    h = be32(w.d + w.pos);
    w.pos += 4;
    return true;
}

bool headshift(walker& w, uint32_t& h) {
    if (w.pos >= w.n) return false;
    h = h << 8 | w.d[w.pos++];
    return true;
}

// A free-format frame ends where the next header like it starts; found within the largest frame.
// Running out of file leaves the cursor at its end.
bool guessfree(walker& w, uint32_t h, int padding) {
    const size_t start = w.pos;
    uint32_t next;
    if (!headread(w, next)) return false;
    for (long i = 4; i < maxbody + 4; i++) {
        if (!headshift(w, next)) return false;
        if ((next & samemask) == (h & samemask)) {
            w.pos = start;
            w.freesize = i - 3 - padding;
            return true;
        }
    }
    w.pos = start;
    return false;
}

// The frame a checked header announces, the cursor just past the header; false when it cannot be one.
bool decodeheader(walker& w, uint32_t h, header& f, int& guesses) {
    static const int kbps[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    const int version = (h >> 19) & 3;  // 0: 2.5, 2: MPEG-2, 3: MPEG-1
    const bool mpeg25 = !(version & 2);
    f.lsf = mpeg25 || !(version & 1);
    f.layer = 4 - int((h >> 17) & 3);
    f.mono = ismono(h);
    f.rate = rates[mpeg25 ? 6 + int((h >> 10) & 3) : int((h >> 10) & 3) + (f.lsf ? 3 : 0)];
    f.spf = f.layer == 1 ? 384 : f.layer == 3 && f.lsf ? 576 : 1152;
    const int padding = (h >> 9) & 1;
    const long bitrate = kbps[f.lsf][f.layer - 1][(h >> 12) & 0xf];
    long body;
    if (bitrate == 0) {  // free format: one size for the whole stream, found once
        if (w.freesize < 0 && (++guesses > maxguesses || !guessfree(w, h, padding))) return false;
        body = w.freesize + padding;
    } else if (f.layer == 1) {
        body = ((bitrate * 12000 / f.rate + padding) << 2) - 4;
    } else if (f.layer == 2) {
        body = bitrate * 144000 / f.rate + padding - 4;
    } else {
        body = bitrate * 144000 / (long(f.rate) << int(f.lsf)) + padding - 4;
    }
    if (f.layer == 3) {
        long sideinfo = f.lsf ? (f.mono ? 9 : 17) : (f.mono ? 17 : 32);
        if (!((h >> 16) & 1)) sideinfo += 2;  // the checksum
        if (body < sideinfo) return false;
    }
    if (body > maxbody) return false;
    f.body = size_t(body);
    return true;
}

enum step { stop, again, good, resynced };

step id3v2(walker& w, uint32_t h) {
    w.oldhead = 0;
    if ((h & 0xff) == 0xff) return again;  // no such major version
    if (w.n - w.pos < 6) return stop;
    const uint8_t* b = w.d + w.pos;
    w.pos += 6;
    if (b[0] == 0xff || ((b[2] | b[3] | b[4] | b[5]) & 0x80)) return again;  // not a tag: read on after it
    size_t len = size_t(b[2]) << 21 | size_t(b[3]) << 14 | size_t(b[4]) << 7 | b[5];
    if (b[1] & 0x10) len += 10;  // footer
    if (w.n - w.pos < len) return stop;
    w.pos += len;
    return again;
}

// An APEv2 header (the cursor past its "APET"): skipped whole, or read on from its second byte.
step apetag(walker& w) {
    w.oldhead = 0;
    const size_t got = std::min<size_t>(28, w.n - w.pos);
    const uint8_t* b = w.d + w.pos;
    w.pos += got;
    const bool tag = got == 28 && std::equal(b, b + 4, "AGEX") && le32(b + 4) == 2000 &&
                     std::all_of(b + 20, b + 28, [](uint8_t c) { return c == 0; });
    if (!tag) {
        w.pos -= got + 3;
        return again;
    }
    const uint32_t len = le32(b + 8);  // items and footer
    if (len > w.n - w.pos) return stop;
    w.pos += len;
    return again;
}

// Before the first frame: tags, a RIFF header, or up to 64 KiB of anything.
step skipjunk(walker& w, uint32_t& h, long& count) {
    if ((h & 0xffffff00u) == 0x49443300u) return id3v2(w, h);
    if (h == 0x52494646u) {  // "RIFF": on after the "data" chunk's size
        if (!headread(w, h)) return stop;
        while (h != 0x64617461u)
            if (!headshift(w, h)) return stop;
        w.oldhead = 0;
        return headread(w, h) ? again : stop;
    }
    int guesses = 0;
    header f;
    for (;;) {
        if (++count >= junklimit) return stop;
        if (!headshift(w, h)) return stop;
        if (headcheck(h) && decodeheader(w, h, f, guesses)) return good;
    }
}

// A bad header mid-stream: tags are stepped over, anything else searched byte by byte. What the
// search finds is taken as the next frame, unchecked: a false header in junk swallows its bytes.
step wetwork(walker& w, uint32_t& h) {
    if ((h & 0xffffff00u) == 0x54414700u) {  // "TAG": ID3v1
        w.pos += std::min<size_t>(124, w.n - w.pos);
        return again;
    }
    if ((h & 0xffffff00u) == 0x49443300u) return id3v2(w, h);
    if (h == 0x41504554u) return apetag(w);
    for (int tries = 1;; tries++) {
        if (tries >= resynclimit) return stop;
        if (!headshift(w, h)) return stop;
        if (headcheck(h)) break;
    }
    w.oldhead = 0;
    return resynced;
}

// The first frame of the stream counts only when the header after it agrees.
step readahead(walker& w, uint32_t h, const header& f) {
    const size_t start = w.pos;
    if (w.n - start < f.body) return stop;  // the reader cannot seek past the end
    const size_t next = start + f.body;
    if (w.n - next < 4) return stop;        // no header after it: the decoder gives up
    const uint32_t nh = be32(w.d + next);
    if (headcheck(nh) && compatible(h, nh)) return good;
    w.oldhead = 0;
    w.pos = start - 3;  // on from the byte after this header's first
    return again;
}

// An Xing or Info frame first in the stream: true when it is one (it holds no audio). Fields the
// frame is too short for are left unread.
bool lametag(walker& w, const header& f, const uint8_t* body) {
    size_t at = f.mono ? (f.lsf ? 9 : 17) : (f.lsf ? 17 : 32);
    if (f.body < at + 8) return false;
    for (size_t i = 2; i < at; i++)
        if (body[i] != 0) return false;
    if (!std::equal(body + at, body + at + 4, "Info") && !std::equal(body + at, body + at + 4, "Xing")) return false;
    w.oldhead = 0;
    at += 4;
    const uint32_t flags = be32(body + at);
    at += 4;
    auto left = [&](size_t n) { return f.body >= at + n; };
    int64_t frames = 0;
    auto settrim = [&](int64_t delay, int64_t padding) {
        // Delay and padding count input samples; the decoder's own delay shifts both ends.
        w.gapless = gaplessinfo{};
        if (frames > 0) w.gapless = {frames, delay + decoderdelay, frames * f.spf - padding + decoderdelay};
    };
    if (flags & 1) {
        if (!left(4)) return true;
        frames = int64_t(be32(body + at));
        at += 4;
        settrim(0, 0);
    }
    const size_t skip[3] = {4, 100, 4};  // bytes, table of contents, quality
    for (int k = 0; k < 3; k++) {
        if (!(flags & (2u << k))) continue;
        if (!left(skip[k])) return true;
        at += skip[k];
    }
    // LAME's extension: version, method, lowpass, peak, two gains, flags, bitrate, then the
    // encoder delay and padding, 12 bits each.
    if (!left(24) || body[at] == 0) return true;
    at += 21;
    settrim(int64_t(body[at]) << 4 | body[at + 1] >> 4, int64_t(body[at + 1] & 0xf) << 8 | body[at + 2]);
    return true;
}

// The next frame the decoder reads, and whether it must set its decoder up anew for it (a first
// frame, or one after a tag, a resync or a change of rate, layer or channels); false at the end.
bool readframe(walker& w, header& f, size_t& at, bool& changed) {
    long junk = 0;  // bytes searched for a first header, over the whole call
    int guesses = 0;
    uint32_t h = 0;
    for (bool fresh = true;;) {
        if (fresh && !headread(w, h)) return false;
        fresh = true;
        if (!w.firsthead && !headcheck(h)) {
            step s = skipjunk(w, h, junk);
            if (s == stop) return false;
            if (s == again) continue;
        }
        if (!headcheck(h) || !decodeheader(w, h, f, guesses)) {
            step s = wetwork(w, h);
            if (s == stop) return false;
            fresh = s == again;
            continue;
        }
        if (!w.firsthead) {
            step s = readahead(w, h, f);
            if (s == stop) return false;
            if (s == again) continue;
        }
        at = w.pos - 4;
        if (w.n - w.pos < f.body) return false;  // a frame cut short is not decoded
        w.pos += f.body;
        if (!w.firsthead) {
            w.firsthead = h;
            if (!w.audio && f.layer == 3 && lametag(w, f, w.d + at + 4)) continue;
        }
        w.audio = true;
        changed = !w.oldhead || !compatible(w.oldhead, h);
        w.oldhead = h;
        return true;
    }
}

// Output samples against input samples: libmpg123 halves or quarters the rate by decimation, and
// reaches any other rate by stepping a 15-bit fixed point phase per input sample.
struct resampler {
    int down = 0;  // 0 native, 1 half, 2 quarter, 3 stepped
    int64_t step = 0;
    int64_t spf = 0;
};

bool setresampler(resampler& r, int64_t filerate, int64_t rate, int spf) {
    r.spf = spf;
    if (rate == filerate) r.down = 0;
    else if (rate == filerate >> 1) r.down = 1;
    else if (rate == filerate >> 2) r.down = 2;
    else {
        r.down = 3;
        if (rate > 96000 || filerate > 96000) return false;
        r.step = rate * ntommul / filerate;
        if (r.step > 8 * ntommul) return false;
    }
    return true;
}

// Output samples of the first `frames` frames.
int64_t frameouts(const resampler& r, int64_t frames) {
    if (frames <= 0) return 0;
    if (r.down < 3) return frames * (r.spf >> r.down);
    return (ntommul / 2 + frames * r.spf * r.step) / ntommul;
}

// Output samples of the first `ins` input samples.
int64_t insouts(const resampler& r, int64_t ins) {
    if (ins <= 0) return 0;
    if (r.down < 3) return ins >> r.down;
    return (ntommul / 2 + ins * r.step) / ntommul;
}

// The frame holding output sample `outs`.
int64_t frameof(const resampler& r, int64_t outs) {
    if (outs <= 0) return 0;
    if (r.down < 3) return outs / (r.spf >> r.down);
    // The least k whose first k + 1 frames give more than outs samples.
    const int64_t per = r.spf * r.step;
    const int64_t need = (outs + 1) * ntommul - ntommul / 2;
    return std::max<int64_t>(0, (need + per - 1) / per - 1);
}

}  // namespace

int32_t scanmp3(const uint8_t* data, size_t size, int32_t rate, decodedmusic& out) {
    out = decodedmusic{};
    if ((!data && size) || rate < 8000 || rate > 192000) return sounderr_argument;
    walker w{data, size};
    header f;
    size_t at = 0;
    bool changed = false;
    if (!readframe(w, f, at, changed)) return sounderr_format;
    resampler first;
    if (!setresampler(first, f.rate, rate, f.spf)) return sounderr_format;

    // Where the trimmed output starts and ends, as frame numbers and samples into those frames, in
    // the first frame's terms.
    const gaplessinfo& g = w.gapless;
    int64_t firstframe = 0, firstoff = 0, lastframe = -1, lastoff = 0;
    if (g.frames > 0) {
        const int64_t beginouts = insouts(first, g.begin), endouts = insouts(first, g.end);
        firstframe = frameof(first, beginouts);
        firstoff = beginouts - frameouts(first, firstframe);
        if (endouts > 0) {
            lastframe = frameof(first, endouts);
            lastoff = endouts - frameouts(first, lastframe);
        }
    }
    resampler r = first;
    int64_t phase = 0;
    uint64_t written = 0;
    for (int64_t num = 0;; num++) {
        // A new set-up restarts the resampler's phase where this frame would have it from the start.
        if (changed) {
            if (!setresampler(r, f.rate, rate, f.spf)) break;
            phase = r.down < 3 ? 0 : (ntommul / 2 + num * r.spf * r.step) % ntommul;
        }
        int64_t fill = r.spf >> r.down;
        if (r.down == 3) {
            phase += r.spf * r.step;
            fill = phase / ntommul;
            phase %= ntommul;
        }
        // Frames before the first kept sample are not given out at all.
        if (num >= firstframe) {
            // Frames past the count the Info frame gives were appended later: kept whole.
            if (g.frames > 0 && num < g.frames) {
                if (lastframe > -1 && num >= lastframe) fill = std::min(fill, num == lastframe ? lastoff : 0);
                if (num == firstframe && firstoff) fill = fill > firstoff ? fill - firstoff : 0;
            }
            out.marks.push_back({written, int64_t(at)});
            written += uint64_t(fill);
        }
        if (!readframe(w, f, at, changed)) break;
    }
    if (out.marks.empty()) {
        out = decodedmusic{};
        return sounderr_format;
    }
    out.rate = rate;
    out.frames = written;
    out.filesize = int64_t(size);
    return sounderr_none;
}
