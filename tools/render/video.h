#pragma once
// Video through the ffmpeg program: frames as raw RGB on its standard input, the soundtrack's samples
// for the same range from an unlinked temporary file on descriptor 3.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "io/outfile.h"
#include "tools/render/args.h"
#include "app/timeline.h"

// The program's full path, searched on PATH as a shell would; empty when it is not there.
std::string findprogram(const std::string& name);

// The programs a video needs, found before any work.
struct encoders {
    std::string ffmpeg;   // full path
    std::string ffprobe;  // full path: what ffmpeg wrote is counted before it is kept
};

// The argument vector ffmpeg runs with, writing to `file` (the output's temporary, by its descriptor).
std::vector<std::string> ffmpegargs(const options& o, const std::string& file);

// How long ffmpeg may take no frames (or, at the end, use no processor time) before it counts as hung:
// 30 s, or MIREWORT_FFMPEG_TIMEOUT seconds.
std::chrono::milliseconds ffmpegtimeout();

struct videoout {
    pid_t pid = -1;
    int fd = -1;  // the frames go in here, without blocking
    outfile file;  // the temporary ffmpeg writes, renamed when it has succeeded
    bool blocked = false;  // ffmpeg was not taking frames at the last try
    std::chrono::steady_clock::time_point blockedsince;
    std::string ffprobe;
    int64_t expected = 0;  // frames sent in all
    ~videoout();  // stops an ffmpeg still running; the temporary goes
};

// Starts ffmpeg for `sent` frames with the samples [first, last) of the track (silence past its end),
// writing under a temporary name beside o.out; false with a reason.
bool openvideo(videoout& v, const options& o, const encoders& e, int64_t sent, const decodedtrack& track,
               uint64_t first, uint64_t last, std::string& why);
// As much of the bytes as ffmpeg takes now: their count, 0 when it takes none; -1 with why when it failed.
long pushvideo(videoout& v, const uint8_t* data, size_t size, std::string& why);
// True, with why, once ffmpeg has taken nothing for the timeout while frames waited: it is then stopped.
bool videostalled(videoout& v, std::string& why);
// Writes all of a frame, waiting as long as ffmpeg takes frames.
bool writevideo(videoout& v, const uint8_t* rgb, size_t size, std::string& why);
// Ends the input, waits for ffmpeg and renames its file over o.out once ffprobe finds every frame sent in
// it; false when any of it failed (the temporary is gone then). why says ffmpeg's end rather than the
// broken pipe it left.
bool closevideo(videoout& v, std::string& why);
// Stops ffmpeg and removes its file.
void abandonvideo(videoout& v);
// The same after a failure: when ffmpeg has ended by itself (within a second), its own end says more
// than the broken pipe it left, and why takes it.
void failvideo(videoout& v, std::string& why);

// Frames handed to ffmpeg by a thread of their own, a few at most waiting, so the drawing never waits for
// the encoder to take a frame.
struct videoqueue {
    videoout* v = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> frames;
    bool closing = false;
    std::string error;  // the first failure; nothing more is written after it
    std::thread writer;
    videoqueue() = default;
    videoqueue(const videoqueue&) = delete;
    videoqueue& operator=(const videoqueue&) = delete;
    ~videoqueue();
};

void startqueue(videoqueue& q, videoout& v);
// Hands a frame over (rgb is taken); false with why once a write has failed.
bool queueframe(videoqueue& q, std::vector<uint8_t>& rgb, std::string& why);
// Waits for every frame to be written; false with why when one was not.
bool finishqueue(videoqueue& q, std::string& why);

// Writes all of it to a blocking descriptor, through interruptions; false with errno set.
bool writeall(int fd, const void* data, size_t size);
