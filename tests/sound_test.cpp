#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/writer/mp3.h"

namespace {

// A tone of the given length, the same on every channel.
std::vector<int16_t> tone(int channels, int rate, int frames, double hz = 440.0, double amp = 8000.0) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; i++) {
        int16_t s = int16_t(std::lround(amp * std::sin(2 * M_PI * hz * i / rate)));
        for (int c = 0; c < channels; c++) pcm.push_back(s);
    }
    return pcm;
}

struct tempdir {
    std::string path;
    tempdir() {
        char tmpl[] = "/tmp/mirewort-sound-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~tempdir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string p = path + "/" + name;
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }
};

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
    tempdir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << " ch " << r.rate << " Hz");
        std::vector<uint8_t> mp3 = encodemp3(tone(r.channels, r.rate, r.frames), r.channels, r.rate, r.kbps);
        ASSERT_FALSE(mp3.empty());
        decoded d = decodefile(dir.write("t.mp3", mp3));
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
    std::vector<int16_t> pcm = tone(2, 44100, 1000);
    EXPECT_TRUE(encodemp3(pcm, 3, 44100, 128).empty());
    EXPECT_TRUE(encodemp3(pcm, 0, 44100, 128).empty());
    EXPECT_TRUE(encodemp3(pcm, 2, 0, 128).empty());
    EXPECT_TRUE(encodemp3(pcm, 2, 44100, 0).empty());
    pcm.pop_back();
    EXPECT_TRUE(encodemp3(pcm, 2, 44100, 128).empty());  // half a stereo frame
}

TEST(Mp3Writer, FrameListCoversTheFileFrameByFrame) {
    std::vector<uint8_t> mp3 = encodemp3(tone(2, 44100, 44100), 2, 44100, 128);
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

}  // namespace
