/*
 * Writes PNG frames on a pool of threads fed through a bounded queue. queuepng blocks while jobs
 * is full; work takes from the front and runs writepng outside the lock. One mutex guards the
 * queue, and one condition variable serves both waits. finishpngs drains the queue, while the
 * destructor drops what still waits.
 */
#include "tools/render/pngqueue.h"

#include <unistd.h>

#include <algorithm>

#include "tools/render/pngout.h"

namespace {

void work(pngqueue* q) {
    for (;;) {
        pngqueue::job j;
        {
            std::unique_lock<std::mutex> g(q->lock);
            q->changed.wait(g, [q] { return q->closing || !q->jobs.empty(); });
            // closing alone does not end a worker: jobs still queued are written first.
            if (q->jobs.empty()) return;
            j = std::move(q->jobs.front());
            q->jobs.pop_front();
            q->changed.notify_all();
        }
        std::string why;
        bool ok = writepng(j.path, j.rgb.data(), q->width, q->height, q->level, why);
        std::lock_guard<std::mutex> g(q->lock);
        if (!ok) {
            if (q->error.empty()) q->error = why;
            q->changed.notify_all();
        } else {
            q->written++;
            const char one = 1;
            // The parent counts these for its progress line; a parent gone is told by other means.
            if (q->notify >= 0 && ::write(q->notify, &one, 1) < 0) {
            }
        }
    }
}

}  // namespace

pngqueue::~pngqueue() {
    {
        std::lock_guard<std::mutex> g(lock);
        closing = true;
        jobs.clear();
    }
    changed.notify_all();
    for (std::thread& t : workers) t.join();
}

void startpngs(pngqueue& q, int32_t width, int32_t height, int level, int threads) {
    q.width = width;
    q.height = height;
    q.level = level;
    const int n = std::max(threads, 1);
    // With 4 threads 8 frames may wait, besides the 4 being written.
    q.limit = size_t(2 * n);
    for (int i = 0; i < n; i++) q.workers.emplace_back(work, &q);
}

int64_t pngswritten(pngqueue& q) {
    std::lock_guard<std::mutex> g(q.lock);
    return q.written;
}

bool queuepng(pngqueue& q, const std::string& path, std::vector<uint8_t>& rgb, std::string& why) {
    std::unique_lock<std::mutex> g(q.lock);
    // An error also ends the wait; rgb is then left with the caller.
    q.changed.wait(g, [&q] { return q.jobs.size() < q.limit || !q.error.empty(); });
    if (!q.error.empty()) {
        why = q.error;
        return false;
    }
    q.jobs.push_back({path, std::move(rgb)});
    q.changed.notify_all();
    return true;
}

bool finishpngs(pngqueue& q, std::string& why) {
    {
        std::lock_guard<std::mutex> g(q.lock);
        q.closing = true;
    }
    q.changed.notify_all();
    for (std::thread& t : q.workers) t.join();
    q.workers.clear();
    // The workers are joined, so error can be read without the lock.
    if (q.error.empty()) return true;
    why = q.error;
    return false;
}
