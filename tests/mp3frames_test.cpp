// The web build's frame walk against the native decoder: on the same bytes, every mark (where a
// frame's samples start, the frame's offset), the soundtrack's length and the error must be the same.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "platform/web/mp3frames.h"
#include "tests/heard.h"
#include "tests/scratchdir.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes tone(int channels, int rate, double seconds, int kbps, bool infotag = true, int vbr = -1) {
    // A sweep, so a VBR encoder has frames of different sizes to write.
    const int n = int(seconds * rate);
    std::vector<int16_t> pcm = tonepcm(channels, rate, n, 300.0, 7000);
    std::vector<int16_t> high = tonepcm(channels, rate, n, 5000.0, 3000);
    // i / channels is the sample's position in time, so both channels switch together. Every
    // second block of 4096 samples, about 93 ms at 44100 Hz, gets the other tone added to a halved
    // first one, and the halving leaves room for the sum in 16 bits.
    for (size_t i = 0; i < pcm.size(); i++)
        if ((i / size_t(channels) / 4096) % 2) pcm[i] = int16_t(pcm[i] / 2 + high[i]);
    return encodemp3(pcm, channels, rate, kbps, infotag, vbr);
}

// The file with `insert` put in before frame k (k counts the Info frame too).
bytes splice(const bytes& mp3, size_t k, const bytes& insert) {
    // Offsets come from the file before anything is put in. When two pieces go into one file, the
    // later position is therefore spliced first, or k would be counted in an already changed
    // stream. at(k) throws if there is no such frame.
    const std::vector<mp3frame> frames = mp3frames(mp3);
    bytes out(mp3.begin(), mp3.begin() + long(frames.at(k).offset));
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), mp3.begin() + long(frames.at(k).offset), mp3.end());
    return out;
}

// `count` frames of the header's kind with silent (all-zero) bodies: layers and flags LAME does not write.
bytes silentframes(uint32_t header, int count) {
    bytes one = {uint8_t(header >> 24), uint8_t(header >> 16), uint8_t(header >> 8), uint8_t(header)};
    // The header is followed by plenty of zeros so that mp3frames can measure a whole frame, and
    // the buffer is then cut to that size. For 0xfffb9064, layer III at 128 kbit/s and 44100 Hz,
    // that is 417 bytes.
    one.resize(4000, 0);
    const std::vector<mp3frame> f = mp3frames(one);
    bytes out;
    // A header that mp3frames does not accept gives an empty result, which the table test reports
    // as a failure instead of comparing two empty files.
    if (f.empty()) return out;
    one.resize(f[0].size);
    for (int i = 0; i < count; i++) out.insert(out.end(), one.begin(), one.end());
    return out;
}

// Free-format frames (a header with no bitrate), silent, `body` bytes after each header.
bytes freeframes(const std::vector<uint32_t>& headers, size_t body) {
    bytes out;
    // The size of a free-format frame is not in its header and has to be found from the distance
    // to the next matching one, so the caller sets it through body.
    for (uint32_t h : headers) {
        out.insert(out.end(), {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)});
        out.resize(out.size() + body, 0);
    }
    return out;
}

bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Holds the characters without a closing zero; apetag adds one itself where its key needs it.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The tag's size is stored seven bits to a byte, so no size byte can look like the start of a
// frame sync: a body of 300 becomes 0, 0, 2, 44, as 2 * 128 + 44 = 300. It leaves out the 10-byte
// header and the footer. body must be at least 16, the length of the one text frame, or the resize
// would cut that frame.
bytes id3v2(size_t body, bool footer) {
    bytes tag = {'I', 'D', '3', 4, 0, uint8_t(footer ? 0x10 : 0), uint8_t(body >> 21 & 0x7f),
                 uint8_t(body >> 14 & 0x7f), uint8_t(body >> 7 & 0x7f), uint8_t(body & 0x7f)};
    bytes frame = text("TIT2");
    frame.insert(frame.end(), {0, 0, 0, 6, 0, 0, 3, 'm', 'i', 'r', 'e', 0});
    frame.resize(body, 0);  // the rest is padding
    tag.insert(tag.end(), frame.begin(), frame.end());
    if (footer) tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10, tag[6], tag[7], tag[8], tag[9]});
    return tag;
}

// An ID3v1 tag is always 128 bytes and is found by its place at the very end of the file, so
// callers append it last.
bytes id3v1() {
    bytes tag = text("TAG");
    tag.resize(128, ' ');
    return tag;
}

// APEv2 with its header: 32 bytes of header, the items, 32 of footer. The item's value holds
// what looks like a frame header, which only skipping the tag whole steps over.
bytes apetag() {
    bytes items = {8, 0, 0, 0, 0, 0, 0, 0};
    bytes key = cat(text("Cover"), {0});
    items.insert(items.end(), key.begin(), key.end());
    items.insert(items.end(), {0xff, 0xfb, 0x90, 0x64, 0, 0, 0, 0});
    // The size counts the items and the footer but not the header: 8 + 6 + 8 bytes of item plus 32
    // gives 54.
    const uint32_t size = uint32_t(items.size() + 32);
    // Header and footer share one layout and differ in the top byte of the flags: 0xa0 says that
    // the tag has a header and that this block is it, 0x80 marks the footer of a tag with a
    // header.
    auto block = [&](uint8_t flags) {
        bytes b = text("APETAGEX");
        b.insert(b.end(), {0xd0, 0x07, 0, 0, uint8_t(size), uint8_t(size >> 8), 0, 0, 1, 0, 0, 0, 0, 0, 0, flags});
        b.resize(32, 0);
        return b;
    };
    return cat(cat(block(0xa0), items), block(0x80));
}

// The Info frame with LAME's fields blanked: a bare Xing header that counts the frames only.
bytes bareinfo(bytes mp3) {
    const std::vector<mp3frame> frames = mp3frames(mp3);
    // The sum is 156. The 32 bytes of side info hold for MPEG-1 stereo only, so this and recount
    // fit the 44100 Hz stereo file and not the mono or lower-rate ones.
    const size_t lame = 4 + 32 + 4 + 4 + 4 + 4 + 100 + 4;  // header, side info, tag, flags, frames, bytes, toc, quality
    for (size_t i = lame; i < frames.at(0).size; i++) mp3[i] = 0;
    return mp3;
}

// The Info frame's count of frames set to `frames`.
bytes recount(bytes mp3, uint32_t frames) {
    const size_t at = 4 + 32 + 4 + 4;  // header, side info, tag, flags
    // The count is stored with its high byte first, so 20 is written as 0, 0, 0, 20.
    for (int i = 0; i < 4; i++) mp3[at + size_t(i)] = uint8_t(frames >> (24 - 8 * i));
    return mp3;
}

// A file that cannot be opened gives an empty result, which the caller has to check, because two
// walks over nothing would agree.
bytes slurpshow() {
    bytes b;
    std::FILE* f = std::fopen((std::string(MIREWORT_BIN_DIR) + "/show/data/track.mp3").c_str(), "rb");
    if (!f) return b;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

std::string describe(const std::deque<framemark>& marks, size_t k) {
    if (k >= marks.size()) return "none";
    return "{" + std::to_string(marks[k].start) + ", " + std::to_string(marks[k].offset) + "}";
}

// Both walks on the same bytes at the given output rate.
void expectsame(const bytes& mp3, int32_t rate) {
    // The decoder reads a file and the walk reads memory, so the bytes are written out once and
    // both get the same input. Files that cannot be decoded are compared as well: the two codes
    // have to match, whether they mean success or an error.
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("t.mp3"), mp3));
    decodedmusic want, got;
    const int32_t wantcode = decodemusic(heard(dir.path).ctx, "t.mp3", rate, want);
    const int32_t gotcode = scanmp3(mp3.data(), mp3.size(), rate, got);
    EXPECT_EQ(gotcode, wantcode);
    EXPECT_EQ(got.frames, want.frames);
    EXPECT_EQ(got.rate, want.rate);
    EXPECT_EQ(got.filesize, want.filesize);
    // The walk finds frames without decoding them, so it must leave no samples behind.
    EXPECT_TRUE(got.pcm.empty());
    EXPECT_EQ(got.marks.size(), want.marks.size());
    // Runs to the longer of the two lists, so that a mark one side lacks is shown as "none". It
    // stops at the first difference, since one lost or extra frame usually shifts all the marks
    // after it.
    for (size_t k = 0; k < std::max(got.marks.size(), want.marks.size()); k++) {
        if (k < got.marks.size() && k < want.marks.size() && got.marks[k].start == want.marks[k].start &&
            got.marks[k].offset == want.marks[k].offset)
            continue;
        ADD_FAILURE() << "mark " << k << ": " << describe(got.marks, k) << ", the decoder gives "
                      << describe(want.marks, k);
        break;
    }
}

// make is a function so that a file is built only when its row runs, under the trace that names
// it. The rate is the output rate, not the file's own, and rows that leave it out play at 44100
// Hz.
struct fixture {
    const char* what;
    std::function<bytes()> make;
    int32_t rate = 44100;
};

TEST(Mp3Frames, MarksAndLengthEqualTheDecoders) {
    // Built once and captured by reference in many rows, which is why the helpers that alter a
    // file take a copy.
    const bytes cbr = tone(2, 44100, 1.3, 128);
    const bytes plain = tone(2, 44100, 1.3, 128, false);
    {
        // The VBR rows hold what they say: frames of many sizes behind an Xing frame.
        const bytes vbr = tone(2, 44100, 1.3, 128, true, 4);
        std::set<size_t> sizes;
        for (const mp3frame& f : mp3frames(vbr)) sizes.insert(f.size);
        EXPECT_GT(sizes.size(), 4u);
        // Byte 36 is where the tag stands in an MPEG-1 stereo frame, after 4 bytes of header and
        // 32 of side info. A constant-rate file would have "Info" there.
        EXPECT_EQ(std::string(vbr.begin() + 36, vbr.begin() + 40), "Xing");
    }
    // Rows come in pairs around a limit where there is one, such as 65535 and 65536 bytes of junk
    // in front. In the row whose false frame covers real ones, the header claims 320 kbit/s, or
    // 1044 bytes, more than two of the real 417-byte frames. The first audio frame is cut by
    // keeping the 417 bytes of the Info frame and 200 of the next.
    const fixture rows[] = {
        {"CBR stereo with the Info frame", [&] { return cbr; }},
        {"CBR stereo without it", [&] { return plain; }},
        {"CBR mono", [] { return tone(1, 44100, 0.8, 64); }},
        {"VBR stereo with the Xing frame", [] { return tone(2, 44100, 1.3, 128, true, 4); }},
        {"VBR mono without it", [] { return tone(1, 44100, 1.0, 128, false, 6); }},
        {"a bare Xing frame: the frame count, no delay or padding", [&] { return bareinfo(cbr); }},
        {"an Info frame that counts too few frames", [&] { return recount(cbr, 20); }},
        {"an Info frame that counts too many", [&] { return recount(cbr, 4000000000u); }},
        {"22050 Hz, MPEG-2, doubled", [] { return tone(2, 22050, 1.1, 64); }},
        {"24000 Hz, MPEG-2, stepped", [] { return tone(2, 24000, 1.1, 64); }},
        {"16000 Hz mono", [] { return tone(1, 16000, 1.0, 48); }},
        {"11025 Hz, MPEG-2.5, quadrupled", [] { return tone(1, 11025, 1.0, 32); }},
        {"8000 Hz, MPEG-2.5, without the Info frame", [] { return tone(1, 8000, 1.0, 16, false); }},
        {"48000 Hz, stepped", [] { return tone(2, 48000, 1.0, 128); }},
        {"32000 Hz mono", [] { return tone(1, 32000, 1.0, 64); }},
        {"44100 Hz played at 22050: halved", [&] { return cbr; }, 22050},
        {"44100 Hz played at 11025: quartered", [&] { return cbr; }, 11025},
        {"44100 Hz played at 48000", [&] { return cbr; }, 48000},
        {"22050 Hz played at 96000", [] { return tone(2, 22050, 0.5, 64); }, 96000},
        {"44100 Hz played at 192000: past the resampler's limit", [&] { return cbr; }, 192000},
        {"8000 Hz played at 96000: more than eight times", [] { return tone(1, 8000, 0.5, 16, false); }, 96000},
        {"layer I", [] { return silentframes(0xfffe9000u, 40); }},
        {"layer II", [] { return silentframes(0xfffda400u, 40); }},
        {"layer II, MPEG-2 at 24000 Hz", [] { return silentframes(0xfff58400u, 40); }},
        {"layer III with checksums, mono", [] { return silentframes(0xfffa90c0u, 40); }},
        {"free format", [] { return freeframes(std::vector<uint32_t>(30, 0xfffb0000u), 500); }},
        {"free format, the channel mode changing: sizes run to the next alike",
         [] { return freeframes({0xfffe0000u, 0xfffe00c0u, 0xfffe0000u, 0xfffe00c0u, 0xfffe0000u, 0xfffe00c0u}, 400); }},
        {"free format, the joint stereo bits changing",
         [] { return freeframes({0xfffe0000u, 0xfffe0030u, 0xfffe0000u, 0xfffe0030u, 0xfffe0000u, 0xfffe0030u}, 400); }},
        {"a frame at 48000 Hz in the stream", [&] { return splice(cbr, 9, silentframes(0xfffb9464u, 1)); }},
        {"frames at 22050 Hz, mono, in the stream", [&] { return splice(cbr, 30, silentframes(0xfff390c4u, 3)); }},
        {"a mono frame in the stream", [&] { return splice(cbr, 20, silentframes(0xfffb90c4u, 1)); }},
        {"an ID3v2 tag in front", [&] { return cat(id3v2(300, false), cbr); }},
        {"an ID3v2 tag with a footer, no Info frame", [&] { return cat(id3v2(40, true), plain); }},
        {"junk before the first frame", [&] { return cat(bytes(700, 0x55), cbr); }},
        {"as much junk in front as the decoder searches", [&] { return cat(bytes(65535, 0x55), plain); }},
        {"a byte more than that", [&] { return cat(bytes(65536, 0x55), plain); }},
        {"zeros between two frames", [&] { return splice(cbr, 10, bytes(100, 0)); }},
        {"text between frames, twice", [&] { return splice(splice(cbr, 20, text("junk")), 5, text("more junk")); }},
        {"junk right after the Info frame", [&] { return splice(cbr, 1, bytes(33, 0x20)); }},
        {"a false header in the junk", [&] { return splice(cbr, 12, {0, 0, 0xff, 0xfb, 0x90, 0x64, 1, 2, 3}); }},
        {"a false header whose frame covers real ones", [&] { return splice(cbr, 12, {0, 0, 0xff, 0xfb, 0xe0, 0x64}); }},
        {"more junk than the decoder searches", [&] { return splice(plain, 15, bytes(1500, 0)); }},
        {"an APE tag between frames", [&] { return splice(cbr, 14, apetag()); }},
        {"an ID3v2 tag between frames", [&] { return splice(cbr, 8, id3v2(64, false)); }},
        {"the last frame cut short", [&] { return bytes(cbr.begin(), cbr.end() - 150); }},
        {"the first audio frame cut short", [&] { return bytes(cbr.begin(), cbr.begin() + 417 + 200); }},
        {"an ID3v1 tag at the end", [&] { return cat(cbr, id3v1()); }},
        {"an APE tag and an ID3v1 tag at the end", [&] { return cat(cat(cbr, apetag()), id3v1()); }},
        {"stray bytes at the end", [&] { return cat(cbr, {0xff, 0xfb}); }},
        {"two tracks joined: frames past the counted ones", [&] { return cat(cbr, tone(2, 44100, 0.4, 128)); }},
        {"a single frame", [] { return silentframes(0xfffb9064u, 1); }},
        {"two frames", [] { return silentframes(0xfffb9064u, 2); }},
        {"only the Info frame", [&] { return bytes(cbr.begin(), cbr.begin() + long(mp3frames(cbr)[0].size)); }},
        {"not MPEG audio", [] { return bytes(5000, 'x'); }},
        {"empty", [] { return bytes(); }},
    };
    for (const fixture& r : rows) {
        SCOPED_TRACE(r.what);
        const bytes mp3 = r.make();
        // Without this check a failed encoder would pass unseen, as both walks treat an empty file
        // alike. The one row that means to be empty is let through by its name.
        if (mp3.empty() && std::string(r.what) != "empty") {
            ADD_FAILURE() << "the encoder failed";
            continue;
        }
        expectsame(mp3, r.rate);
    }
}

// Files damaged at random, but the same way on every run: bytes overwritten, runs of bytes rich in
// sync patterns put in, ranges cut out or copied elsewhere. Whatever resyncs and false headers that
// makes, the walk must stay in step with the decoder.
TEST(Mp3Frames, DamagedFilesWalkInStepWithTheDecoder) {
    const bytes bases[] = {tone(2, 44100, 0.6, 128), tone(1, 22050, 0.6, 48), tone(2, 48000, 0.6, 128, true, 5),
                           tone(2, 32000, 0.6, 96, false)};
    const int32_t rates[] = {44100, 48000, 22050};
    // A fixed seed gives the same numbers with any standard library, as the generator's sequence
    // is part of the standard. The numbers are reduced with % because the results of the library's
    // distributions are not fixed in that way.
    std::mt19937 rng(19);
    for (int k = 0; k < 400; k++) {
        // Four files and three rates have no common factor, so k runs through all twelve pairs,
        // each of them 33 or 34 times in 400 rounds.
        bytes m = bases[k % 4];
        // Makes one to three edits. The size is checked before each one because a cut can shrink
        // the file, and rng() % m.size() would divide by zero on an empty one.
        for (int edits = 1 + int(rng() % 3); edits > 0 && m.size() > 1; edits--) {
            const size_t at = rng() % m.size();
            switch (rng() % 5) {
            case 0: m[at] = uint8_t(rng()); break;
            // 0xff followed by a byte with its top three bits set is the eleven-bit sync of a
            // frame header. The other five bits stay random, so some of these look like real
            // headers and some do not.
            case 1: m[at] = 0xff; if (at + 1 < m.size()) m[at + 1] = uint8_t(0xe0 | rng()); break;
            case 2: m.erase(m.begin() + long(at), m.begin() + long(std::min(m.size(), at + rng() % 600))); break;
            case 3: {
                bytes run(rng() % 1500);
                // At least a quarter of the bytes are 0xff, far more than chance would give, so
                // the run holds many possible syncs.
                for (uint8_t& b : run) b = rng() % 4 ? uint8_t(rng()) : 0xff;
                m.insert(m.begin() + long(at), run.begin(), run.end());
                break;
            }
            default: {
                const size_t from = rng() % m.size(), len = std::min<size_t>(rng() % 1500, m.size() - from);
                // Copied out first, because inserting a vector's own range into itself is not
                // allowed. The piece can hold whole frames, which then turn up a second time at
                // another place.
                const bytes copy(m.begin() + long(from), m.begin() + long(from + len));
                m.insert(m.begin() + long(at), copy.begin(), copy.end());
            }
            }
        }
        SCOPED_TRACE(testing::Message() << "damaged file " << k);
        expectsame(m, rates[k % 3]);
        // Stops at the first damaged file that differs; its number in the trace is enough to make
        // the same file again.
        if (testing::Test::HasFailure()) return;
    }
}

TEST(Mp3Frames, SampleProductionsSoundtrack) {
    const bytes mp3 = slurpshow();
    // Without this a missing track would compare as two empty files and pass.
    ASSERT_FALSE(mp3.empty()) << "the build writes show/data/track.mp3";
    expectsame(mp3, 44100);
}

TEST(Mp3Frames, RefusesBadArguments) {
    const bytes mp3 = tone(2, 44100, 0.2, 128);
    decodedmusic t;
    // A value left from earlier use, to show below that a refused call clears the result and does
    // not leave old numbers for the caller to trust.
    t.frames = 7;
    // The two rates lie one below 8000 and one above 192000, just outside the range that is
    // accepted.
    EXPECT_EQ(scanmp3(mp3.data(), mp3.size(), 7999, t), sounderr_argument);
    EXPECT_EQ(scanmp3(mp3.data(), mp3.size(), 192001, t), sounderr_argument);
    EXPECT_EQ(scanmp3(nullptr, 10, 44100, t), sounderr_argument);
    EXPECT_EQ(t.frames, 0u);
    EXPECT_TRUE(t.marks.empty());
    // A null pointer with no bytes is an empty file and so a matter of format, while null with a
    // length of 10 above is a wrong argument.
    EXPECT_EQ(scanmp3(nullptr, 0, 44100, t), sounderr_format);
}

}  // namespace
