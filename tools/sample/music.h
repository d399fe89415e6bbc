#pragma once
// The soundtrack, synthesised in code and encoded to a constant-bitrate MP3.
#include <cstdint>
#include <vector>

// Interleaved stereo 16-bit PCM at story::samplerate, story::musiclength seconds long.
std::vector<int16_t> synthmusic();

// The finished track.mp3 bytes; empty when the encoder failed.
std::vector<uint8_t> makemusic();
