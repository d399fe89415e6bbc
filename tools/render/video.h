#pragma once
// Video through the ffmpeg program, in segments: frames [k * L, (k + 1) * L) of the range, L from the rate
// alone, each encoded to an MP4 piece of its own by an ffmpeg of its own (so starting on a key frame),
// several at once; then the pieces joined by the concat demuxer with stream copy, every frame's duration
// kept, and the soundtrack of the range encoded once beside them. Whatever the jobs, the same pieces,
// so the same bytes.
#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/timeline.h"
#include "io/outfile.h"
#include "platform/sound.h"
#include "tools/render/args.h"
#include "tools/render/ffmpeg.h"

// Frames in a segment at a rate: two seconds' worth, at most 500.
int64_t segmentframes(fraction rate);

struct videoout {
    const options* o = nullptr;
    encoders e;
    int64_t count = 0;    // frames in all
    int64_t seglen = 1;
    size_t maxlive = 2;   // encoders at once, fed or finishing: each holds frames of its own
    outfile file;         // the output's temporary, written by the join through its descriptor
    std::string pieces;   // the private folder the pieces are made in
    int piecesfd = -1;
    std::vector<bool> started;           // by segment
    std::map<int64_t, ffmpegrun> live;   // segment -> its encoder, being fed or finishing
    ~videoout();  // an output not closed is abandoned
};

// The argument vectors: a segment's encoder (raw frames in, an MP4 piece on descriptor 4) and the join.
std::vector<std::string> segmentargs(const options& o);
std::vector<std::string> joinargs(const options& o, const std::string& list, const std::string& out);

// Makes the output's temporary and the pieces' folder for count frames, with at most `encoders` encoders
// at once; false with a reason.
bool openvideo(videoout& v, const options& o, const encoders& e, int64_t count, int32_t encoders, std::string& why);
// Hands frame i's bytes from offset on to its segment's encoder, as much as it takes now (starting the
// encoder on the segment's first frame, when fewer than maxlive run); offset moves on. False with why
// when the encoder failed.
bool pushvideo(videoout& v, int64_t i, const uint8_t* rgb, size_t size, size_t& offset, std::string& why);
// Collects the encoders that ended; false with why when one failed or hung.
bool checkvideo(videoout& v, std::string& why);
// The descriptors of encoders that were not taking frames, to wait on (POLLOUT).
void videowaits(const videoout& v, std::vector<pollfd>& fds);
// Writes all of frame i, waiting as long as its encoder takes frames.
bool writevideo(videoout& v, int64_t i, const uint8_t* rgb, size_t size, std::string& why);
// Waits for every encoder, joins the pieces with the samples [first, last) of the soundtrack (silence past its
// end), and renames the video over o.out once ffprobe counts every frame in it; false with why when any
// of it failed (nothing is left then).
bool closevideo(videoout& v, const decodedmusic& music, uint64_t first, uint64_t last, std::string& why);
// Stops every encoder and removes the pieces and the temporary.
void abandonvideo(videoout& v);
// The same after a failure elsewhere: an encoder that ended by itself says more than the pipe it broke.
void failvideo(videoout& v, std::string& why);

// Frames handed to the encoders by a thread of their own, a few at most waiting, so the drawing never
// waits for an encoder to take a frame.
struct videoqueue {
    videoout* v = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> frames;
    int64_t next = 0;  // the index of the first waiting
    bool closing = false;
    std::string error;  // the first failure; nothing more is written after it
    std::thread writer;
    videoqueue() = default;
    videoqueue(const videoqueue&) = delete;
    videoqueue& operator=(const videoqueue&) = delete;
    ~videoqueue();
};

void startqueue(videoqueue& q, videoout& v);
// Hands the next frame over (rgb is taken); false with why once a write has failed.
bool queueframe(videoqueue& q, std::vector<uint8_t>& rgb, std::string& why);
// Waits for every frame to be written; false with why when one was not.
bool finishqueue(videoqueue& q, std::string& why);
