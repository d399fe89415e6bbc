#pragma once
// Video through the ffmpeg program: frames as raw RGB on its standard input, the soundtrack's samples
// for the same range from an unlinked temporary file on descriptor 3.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/timeline.h"

// The program's full path, searched on PATH as a shell would; empty when it is not there.
std::string findprogram(const std::string& name);

struct videoopts {
    std::string ffmpeg;  // full path
    std::string out;
    int32_t width = 0, height = 0;
    fraction rate;
    int32_t crf = 18;
    std::string preset = "medium";
};

// The argument vector ffmpeg runs with.
std::vector<std::string> ffmpegargs(const videoopts& o);

struct videoout {
    pid_t pid = -1;
    int fd = -1;  // the frames go in here
};

// Starts ffmpeg with the samples [first, last) of the track (silence past its end); false with a reason.
bool openvideo(videoout& v, const videoopts& o, const decodedtrack& track, uint64_t first, uint64_t last,
               std::string& why);
bool writevideo(videoout& v, const uint8_t* rgb, size_t size, std::string& why);
// Ends the input and waits for ffmpeg; false when it failed.
bool closevideo(videoout& v, std::string& why);
