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
const uint32_t cmpmask = 0xfffe0c00u;  // sync, version, layer, rate: what the next header must share

struct header {
    int layer = 0;    // 1 to 3
    bool lsf = false; // MPEG-2 or 2.5
    bool mono = false;
    int rate = 0;     // Hz
    int spf = 0;      // samples per channel
    size_t size = 0;  // bytes, header included
};

bool headcheck(uint32_t h) {
    return (h & 0xffe00000u) == 0xffe00000u && ((h >> 17) & 3) != 0 && ((h >> 12) & 0xf) != 0xf &&
           ((h >> 10) & 3) != 3;
}

// The frame a checked header announces; false for free format, whose size only a search could tell.
bool decodeheader(uint32_t h, header& f) {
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
    const int sf = mpeg25 ? 6 + int((h >> 10) & 3) : int((h >> 10) & 3) + (f.lsf ? 3 : 0);
    const int bitrate = kbps[f.lsf][f.layer - 1][(h >> 12) & 0xf];
    const int padding = (h >> 9) & 1;
    f.mono = ((h >> 6) & 3) == 3;
    f.rate = rates[sf];
    if (bitrate == 0) return false;
    long body;  // bytes after the header
    if (f.layer == 1) {
        f.spf = 384;
        body = ((long(bitrate) * 12000 / f.rate + padding) << 2) - 4;
    } else if (f.layer == 2) {
        f.spf = 1152;
        body = long(bitrate) * 144000 / f.rate + padding - 4;
    } else {
        f.spf = f.lsf ? 576 : 1152;
        body = long(bitrate) * 144000 / (long(f.rate) << int(f.lsf)) + padding - 4;
    }
    if (body > 3456) return false;
    f.size = size_t(body) + 4;
    return true;
}

// What the Info frame tells: the frames it counts, the samples to trim at each end.
struct gaplessinfo {
    int64_t frames = 0;  // 0: no trimming
    int64_t begin = 0, end = 0;  // input samples: the first kept, one past the last kept
};

// One bounded cursor over the file, and the reader's state between frames.
struct walker {
    const uint8_t* d;
    size_t n;
    size_t pos = 0;
    uint32_t firsthead = 0;  // 0: the next frame starts a stream segment and is checked ahead
    bool audio = false;      // an audio frame has been read
    gaplessinfo gapless;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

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

enum step { stop, again, good, resynced };

step id3v2(walker& w, uint32_t h) {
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

// Before the first frame: tags, a RIFF header, or up to 64 KiB of anything.
step skipjunk(walker& w, uint32_t& h, int& count) {
    if ((h & 0xffffff00u) == 0x49443300u) return id3v2(w, h);
    if (h == 0x52494646u) {  // "RIFF": on after the "data" chunk's size
        if (!headread(w, h)) return stop;
        while (h != 0x64617461u)
            if (!headshift(w, h)) return stop;
        return headread(w, h) ? again : stop;
    }
    header f;
    for (; count < junklimit; count++) {
        if (!headshift(w, h)) return stop;
        if (headcheck(h) && decodeheader(h, f)) break;
    }
    return count == junklimit ? stop : good;
}

// A bad header mid-stream: an ID3v1 tag is stepped over, anything else searched byte by byte. What
// the search finds is taken as the next frame, unchecked: a false header in junk swallows its bytes.
step wetwork(walker& w, uint32_t& h) {
    if ((h & 0xffffff00u) == 0x54414700u) {  // "TAG"
        w.pos += std::min<size_t>(124, w.n - w.pos);
        return again;
    }
    if ((h & 0xffffff00u) == 0x49443300u) return id3v2(w, h);
    for (int tries = 1;; tries++) {
        if (tries >= resynclimit) return stop;
        if (!headshift(w, h)) return stop;
        if (headcheck(h)) break;
    }
    return resynced;
}

// The first frame of a segment counts only when the header after it agrees.
step readahead(walker& w, uint32_t h, const header& f) {
    const size_t start = w.pos, body = f.size - 4;
    if (w.n - start < body) return stop;  // the reader cannot seek past the end
    const size_t next = start + body;
    if (w.n - next < 4) return good;      // a one-frame stream
    const uint32_t nh = be32(w.d + next);
    if (headcheck(nh) && (nh & cmpmask) == (h & cmpmask)) return good;
    w.pos = start - 3;  // on from the byte after this header's first
    return again;
}

// A Xing or Info frame at the start of the stream: true when it is one (it holds no audio).
bool lametag(walker& w, const header& f, const uint8_t* body, size_t bodysize) {
    size_t at = f.mono ? (f.lsf ? 9 : 17) : (f.lsf ? 17 : 32);
    if (bodysize < 120 + at) return false;
    for (size_t i = 2; i < at; i++)
        if (body[i] != 0) return false;
    const bool info = std::equal(body + at, body + at + 4, "Info");
    if (!info && !std::equal(body + at, body + at + 4, "Xing")) return false;
    // Fields past the frame's end read as zero.
    auto byte = [&](size_t i) -> uint32_t { return i < bodysize ? body[i] : 0; };
    auto word = [&](size_t i) { return byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3); };
    at += 4;
    const uint32_t flags = word(at);
    at += 4;
    if (flags & 1) {
        w.gapless.frames = int64_t(word(at));
        w.gapless.begin = decoderdelay;  // without LAME's fields only the decoder's delay goes
        w.gapless.end = w.gapless.frames * f.spf + decoderdelay;
        at += 4;
    }
    if (flags & 2) at += 4;    // bytes
    if (flags & 4) at += 100;  // table of contents
    if (flags & 8) at += 4;    // quality
    if (byte(at) != 0) {
        // LAME's extension: version, method, lowpass, peak, two gains, flags, bitrate, then
        // the encoder delay and padding, 12 bits each.
        at += 9 + 1 + 1 + 4 + 2 + 2 + 1 + 1;
        const int64_t delay = int64_t(byte(at) << 4 | byte(at + 1) >> 4);
        const int64_t padding = int64_t((byte(at + 1) << 8 | byte(at + 2)) & 0xfff);
        if (w.gapless.frames > 0) {
            w.gapless.begin = delay + decoderdelay;
            w.gapless.end = w.gapless.frames * f.spf - padding + decoderdelay;
        } else {
            w.gapless = gaplessinfo{};
        }
    }
    return true;
}

// The next frame the decoder reads: false at the end of what it can read.
bool readframe(walker& w, header& f, size_t& at) {
    int junk = 0;  // bytes searched for a first header, over the whole call
    uint32_t h = 0;
    for (bool fresh = true;;) {
        if (fresh && !headread(w, h)) return false;
        fresh = true;
        if (!w.firsthead && !headcheck(h)) {
            step s = skipjunk(w, h, junk);
            if (s == stop) return false;
            if (s == again) continue;
        }
        if (!headcheck(h) || !decodeheader(h, f)) {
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
        const size_t body = f.size - 4;
        if (w.n - w.pos < body) return false;  // a frame cut short is not decoded
        w.pos += body;
        if (!w.firsthead) {
            w.firsthead = h;
            if (!w.audio && f.layer == 3 && lametag(w, f, w.d + at + 4, body)) continue;
        }
        w.audio = true;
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

int32_t scanmp3(const uint8_t* data, size_t size, int32_t rate, decodedtrack& out) {
    out = decodedtrack{};
    if ((!data && size) || rate < 8000 || rate > 192000) return sounderr_argument;
    walker w{data, size};
    header f;
    size_t at = 0;
    if (!readframe(w, f, at)) return sounderr_format;
    resampler r;
    if (!setresampler(r, f.rate, rate, f.spf)) return sounderr_format;

    // Where the trimmed output starts and ends, as frame numbers and samples into those frames.
    const gaplessinfo& g = w.gapless;
    int64_t firstframe = 0, firstoff = 0, lastframe = -1, lastoff = 0;
    if (g.frames > 0) {
        const int64_t beginouts = insouts(r, g.begin), endouts = insouts(r, g.end);
        firstframe = frameof(r, beginouts);
        firstoff = beginouts - frameouts(r, firstframe);
        if (endouts > 0) {
            lastframe = frameof(r, endouts);
            lastoff = endouts - frameouts(r, lastframe);
        }
    }
    uint64_t written = 0;
    for (int64_t num = 0;; num++) {
        if (num >= firstframe) {
            int64_t fill = frameouts(r, num + 1) - frameouts(r, num);
            // Frames past the count the Info frame gives were appended later: kept whole.
            if (g.frames > 0 && num < g.frames) {
                if (lastframe > -1 && num >= lastframe) fill = std::min(fill, num == lastframe ? lastoff : 0);
                if (num == firstframe && firstoff) fill = fill > firstoff ? fill - firstoff : 0;
            }
            out.marks.push_back({written, int64_t(at)});
            written += uint64_t(fill);
        }
        if (!readframe(w, f, at)) break;
    }
    if (out.marks.empty()) {
        out = decodedtrack{};
        return sounderr_format;
    }
    out.rate = rate;
    out.frames = written;
    out.filesize = int64_t(size);
    return sounderr_none;
}
