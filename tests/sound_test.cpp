#include <gtest/gtest.h>
#include <mpg123.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/errortext.h"
#include "platform/sound.h"
#include "tests/scratchdir.h"
#include "tools/writer/mp3.h"

namespace {

struct decoded {
    long rate = 0;
    int channels = 0;
    std::vector<int16_t> pcm;
};

// Decodes a whole file with gapless trimming, as the stream does.
decoded decodefile(const std::string& path) {
    decoded d;
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    int enc = 0;
    if (mpg123_open(mh, path.c_str()) == MPG123_OK && mpg123_getformat(mh, &d.rate, &d.channels, &enc) == MPG123_OK) {
        unsigned char buf[16384];
        size_t got = 0;
        int r;
        do {
            r = mpg123_read(mh, buf, sizeof buf, &got);
            const int16_t* s = reinterpret_cast<const int16_t*>(buf);
            d.pcm.insert(d.pcm.end(), s, s + got / 2);
        } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
    }
    mpg123_delete(mh);
    return d;
}

TEST(Mp3Writer, EncodesAtTheInputRateAndDecodesToTheSameLength) {
    struct row {
        int channels, rate, kbps, frames;
    };
    const row rows[] = {{2, 44100, 128, 44100}, {1, 44100, 64, 30000}, {2, 22050, 64, 11025}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << " ch " << r.rate << " Hz");
        std::vector<uint8_t> mp3 = encodemp3(tonepcm(r.channels, r.rate, r.frames), r.channels, r.rate, r.kbps);
        ASSERT_FALSE(mp3.empty());
        showdir dir({{"t.mp3", mp3}});
        decoded d = decodefile(dir.path + "/t.mp3");
        EXPECT_EQ(d.rate, r.rate);
        EXPECT_EQ(d.channels, r.channels);
        // The Info frame's delay and padding let the decoder trim to exactly what went in.
        EXPECT_EQ(d.pcm.size(), size_t(r.frames) * size_t(r.channels));
        double sum = 0;
        for (int16_t s : d.pcm) sum += double(s) * s;
        EXPECT_NEAR(std::sqrt(sum / double(d.pcm.size())), 8000 / std::sqrt(2.0), 600);
    }
}

TEST(Mp3Writer, RefusesBadArguments) {
    std::vector<int16_t> pcm = tonepcm(2, 44100, 1000);
    EXPECT_TRUE(encodemp3(pcm, 3, 44100, 128).empty());
    EXPECT_TRUE(encodemp3(pcm, 0, 44100, 128).empty());
    EXPECT_TRUE(encodemp3(pcm, 2, 0, 128).empty());
    EXPECT_TRUE(encodemp3(pcm, 2, 44100, 0).empty());
    pcm.pop_back();
    EXPECT_TRUE(encodemp3(pcm, 2, 44100, 128).empty());  // half a stereo frame
}

TEST(Mp3Writer, FrameListCoversTheFileFrameByFrame) {
    std::vector<uint8_t> mp3 = encodemp3(tonepcm(2, 44100, 44100), 2, 44100, 128);
    std::vector<mp3frame> frames = mp3frames(mp3);
    ASSERT_GT(frames.size(), 38u);  // a second is 38.3 frames of 1152 samples, plus delay, padding and the Info frame
    size_t at = 0;
    for (const mp3frame& f : frames) {
        EXPECT_EQ(f.offset, at);
        EXPECT_EQ(f.samplerate, 44100);
        EXPECT_EQ(f.samples, 1152);
        EXPECT_TRUE(f.size == 417 || f.size == 418) << f.size;  // 128 kbps at 44.1 kHz, with and without padding
        at += f.size;
    }
    EXPECT_EQ(at, mp3.size());

    // An ID3v2 tag in front moves every offset; bytes that are no frame end the list.
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    tagged.resize(30, 0);
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    tagged.insert(tagged.end(), {0xff, 0xfb, 0x90});  // a header cut short
    std::vector<mp3frame> moved = mp3frames(tagged);
    ASSERT_EQ(moved.size(), frames.size());
    EXPECT_EQ(moved[0].offset, 30u);
    EXPECT_EQ(moved.back().offset, frames.back().offset + 30);

    EXPECT_TRUE(mp3frames({}).empty());
    EXPECT_TRUE(mp3frames({1, 2, 3, 4, 5, 6, 7, 8}).empty());
}


// The library's life in a test: init on the default (dummy) device, close whatever happens.
struct soundsession {
    bool ok;
    soundsession() { ok = soundinit(44100, 16, 0); }
    ~soundsession() { soundclose(); }
};

void sleepms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using wallclock = std::chrono::steady_clock;

double msince(wallclock::time_point t) {
    return std::chrono::duration<double, std::milli>(wallclock::now() - t).count();
}

// Index of the frame that starts at a byte offset; -1 when no frame does.
int frameat(const std::vector<mp3frame>& frames, int32_t offset) {
    for (size_t i = 0; i < frames.size(); i++)
        if (frames[i].offset == size_t(offset)) return int(i);
    return -1;
}

TEST(Sound, PlayTimeRunsAtTheRealRateAndPositionFollowsTheFrames) {
    // One second of stereo at 44.1 kHz: frame 0 is the Info frame, frame 1 decodes to the first 47 output
    // frames (1152 less LAME's delay of 576 and the decoder's 529), every later frame to 1152 more.
    std::vector<uint8_t> mp3 = encodemp3(tonepcm(2, 44100, 44100), 2, 44100, 128);
    std::vector<mp3frame> frames = mp3frames(mp3);
    showdir dir({{"track.mp3", mp3}});
    std::string path = dir.path + "/track.mp3";

    soundsession session;
    ASSERT_TRUE(session.ok) << errortext(sounderror());
    soundstream* s = openstream({}, path.c_str(), 4176);
    ASSERT_NE(s, nullptr) << errortext(sounderror());
    EXPECT_EQ(streamtime(s), 0);
    EXPECT_EQ(streamposition(s), int32_t(frames[1].offset));  // nothing heard yet: the first audio frame
    sleepms(100);
    EXPECT_EQ(streamtime(s), 0) << "the clock starts with play";

    ASSERT_GE(playstream(-1, s), 0);
    const wallclock::time_point start = wallclock::now();
    int32_t lasttime = 0, lastpos = 0;
    bool sawend = false;
    while (msince(start) < 1600) {
        int32_t t = streamtime(s);
        int32_t p = streamposition(s);
        ASSERT_GE(t, lasttime);
        ASSERT_GE(p, lastpos);
        lasttime = t;
        lastpos = p;
        if (p == int32_t(mp3.size())) {
            sawend = true;
            EXPECT_GE(t, 1000 - 30) << "the end is reached only once the track is heard";
        } else {
            int k = frameat(frames, p);
            ASSERT_GE(k, 1) << "position " << p << " is no audio frame";
            // The frame being heard holds the sample of the play time (the two reads are a moment apart).
            int64_t sample = int64_t(t) * 441 / 10;
            int64_t first = k == 1 ? 0 : 47 + int64_t(k - 2) * 1152;
            EXPECT_GE(sample, first - 1152) << "t " << t << " frame " << k;
            EXPECT_LE(sample, first + 1152 + 1152) << "t " << t << " frame " << k;
        }
        sleepms(5);
    }
    const double wall = msince(start);
    EXPECT_TRUE(sawend);
    // After the end the clock keeps counting at the device's rate. Generous: the device is a dummy on a
    // shared machine, and a buffer (23 ms) may still be pending.
    EXPECT_GT(lasttime, 1100);
    EXPECT_GT(lasttime, wall * 0.8) << wall;
    EXPECT_LT(lasttime, wall * 1.1 + 50) << wall;
    EXPECT_EQ(streamposition(s), int32_t(mp3.size()));
    EXPECT_TRUE(closestream(s));
}

TEST(Sound, DevicePlaysTheDecodedSoundtrackGaplessThenSilence) {
    // The disk driver writes what the device plays to a file, at the real rate.
    struct row {
        int channels, rate;
    };
    const row rows[] = {{2, 44100}, {1, 44100}, {1, 22050}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << " ch " << r.rate << " Hz");
        const int frames = r.rate / 2;
        showdir dir({{"t.mp3", encodemp3(tonepcm(r.channels, r.rate, frames, 300), r.channels, r.rate, 96)}});
        std::string path = dir.path + "/t.mp3";
        std::string out = dir.path + "/out.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
        {
            soundsession session;
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            ASSERT_TRUE(session.ok) << errortext(sounderror());
            soundstream* s = openstream({}, path.c_str(), 4176);
            ASSERT_NE(s, nullptr);
            ASSERT_GE(playstream(-1, s), 0);
            const wallclock::time_point start = wallclock::now();
            while (streamtime(s) < 700 && msince(start) < 5000) sleepms(10);
            ASSERT_GE(streamtime(s), 700);
        }  // closing the library with the stream open
        std::vector<int16_t> played;
        if (FILE* f = std::fopen(out.c_str(), "rb")) {
            int16_t buf[4096];
            size_t n;
            while ((n = std::fread(buf, 2, 4096, f)) > 0) played.insert(played.end(), buf, buf + n);
            std::fclose(f);
        }
        // What the decoder makes of the file, brought to 44.1 kHz stereo as the stream does.
        decoded want = decodefile(path);
        std::vector<int16_t> expect;
        const size_t step = r.rate == 44100 ? 1 : 0;
        if (step) {
            for (size_t i = 0; i < want.pcm.size(); i += size_t(want.channels))
                for (int c = 0; c < 2; c++) expect.push_back(want.pcm[i + (want.channels == 2 ? size_t(c) : 0)]);
            // The device ran silent from init to play: line the two up at their first sound.
            auto nonzero = [](int16_t v) { return v != 0; };
            long lead = long(std::find_if(played.begin(), played.end(), nonzero) - played.begin()) -
                        long(std::find_if(expect.begin(), expect.end(), nonzero) - expect.begin());
            ASSERT_GE(lead, 0);
            ASSERT_EQ(lead % 2, 0);
            ASSERT_GE(played.size(), size_t(lead) + expect.size() + 2 * 4410);
            EXPECT_TRUE(std::equal(expect.begin(), expect.end(), played.begin() + lead)) << "the device played other samples";
            EXPECT_TRUE(std::all_of(played.begin() + lead + long(expect.size()), played.end(), [](int16_t v) { return v == 0; }));
        } else {
            // Resampled: the same length at the device rate, then silence.
            size_t first = 0, last = played.size();
            while (first < last && played[first] == 0) first++;
            while (last > first && played[last - 1] == 0) last--;
            EXPECT_NEAR(double(last - first) / 2, 22050, 100);
        }
        for (size_t i = 0; i + 1 < played.size(); i += 2) ASSERT_EQ(played[i], played[i + 1]) << "mono is upmixed";
    }
}

TEST(Sound, ErrorCodes) {
    std::vector<uint8_t> good = encodemp3(tonepcm(2, 44100, 4410), 2, 44100, 128);
    std::vector<uint8_t> noise(8000);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = uint8_t((i * 7919u) >> 3);
    std::vector<uint8_t> onlytag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4};
    std::vector<uint8_t> cut(good.begin(), good.begin() + 3);
    std::string text = "not an mp3 at all, just words\n";
    showdir dir({{"good.mp3", good},
                 {"empty.mp3", {}},
                 {"noise.mp3", noise},
                 {"tag.mp3", onlytag},
                 {"cut.mp3", cut},
                 {"text.mp3", std::vector<uint8_t>(text.begin(), text.end())}});
    mkdir((dir.path + "/folder.mp3").c_str(), 0755);

    // Before init.
    EXPECT_EQ(openstream({}, (dir.path + "/good.mp3").c_str(), 4176), nullptr);
    EXPECT_EQ(sounderror(), 2);

    soundsession session;
    ASSERT_TRUE(session.ok);
    EXPECT_FALSE(soundinit(44100, 16, 0));
    EXPECT_EQ(sounderror(), 1);
    EXPECT_FALSE(setsoundoutput(soundoutput())) << "the output is chosen before init";

    struct row {
        const char* name;
        int32_t code;
    };
    const row rows[] = {{"missing.mp3", 9},  {"nodir/track.mp3", 9}, {"empty.mp3", 10},   {"noise.mp3", 10},
                        {"tag.mp3", 10},     {"cut.mp3", 10},        {"text.mp3", 10},    {"folder.mp3", 11}};
    for (const row& r : rows) {
        std::string p = dir.path + "/" + r.name;
        EXPECT_EQ(openstream({}, p.c_str(), 4176), nullptr) << r.name;
        EXPECT_EQ(sounderror(), r.code) << r.name;
    }
    EXPECT_EQ(openstream({}, nullptr, 4176), nullptr);
    EXPECT_EQ(sounderror(), 15);

    // The error stays through calls that succeed, until the next failure.
    soundstream* s = openstream({}, (dir.path + "/GOOD.MP3").c_str(), 4176);  // found by the case fallback
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sounderror(), 15);
    EXPECT_GE(playstream(-1, s), 0);
    EXPECT_EQ(sounderror(), 15);
    EXPECT_FALSE(setreverb(7, 0.5f, 10.0f, 0.3f));
    EXPECT_EQ(sounderror(), 17);
    EXPECT_TRUE(closestream(s));
    EXPECT_FALSE(closestream(s)) << "a closed stream is no stream";
    EXPECT_EQ(sounderror(), 15);
    EXPECT_EQ(playstream(-1, s), -1);
    EXPECT_EQ(streamtime(s), 0);
    EXPECT_EQ(streamposition(nullptr), 0);
    EXPECT_FALSE(seekstream(s, 0));
    EXPECT_FALSE(pausestream(nullptr, true));
    EXPECT_EQ(sounderror(), 15);
}

// Noise: no stretch of it matches another, so a run of played samples says where in the soundtrack it is.
std::vector<int16_t> noisepcm(int frames) {
    std::vector<int16_t> pcm(size_t(frames) * 2);
    uint32_t x = 12345;
    for (int16_t& v : pcm) {
        x = x * 1664525u + 1013904223u;
        v = int16_t(int32_t(x >> 16) % 8000 - 4000);
    }
    return pcm;
}

// Where in `played` the decoded soundtrack's samples from `frame` on start the last time, checked over `frames`
// frames.
long findplayed(const std::vector<int16_t>& played, const decodedmusic& t, uint64_t frame, size_t frames) {
    const auto from = t.pcm.begin() + long(frame * 2);
    if (t.pcm.size() < frame * 2 + frames * 2) return -1;
    auto at = std::find_end(played.begin(), played.end(), from, from + 64);
    if (at == played.end() || size_t(played.end() - at) < frames * 2) return -1;
    return std::equal(from, from + long(frames * 2), at) ? long(at - played.begin()) : -1;
}

TEST(Sound, SeekPutsPlayTimeAndPositionAtTheFrameAsTheDecodedSoundtrackHasThem) {
    for (int rate : {44100, 22050}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        showdir dir({{"t.mp3", encodemp3(tonepcm(2, rate, rate * 2), 2, rate, 96)}});
        const std::string path = dir.path + "/t.mp3";
        decodedmusic t;
        ASSERT_EQ(decodemusic({}, path.c_str(), 44100, t), 0);
        soundsession session;
        ASSERT_TRUE(session.ok);
        soundstream* s = openstream({}, path.c_str(), 4176);
        ASSERT_NE(s, nullptr);
        // Around the first frames, inside and on the edges of later ones, the end and past it, and back.
        const uint64_t n = t.frames;
        for (uint64_t f : {uint64_t(0), uint64_t(1), uint64_t(46), uint64_t(47), uint64_t(48), uint64_t(1199),
                           uint64_t(1200), uint64_t(22051), n / 2, n - 1153, n - 1, n, n + 5000, uint64_t(100)}) {
            SCOPED_TRACE(testing::Message() << "frame " << f << " of " << n);
            ASSERT_TRUE(seekstream(s, f));
            EXPECT_EQ(streamtime(s), heardtime(f, 44100));
            EXPECT_EQ(streamposition(s), heardposition(t.marks, true, t.frames, t.filesize, f));
        }
    }
}

TEST(Sound, ASeekPlaysTheSoundtrackFromItsFrameAndPauseHoldsTheClock) {
    const int frames = 44100 * 3;
    showdir dir({{"t.mp3", encodemp3(noisepcm(frames), 2, 44100, 192)}});
    const std::string path = dir.path + "/t.mp3", out = dir.path + "/out.raw";
    decodedmusic t;
    ASSERT_EQ(decodemusic({}, path.c_str(), 44100, t), 0);
    const uint64_t back = 11111, ahead = 88888;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    {
        soundsession session;
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(session.ok);
        soundstream* s = openstream({}, path.c_str(), 4176);
        ASSERT_NE(s, nullptr);
        ASSERT_GE(playstream(-1, s), 0);
        sleepms(300);
        // Back, while playing: the clock starts again at the frame and runs on from it.
        const wallclock::time_point asked = wallclock::now();
        ASSERT_TRUE(seekstream(s, back));
        const wallclock::time_point sought = wallclock::now();
        // Playing, the clock may have run on from the frame by the time it is read (a slow build).
        const int32_t atseek = streamtime(s) - heardtime(back, 44100);
        EXPECT_GE(atseek, 0);
        EXPECT_LE(atseek, msince(asked) + 1);
        sleepms(400);
        const double since = msince(sought);
        const int32_t ran = streamtime(s) - heardtime(back, 44100);
        // The dummy device paces itself by sleeping and falls behind on a loaded machine: the lower bound
        // only asks that the clock runs on, the upper that it never outruns the wall.
        EXPECT_GT(ran, since * 0.4) << since;
        EXPECT_LT(ran, since * 1.1 + 30) << since;

        // Paused, the clock and the position hold, a seek included; resumed, they run on from there.
        ASSERT_TRUE(pausestream(s, true));
        const int32_t held = streamtime(s), heldpos = streamposition(s);
        sleepms(300);
        EXPECT_EQ(streamtime(s), held);
        EXPECT_EQ(streamposition(s), heldpos);
        ASSERT_TRUE(seekstream(s, ahead));
        sleepms(200);
        EXPECT_EQ(streamtime(s), heardtime(ahead, 44100));
        EXPECT_EQ(streamposition(s), heardposition(t.marks, true, t.frames, t.filesize, ahead));
        ASSERT_TRUE(pausestream(s, false));
        const wallclock::time_point resumed = wallclock::now();
        sleepms(500);
        const double playing = msince(resumed);
        const int32_t on = streamtime(s) - heardtime(ahead, 44100);
        EXPECT_GT(on, playing * 0.4) << playing;
        EXPECT_LT(on, playing * 1.1 + 30) << playing;
    }
    std::vector<int16_t> played;
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
        int16_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 2, 4096, f)) > 0) played.insert(played.end(), buf, buf + n);
        std::fclose(f);
    }
    // The device played the decoded soundtrack from each frame the stream was moved to, sample for sample.
    const long first = findplayed(played, t, 0, 4410), fromback = findplayed(played, t, back, 8820),
               fromahead = findplayed(played, t, ahead, 8820);
    EXPECT_GE(first, 0);
    EXPECT_GT(fromback, first);
    EXPECT_GT(fromahead, fromback);
}

TEST(Sound, ErrorTextComparesCodesUnsigned) {
    struct row {
        int32_t code;
        const char* text;
    };
    const row rows[] = {{0, "No errors"},
                        {9, "File not found"},
                        {12, "Not enough memory "},
                        {18, "Failed to allocate a new channel"},
                        {19, "Unknown error"},
                        {-1, "Unknown error"},
                        {INT32_MIN, "Unknown error"}};
    for (const row& r : rows) EXPECT_STREQ(errortext(r.code), r.text) << r.code;
}

TEST(Sound, NoOutputDevice) {
    setenv("SDL_AUDIODRIVER", "nosuchdevice", 1);
    bool ok = soundinit(44100, 16, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sounderror(), 3);
    EXPECT_STREQ(errortext(sounderror()), "Error initializing output device.");
    soundclose();  // harmless without init
    EXPECT_FALSE(soundinit(0, 16, 0));
    EXPECT_EQ(sounderror(), 15);
}

TEST(Sound, CorruptFramesAreSkippedAndClosingWhilePlayingIsSafe) {
    std::vector<uint8_t> mp3 = encodemp3(tonepcm(2, 44100, 22050), 2, 44100, 128);
    for (size_t i = mp3.size() / 2; i < mp3.size() / 2 + 600; i++) mp3[i] = uint8_t(i * 37);
    showdir dir({{"t.mp3", mp3}});
    std::string path = dir.path + "/t.mp3";
    soundsession session;
    ASSERT_TRUE(session.ok);
    soundstream* a = openstream({}, path.c_str(), 4176);
    soundstream* b = openstream({}, path.c_str(), 4176);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_GE(playstream(-1, a), 0);
    ASSERT_GE(playstream(-1, b), 0);
    sleepms(50);
    EXPECT_TRUE(closestream(b));  // mid-play
    const wallclock::time_point start = wallclock::now();
    while (streamposition(a) != int32_t(mp3.size()) && msince(start) < 5000) sleepms(10);
    EXPECT_EQ(streamposition(a), int32_t(mp3.size())) << "playback goes on past the damage to the end";
}

}  // namespace
