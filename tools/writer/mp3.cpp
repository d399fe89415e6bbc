/*
 * Encodes 16-bit PCM to MP3 in memory with LAME, splits an MP3 stream into its frames, and makes
 * sine-wave PCM. encodemp3 takes one LAME handle from init to close and returns an empty vector on
 * any failure. mp3frames skips a leading ID3v2 tag, then walks from header to header, using the
 * size parseheader works out to find the next one.
 */
#include "tools/writer/mp3.h"

#include <cmath>

#include <lame/lame.h>

#include <cstdarg>

// Drops LAME's messages; encodemp3 goes by return codes instead.
static void quiet(const char*, va_list) {}

std::vector<uint8_t> encodemp3(const std::vector<int16_t>& interleaved, int channels, int samplerate, int kbps,
                               bool infotag, int vbrquality) {
    std::vector<uint8_t> out;
    // The channel test comes first, so the remainder never divides by zero. It refuses an
    // incomplete stereo pair, such as 5 samples. kbps must be positive even when VBR leaves it
    // unused.
    if ((channels != 1 && channels != 2) || samplerate <= 0 || kbps <= 0 || interleaved.size() % size_t(channels) ||
        vbrquality > 9)
        return out;
    lame_global_flags* gf = lame_init();
    if (!gf) return out;
    lame_set_errorf(gf, quiet);
    lame_set_debugf(gf, quiet);
    lame_set_msgf(gf, quiet);
    lame_set_num_channels(gf, channels);
    lame_set_in_samplerate(gf, samplerate);
    lame_set_out_samplerate(gf, samplerate);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    // 0 to 9 selects VBR; a negative value selects constant bitrate at kbps.
    if (vbrquality >= 0) {
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_quality(gf, float(vbrquality));
    } else {
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, kbps);
    }
    lame_set_bWriteVbrTag(gf, infotag ? 1 : 0);
    lame_set_quality(gf, 5);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return out;
    }

    const size_t frames = interleaved.size() / size_t(channels);
    const size_t chunk = 4096;  // samples per channel handed to LAME at a time
    // LAME's documented worst case, 1.25 bytes a sample plus 7200: 12320 bytes here, which also
    // covers the flush.
    std::vector<unsigned char> buf(chunk * 5 / 4 + 7200);
    std::vector<short> left(chunk);
    bool ok = true;
    for (size_t at = 0; at < frames && ok; at += chunk) {
        // The last chunk may be short: 10000 samples go as 4096, 4096 and 1808.
        const size_t n = frames - at < chunk ? frames - at : chunk;
        int got;
        if (channels == 2) {
            // at counts samples per channel, so the interleaved index is twice that.
            got = lame_encode_buffer_interleaved(gf, const_cast<short*>(interleaved.data() + at * 2), int(n),
                                                 buf.data(), int(buf.size()));
        } else {
            for (size_t i = 0; i < n; i++) left[i] = interleaved[at + i];
            got = lame_encode_buffer(gf, left.data(), left.data(), int(n), buf.data(), int(buf.size()));
        }
        // Zero is no error: LAME holds samples back until it can put out a frame.
        if (got < 0) ok = false;
        else out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    if (ok) {
        int got = lame_encode_flush(gf, buf.data(), int(buf.size()));
        if (got < 0) ok = false;
        else out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    if (ok && infotag) {
        // LAME leaves room for the Info frame at the start and fills it in once it knows the totals.
        size_t n = lame_get_lametag_frame(gf, buf.data(), buf.size());
        // 0 means LAME has no tag frame to give. Otherwise it overwrites the first n bytes, so the
        // stream keeps its length.
        if (n == 0 || n > out.size()) ok = false;
        else std::copy(buf.begin(), buf.begin() + long(n), out.begin());
    }
    lame_close(gf);
    if (!ok) out.clear();
    return out;
}

// Frame header fields per MPEG-1/2/2.5 audio, layers I-III.
static bool parseheader(const uint8_t* h, mp3frame& f) {
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0) return false;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitindex = h[2] >> 4;
    const int rateindex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Bitrate index 0 is free format, which gives no size to step by; 15 and rate index 3 would
    // run past the tables.
    if (version == 1 || layer == 0 || bitindex == 0 || bitindex == 15 || rateindex == 3) return false;

    static const int rates[3] = {44100, 48000, 32000};
    static const int kbps[2][3][15] = {
        {// MPEG-1: layer I, II, III
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {// MPEG-2 and 2.5: layer I, II, III
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    const bool mpeg1 = version == 3;
    const int li = 3 - layer;  // 0: I, 1: II, 2: III
    // Bytes ff fb 90 mean MPEG-1 layer III at 128 kbps and 44100 Hz: 144 * 128000 / 44100 gives
    // 417 bytes, or 418 with padding.
    const int bitrate = kbps[mpeg1 ? 0 : 1][li][bitindex] * 1000;
    int rate = rates[rateindex];
    if (version == 2) rate /= 2;
    if (version == 0) rate /= 4;

    f.samplerate = rate;
    if (li == 0) {
        f.samples = 384;
        f.size = size_t((12 * bitrate / rate + padding) * 4);
    } else if (li == 1 || mpeg1) {
        f.samples = 1152;
        f.size = size_t(144 * bitrate / rate + padding);
    } else {
        // Layer III below MPEG-1 has half the samples, hence 72 for 144.
        f.samples = 576;
        f.size = size_t(72 * bitrate / rate + padding);
    }
    return f.size >= 4;
}

std::vector<mp3frame> mp3frames(const std::vector<uint8_t>& mp3) {
    std::vector<mp3frame> frames;
    size_t at = 0;
    if (mp3.size() >= 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3') {
        // ID3v2: ten-byte header, then a size of four 7-bit bytes (a footer adds ten more).
        size_t len = (size_t(mp3[6] & 0x7f) << 21) | (size_t(mp3[7] & 0x7f) << 14) |
                     (size_t(mp3[8] & 0x7f) << 7) | size_t(mp3[9] & 0x7f);
        // The stored length leaves out the header: size bytes 0 0 2 1 mean 257, so frames start at
        // 267 without a footer.
        at = 10 + len + ((mp3[5] & 0x10) ? 10 : 0);
    }
    while (at + 4 <= mp3.size()) {
        mp3frame f;
        // Stops at the first bytes that are no usable header, or at a frame cut short by the end;
        // the frames before it are still returned.
        if (!parseheader(&mp3[at], f) || f.size > mp3.size() - at) break;
        f.offset = at;
        frames.push_back(f);
        at += f.size;
    }
    return frames;
}

std::vector<int16_t> tonepcm(int channels, int rate, int frames, double hz, double amplitude) {
    std::vector<int16_t> pcm;
    pcm.reserve(size_t(frames > 0 ? frames : 0) * size_t(channels > 0 ? channels : 0));
    for (int i = 0; i < frames; i++) {
        // amplitude is in sample units and must not exceed 32767, or the value won't fit. At 441
        // Hz and rate 44100, sample 25 is the first peak.
        int16_t s = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
        for (int c = 0; c < channels; c++) pcm.push_back(s);
    }
    return pcm;
}
