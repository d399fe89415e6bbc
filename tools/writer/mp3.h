#pragma once
// MP3 files for tests, benchmarks and the sample production, encoded in memory with LAME.
#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes 16-bit PCM (channels 1 or 2, interleaved) at a constant bitrate; the output keeps the input's
// sample rate. With infotag the first frame is LAME's Info frame, which carries the encoder delay and
// padding a decoder needs for gapless playback. With vbrquality 0 (best) to 9 the bitrate varies by frame
// instead (kbps is then unused) and the first frame is a Xing frame. Empty on bad arguments or an
// encoder failure.
std::vector<uint8_t> encodemp3(const std::vector<int16_t>& interleaved, int channels, int samplerate, int kbps,
                               bool infotag = true, int vbrquality = -1);

// A sine tone as interleaved 16-bit PCM, the same sample on every channel: the tracks of test productions.
std::vector<int16_t> tonepcm(int channels, int rate, int frames, double hz = 440.0, double amplitude = 8000.0);

// One MPEG audio frame found in a file. The Info frame of a tagged file is listed too: it is a frame of
// the file, though it holds no audio.
struct mp3frame {
    size_t offset;    // byte offset of the frame header in the file
    size_t size;      // bytes, header included
    int samplerate;   // Hz
    int samples;      // samples per channel the frame decodes to
};

// Walks the frame headers from the start of the file (after an ID3v2 tag, if any) and stops at the first
// place that is not a whole valid frame.
std::vector<mp3frame> mp3frames(const std::vector<uint8_t>& mp3);
