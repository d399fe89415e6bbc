#pragma once
// One run of the ffmpeg program: raw frames written to its standard input without blocking, its end
// awaited with a watchdog, its status told in words; and ffprobe's count of the frames in a file.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The program's full path, searched on PATH as a shell would; empty when it is not there.
std::string findprogram(const std::string& name);

// The programs a video needs, found before any work.
struct encoders {
    std::string ffmpeg;   // full path
    std::string ffprobe;  // full path: what ffmpeg wrote is counted before it is kept
};

// How long ffmpeg may take no frames (or, at the end, use no processor time) before it counts as hung:
// 30 s, or MIREWORT_FFMPEG_TIMEOUT seconds.
std::chrono::milliseconds ffmpegtimeout();
// A timeout as its lines say it: "30 s", "1500 ms".
std::string timeouttext(std::chrono::milliseconds t);

struct ffmpegrun {
    pid_t pid = -1;
    int fd = -1;  // its standard input, non-blocking; -1 once closed
    bool blocked = false;  // it was not taking frames at the last try
    std::chrono::steady_clock::time_point blockedsince;
    // Once the input is closed: the processor time it had used when it last moved, and when that was.
    long long ticks = -1;
    std::chrono::steady_clock::time_point moved;
    ffmpegrun() = default;
    ffmpegrun(const ffmpegrun&) = delete;
    ffmpegrun& operator=(const ffmpegrun&) = delete;
    ~ffmpegrun();  // kills one still running
};

// Starts ffmpeg with args (argv[0] included) in a process group of its own: its standard input a pipe
// (r.fd), and given[i] on descriptor 3 + i where it is >= 0. False with why.
bool startffmpeg(ffmpegrun& r, const std::string& ffmpeg, std::vector<std::string> args, const std::vector<int>& given,
                 std::string& why);
// As much of the bytes as it takes now: their count, 0 when it takes none; -1 with why when it failed.
long pushffmpeg(ffmpegrun& r, const uint8_t* data, size_t size, std::string& why);
// True, with why, once it has taken nothing for the timeout while frames waited: it is then killed.
bool ffmpegstalled(ffmpegrun& r, std::string& why);
// Ends its input; pollffmpeg then tells 1 when it ended well, 0 while it runs, -1 with why when it
// failed or used no processor time for the timeout (killed then).
void closeffmpeg(ffmpegrun& r);
int pollffmpeg(ffmpegrun& r, std::string& why);
// The same, waiting for the end.
bool waitffmpeg(ffmpegrun& r, std::string& why);
// After a failure elsewhere: when it ended by itself (within a second), its own end says more than the
// broken pipe it left, and why takes it. It is killed either way.
void failffmpeg(ffmpegrun& r, std::string& why);
void killffmpeg(ffmpegrun& r);

// The video frames ffprobe counts in the file open at fd; -1 when it finds no video.
long long countframes(const std::string& ffprobe, int fd);

// Writes all of it to a blocking descriptor, through interruptions; false with errno set.
bool writeall(int fd, const void* data, size_t size);
