// Where a decoded soundtrack is heard: the stream position and play time that the live stream and the
// exporter's virtual clock both take from one mapping, and the soundtrack decoded to its end for it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/sound.h"
#include "platform/streampos.h"
#include "tests/heard.h"
#include "tests/scratchdir.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

TEST(StreamPosition, TheLastFrameStartedIsHeardAndTheFileSizeAfterTheEnd) {
    // A frame that decodes to nothing (offset 900) shares its start with the next one.
    const std::deque<framemark> marks = {{0, 100}, {47, 500}, {1199, 900}, {1199, 1300}, {2351, 1700}};
    struct row {
        const char* what;
        bool finished;
        uint64_t heard;
        int32_t position;
    };
    const row rows[] = {
        {"the first sample", false, 0, 100},
        {"the last sample of the first frame", false, 46, 100},
        {"the first of the second", false, 47, 500},
        {"an empty frame is passed over", false, 1199, 1300},
        {"inside the last frame", true, 3000, 1700},
        {"decoding not finished: the last frame so far", false, 9000, 1700},
        {"every frame heard: the file's size", true, 3503, 4000},
        {"long after the end", true, 1000000, 4000},
    };
    for (const row& r : rows) EXPECT_EQ(heardposition(marks, r.finished, 3503, 4000, r.heard), r.position) << r.what;
    EXPECT_EQ(heardposition({}, false, 0, 4000, 10), 0) << "nothing decoded yet";
}

TEST(StreamPosition, PlayTimeIsWholeMillisecondsOfTheSamplesHeard) {
    struct row {
        uint64_t heard;
        int32_t ms;
    };
    const row rows[] = {{0, 0}, {44, 0}, {45, 1}, {44099, 999}, {44100, 1000}, {441000 * 60, 600000}};
    for (const row& r : rows) EXPECT_EQ(heardtime(r.heard, 44100), r.ms) << r.heard;
}

TEST(DecodeMusic, EveryAudioFrameMarkedAtItsOwnOffsetGaplessToTheLastSample) {
    scratchdir dir;
    heard h(dir.path);
    std::vector<int16_t> pcm;
    for (int i = 0; i < 44100; i++) {
        int16_t s = int16_t(std::lround(3000 * std::sin(i * 0.05)));
        pcm.push_back(s);
        pcm.push_back(s);
    }
    const std::vector<uint8_t> mp3 = encodemp3(pcm, 2, 44100, 128);
    ASSERT_TRUE(writefile(dir.at("data/track.mp3"), mp3));
    const std::vector<mp3frame> frames = mp3frames(mp3);
    ASSERT_GT(frames.size(), 3u);

    decodedmusic t;
    ASSERT_EQ(decodemusic(h.ctx, "data\\TRACK.mp3", 44100, t), 0);  // a system path, matched without regard to case
    EXPECT_EQ(t.rate, 44100);
    EXPECT_EQ(t.frames, 44100u) << "the encoder's delay and padding are taken off";
    EXPECT_EQ(t.pcm.size(), 2 * t.frames);
    EXPECT_EQ(t.filesize, int64_t(mp3.size()));
    uint64_t decoded = 0;
    EXPECT_EQ(decodemp3(mp3.data(), mp3.size(), 44100, &decoded), 0);
    EXPECT_EQ(decoded, t.frames);

    // The Info frame holds no audio; each other frame is marked at its header's offset.
    ASSERT_EQ(t.marks.size(), frames.size() - 1);
    EXPECT_EQ(t.marks[0].start, 0u);
    for (size_t k = 0; k < t.marks.size(); k++) {
        EXPECT_EQ(t.marks[k].offset, int64_t(frames[k + 1].offset)) << "mark " << k;
        if (k >= 2) {
            EXPECT_EQ(t.marks[k].start - t.marks[k - 1].start, 1152u) << "mark " << k;
        }
    }

    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t code;
    };
    const row rows[] = {{"not MPEG audio", std::vector<uint8_t>(5000, 'x'), sounderr_format},
                        {"empty", {}, sounderr_format}};
    for (const row& r : rows) {
        ASSERT_TRUE(writefile(dir.at("data/bad.mp3"), r.bytes));
        EXPECT_EQ(decodemusic(h.ctx, "data\\bad.mp3", 44100, t), r.code) << r.what;
        EXPECT_TRUE(t.marks.empty() && t.pcm.empty()) << r.what;
    }
    EXPECT_EQ(decodemusic(h.ctx, "data\\none.mp3", 44100, t), sounderr_nofile);
}

}  // namespace
