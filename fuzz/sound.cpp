// The sound layer's open and decode of an MP3 held in memory, without the audio device; and the web
// page's walk of the same bytes, which must come to the decoder's verdict and length.
#include <cstdint>

#include "fuzz/harness.h"
#include "platform/sound.h"
#include "platform/web/mp3frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t frames = 0;
    int32_t status = decodemp3(data, size, 44100, &frames);
    check(status == sounderr_none || status == sounderr_format || status == sounderr_read ||
          status == sounderr_memory);
    if (status != sounderr_none) check(frames == 0);
    decodedmusic walked;
    const int32_t walk = scanmp3(data, size, 44100, walked);
    check(walk == (status == sounderr_none ? sounderr_none : sounderr_format) || status == sounderr_memory);
    if (walk == sounderr_none && status == sounderr_none) check(walked.frames == frames);
    return 0;
}
