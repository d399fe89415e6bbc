#include "platform/streampos.h"

#include <algorithm>

int32_t heardposition(const std::deque<framemark>& marks, bool finished, uint64_t total, int64_t filesize,
                      uint64_t heard) {
    if (finished && heard >= total) return int32_t(filesize);
    if (marks.empty()) return 0;
    // Frames that decode to nothing share their start with the next one; the later of them is heard.
    auto after = std::upper_bound(marks.begin(), marks.end(), heard,
                                  [](uint64_t h, const framemark& m) { return h < m.start; });
    return int32_t(after == marks.begin() ? marks.front().offset : (after - 1)->offset);
}

int32_t heardtime(uint64_t heard, int32_t rate) { return int32_t(heard * 1000 / uint64_t(rate)); }
