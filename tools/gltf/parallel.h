#pragma once
// Work spread over threads: f(i) once for every i below n, on at most threads threads (0: as many as
// the machine runs at once). The order the calls run in is no one's to rely on; what they write is
// each its own.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

template <typename fn>
void parallelfor(size_t n, unsigned threads, fn f) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<size_t>(threads, n));
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t i; (i = next.fetch_add(1)) < n;) f(i);
    };
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < threads; k++) {
        // A thread the system will not start leaves its share to the others.
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    work();
    for (std::thread& t : pool) t.join();
}
