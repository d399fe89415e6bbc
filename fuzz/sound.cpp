// The sound layer's open and decode of an MP3 held in memory, without the audio device.
#include <cstdint>

#include "fuzz/harness.h"
#include "platform/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t frames = 0;
    int32_t status = decodemp3(data, size, 44100, &frames);
    check(status == sounderr_none || status == sounderr_format || status == sounderr_read ||
          status == sounderr_memory);
    if (status != sounderr_none) check(frames == 0);
    return 0;
}
