#pragma once
// The marks of an MP3 without decoding it: where a browser decodes the samples, the stream position
// and play time still come from the frames the native decoder would give, walked from the headers.
#include <cstddef>
#include <cstdint>

#include "platform/streampos.h"

// Walks an MP3 held in memory the way the native sound layer's decoder does (gapless, resampled to
// `rate`, 16-bit stereo) and fills out's rate, marks, frames and filesize, leaving pcm empty:
// 0, sounderr_format when no frame decodes (as openstream), sounderr_argument for a bad rate or data.
int32_t scanmp3(const uint8_t* data, size_t size, int32_t rate, decodedmusic& out);
