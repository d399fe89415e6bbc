#pragma once
// PNG frames written on worker threads while the next frames are drawn: each file's bytes depend on its
// pixels alone, so the order the workers finish in changes nothing.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pngqueue {
    struct job {
        std::string path;
        std::vector<uint8_t> rgb;
    };
    int32_t width = 0, height = 0;
    int level = 1;
    int notify = -1;   // a byte is written here for every file made, when >= 0
    size_t limit = 0;  // frames waiting at most
    std::mutex lock;
    std::condition_variable changed;
    std::deque<job> jobs;
    bool closing = false;
    int64_t written = 0;
    std::string error;  // the first failure
    std::vector<std::thread> workers;

    pngqueue() = default;
    pngqueue(const pngqueue&) = delete;
    pngqueue& operator=(const pngqueue&) = delete;
    ~pngqueue();
};

// threads: how many files are compressed at once.
void startpngs(pngqueue& q, int32_t width, int32_t height, int level, int threads);
// Hands a frame over (rgb is taken); false once a file has failed, with why.
bool queuepng(pngqueue& q, const std::string& path, std::vector<uint8_t>& rgb, std::string& why);
// Files made so far.
int64_t pngswritten(pngqueue& q);
// Waits for every file; false when one failed.
bool finishpngs(pngqueue& q, std::string& why);
