#pragma once
// How a play position in a decoded soundtrack maps to the stream's time and position: shared by the live
// stream and the exporter's virtual clock, so overlays fall on the same points in both.
#include <cstdint>
#include <deque>
#include <vector>

// The file offset of the MPEG frame whose samples start at a given PCM frame of the output (see
// docs/glossary.md for the kinds of frame).
struct framemark {
    uint64_t start;
    int64_t offset;
};

// The stream position at PCM frame `heard`: the offset of the last frame started by then; once every
// decoded frame has been heard (finished, heard >= total), the file's size.
int32_t heardposition(const std::deque<framemark>& marks, bool finished, uint64_t total, int64_t filesize,
                      uint64_t heard);
// Milliseconds played at PCM frame `heard`, truncated.
int32_t heardtime(uint64_t heard, int32_t rate);

// A whole soundtrack decoded as the live stream decodes it (decodemusic in platform/sound.h): what a clock
// without a device needs to play it back.
struct decodedmusic {
    int32_t rate = 0;
    std::vector<int16_t> pcm;  // stereo frames, interleaved
    std::deque<framemark> marks;
    uint64_t frames = 0;       // PCM frames in the soundtrack
    int64_t filesize = 0;
};

