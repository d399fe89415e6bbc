// Every proper prefix of a valid file, as a file cut short by a failed copy or download would be: the
// mesh and animation readers refuse each one with the truncation report, the fixed-image loader refuses
// each one, the pool keeps what the file supplies and zeros the rest, and a cut MP3 is a shorter soundtrack.
// Run in the sanitizer build, the sweeps also show that no prefix crashes or leaks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "anim/anim.h"
#include "fuzz/fixtures.h"
#include "platform/sound.h"
#include "scene/image.h"
#include "scene/mesh.h"
#include "scene/texpool.h"
#include "tests/heard.h"
#include "tests/program.h"
#include "tests/scratchdir.h"

namespace {

using bytes = std::vector<uint8_t>;

// What the loaders tell while a sweep runs, kept through their sink: the failures are what it reads.
struct quiet {
    heard told;
    std::string errtext;

    explicit quiet(const std::string& root = "") : told(root) {}
    template <typename F>
    int32_t run(F f) {
        told.clear();
        int32_t status = f();
        errtext = told.err;
        return status;
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A cut adds one line to what the whole file's load says: every line before the last is one the whole
// load gives too, and the last is the truncation report for file at a byte up to cut.
::testing::AssertionResult truncationreport(const std::string& err, const std::vector<std::string>& whole,
                                            const std::string& file, size_t cut) {
    const std::vector<std::string> got = lines(err);
    if (got.empty()) return ::testing::AssertionFailure() << "nothing reported";
    for (size_t i = 0; i + 1 < got.size(); i++)
        if (std::find(whole.begin(), whole.end(), got[i]) == whole.end())
            return ::testing::AssertionFailure() << "a line the whole file does not give: " << err;
    const std::string& last = got.back();
    static const std::regex report("(.*): file ends inside (.+) \\(byte ([0-9]+)\\)");
    std::smatch m;
    if (!std::regex_match(last, m, report)) return ::testing::AssertionFailure() << "no truncation report: " << err;
    if (m[1] != file) return ::testing::AssertionFailure() << "names " << m[1] << ": " << last;
    if (std::stoull(m[3]) > cut) return ::testing::AssertionFailure() << "past the cut at " << cut << ": " << last;
    return ::testing::AssertionSuccess();
}

std::vector<size_t> everyprefix(const bytes& file) {
    std::vector<size_t> cuts;
    for (size_t p = 0; p < file.size(); p++) cuts.push_back(p);
    return cuts;
}

// For a large file: every prefix of its first head bytes and of its last 64, and spread cuts between at
// odd offsets, so that they fall inside fields and lists of every kind rather than on their bounds.
std::vector<size_t> spreadprefixes(const bytes& file, size_t head, size_t spread) {
    std::vector<size_t> cuts;
    const size_t n = file.size();
    for (size_t p = 0; p < n && p < head; p++) cuts.push_back(p);
    for (size_t i = 1; i < spread; i++) cuts.push_back(std::max(head, n / spread * i + (i * 7919) % 97));
    for (size_t p = std::max(head, n > 64 ? n - 64 : 0); p < n; p++) cuts.push_back(p);
    return cuts;
}

// ---- the sweeps, one a file kind ----

// The first p bytes in a buffer of their own: the reader views it, so a read past the cut reaches
// memory the sanitizer build guards, as a read past a mapped file would fault.
bytes cut(const bytes& file, size_t p) { return bytes(file.begin(), file.begin() + long(p)); }

int32_t loadmeshprefix(quiet& q, const bytes& file, size_t p) {
    texpool pool;
    pool.upload = nullptr;
    pool.size = pool.left = 4194304;  // the budget reserve sets, without its block
    scene s;
    s.pool = &pool;
    reader r;
    const bytes c = cut(file, p);
    memreader(r, c.data(), c.size(), "data/1.plm");
    return q.run([&] { return readmesh(q.told.ctx, s, r); });
}

// The mesh's images are looked up in root.
void sweepmesh(const std::string& root, const bytes& file, const std::vector<size_t>& cuts) {
    quiet q(root);
    ASSERT_EQ(loadmeshprefix(q, file, file.size()), mesh_loaded) << q.errtext;
    const std::vector<std::string> whole = lines(q.errtext);
    for (size_t p : cuts) {
        EXPECT_EQ(loadmeshprefix(q, file, p), mesh_unreadable) << "prefix " << p << ": " << q.errtext;
        EXPECT_TRUE(truncationreport(q.errtext, whole, "data/1.plm", p)) << "prefix " << p;
        if (::testing::Test::HasFailure()) return;
    }
}

// The track table comes from the whole mesh, as in the presentation.
void sweepanim(const bytes& meshfile, const bytes& file, const std::vector<size_t>& cuts) {
    quiet q;
    scene s;
    reader m;
    memreader(m, meshfile.data(), meshfile.size(), "data/1.plm");
    ASSERT_EQ(q.run([&] { return readmesh(q.told.ctx, s, m); }), mesh_loaded);
    auto load = [&](anim& a, size_t p) {
        EXPECT_EQ(initanim(q.told.ctx, a, s.geomobjlist, s.geomobjcount), anim_loaded);
        reader r;
        const bytes c = cut(file, p);
        memreader(r, c.data(), c.size(), "data/1a.plm");
        return q.run([&] { return readanim(q.told.ctx, a, r); });
    };
    std::vector<std::string> whole;
    {
        anim a;
        ASSERT_EQ(load(a, file.size()), anim_loaded) << q.errtext;
        whole = lines(q.errtext);
    }
    for (size_t p : cuts) {
        anim a;
        EXPECT_EQ(load(a, p), anim_unreadable) << "prefix " << p << ": " << q.errtext;
        EXPECT_TRUE(truncationreport(q.errtext, whole, "data/1a.plm", p)) << "prefix " << p;
        // No count claims more entries than its list holds.
        for (int32_t i = 0; i < a.trackcount; i++)
            EXPECT_TRUE(a.tracks[i].keycount <= 0 || a.tracks[i].animkeylist) << "prefix " << p << " track " << i;
        for (int32_t i = 0; a.camlist && i < a.camcount; i++) {
            const cam& c = a.camlist[i];
            EXPECT_TRUE(c.fovcount <= 0 || c.fovlist) << "prefix " << p << " camera " << i;
            EXPECT_TRUE(c.poscount <= 0 || c.poslist) << "prefix " << p << " camera " << i;
            EXPECT_TRUE(c.targetcount <= 0 || c.targetlist) << "prefix " << p << " camera " << i;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

int uploads = 0;
void countupload(uint32_t, int32_t, int32_t, int32_t, const uint8_t*) { uploads++; }

// The header is checked field by field before the pixels, so where the cut falls decides the code.
void sweepimage(const bytes& file, const std::vector<size_t>& cuts) {
    for (size_t p : cuts) {
        reader r;
        const bytes c = cut(file, p);
        memreader(r, c.data(), c.size(), "gfx\\n.tga");
        uploads = 0;
        int32_t expected = p < 3 ? image_notrgb : p < 16 ? image_badside : p == 16 ? image_baddepth : image_nopixels;
        EXPECT_EQ(readimage(r, 190, countupload), expected) << "prefix " << p;
        EXPECT_EQ(uploads, 0) << "prefix " << p;
        if (::testing::Test::HasFailure()) return;
    }
}

// The pool reads a header cut short as zeros (a missing depth refuses the image) and keeps the rows a
// cut file supplies, bottom-up, with zeros for the rest.
void sweeppool(const bytes& file, const std::vector<size_t>& cuts) {
    const int width = file[12] | file[13] << 8, height = file[14] | file[15] << 8, bpp = file[16] / 8;
    const size_t rowbytes = size_t(width * bpp);
    quiet q;
    for (size_t p : cuts) {
        texpool pool;
        pool.upload = nullptr;
        pool.size = pool.left = 4194304;
        reader r;
        const bytes c = cut(file, p);
        memreader(r, c.data(), c.size(), "gfx/leaf.tga");
        texslot& slot = pool.slots[0];
        int32_t status = q.run([&] { return readtga(q.told.ctx, pool, r, "gfx\\leaf.tga", slot, 0); });
        if (p < 17) {
            EXPECT_EQ(status, tga_unreadable) << "prefix " << p;
            EXPECT_EQ(slot.name, nullptr);
            EXPECT_EQ(pool.left, 4194304);
        } else {
            ASSERT_EQ(status, tga_loaded) << "prefix " << p;
            ASSERT_EQ(slot.width, width);
            ASSERT_EQ(slot.height, height);
            EXPECT_EQ(pool.left, 4194304 - width * height * 4);
            bytes want(rowbytes * size_t(height), 0);
            for (size_t row = 0, at = 18; at < p && row < size_t(height); row++, at += rowbytes)
                std::copy(file.begin() + long(at), file.begin() + long(std::min(p, at + rowbytes)),
                          want.begin() + long((size_t(height) - 1 - row) * rowbytes));
            EXPECT_EQ(bytes(slot.pixels, slot.pixels + want.size()), want) << "prefix " << p;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// A cut MP3 still plays what it holds whole: never more than the whole file, nothing once it holds no
// frame, and no fault anywhere in between.
void sweepmp3(const bytes& file, const std::vector<size_t>& cuts) {
    uint64_t whole = 0;
    ASSERT_EQ(decodemp3(file.data(), file.size(), 44100, &whole), sounderr_none);
    ASSERT_GT(whole, 0u);
    bool decoded = false;
    for (size_t p : cuts) {
        uint64_t frames = 0;
        int32_t status = decodemp3(file.data(), p, 44100, &frames);
        if (status == sounderr_none) {
            decoded = true;
            EXPECT_LE(frames, whole) << "prefix " << p;
        } else {
            EXPECT_EQ(status, sounderr_format) << "prefix " << p;
            EXPECT_EQ(frames, 0u);
        }
        if (p == 0) {
            EXPECT_EQ(status, sounderr_format);
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(decoded);
}

// ---- the writer's small files ----

TEST(Truncation, MeshWithEveryKindOfRecord) {
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("gfx/leaf.tga"), writetga(4, 4, 24, fixture::pixels(4, 4, 3))));
    const bytes file = writemesh(fixture::mesh());
    {
        // The whole file loads: the sweep cuts a valid file.
        quiet q(dir.path);
        texpool pool;
        pool.upload = nullptr;
        reserve(pool, 4194304);
        scene s;
        s.pool = &pool;
        reader r;
        memreader(r, file.data(), file.size(), "data/1.plm");
        ASSERT_EQ(q.run([&] { return readmesh(q.told.ctx, s, r); }), mesh_loaded) << q.errtext;
        ASSERT_EQ(pool.usedcount, 1);
    }
    sweepmesh(dir.path, file, everyprefix(file));
}

TEST(Truncation, AnimationWithEveryKindOfRecord) {
    const bytes file = writeanim(fixture::anim());
    sweepanim(writemesh(fixture::mesh()), file, everyprefix(file));
}

TEST(Truncation, FixedImagesAndPoolImages) {
    for (int depth : {24, 32}) {
        SCOPED_TRACE(depth);
        const bytes file = writetga(4, 8, depth, fixture::pixels(4, 8, depth / 8));
        sweepimage(file, everyprefix(file));
        // The empty file is the first prefix: it once reached memcpy with no buffer at all.
        sweeppool(file, everyprefix(file));
    }
}

TEST(Truncation, Soundtrack) {
    const bytes file = fixture::music(0.25);
    sweepmp3(file, everyprefix(file));
}

// ---- the sample production ----

TEST(Truncation, SampleProduction) {
    const std::string make = bin("mirewort-make");
    if (access(make.c_str(), X_OK) != 0) GTEST_SKIP() << "no mirewort-make in this build";
    scratchdir dir;
    const ran made = run({make, dir.at("show")});
    ASSERT_EQ(made.status, 0) << made.err;

    const bytes mesh = slurpbytes(dir.at("show/data/1.plm"));
    const bytes animfile = slurpbytes(dir.at("show/data/1a.plm"));
    const bytes music = slurpbytes(dir.at("show/data/track.mp3"));
    ASSERT_FALSE(mesh.empty() || animfile.empty() || music.empty());
    {
        SCOPED_TRACE("data/1.plm");
        sweepmesh(dir.path, mesh, spreadprefixes(mesh, 4096, 64));
    }
    {
        SCOPED_TRACE("data/1a.plm");
        sweepanim(mesh, animfile, spreadprefixes(animfile, 4096, 64));
    }
    {
        // Decoding dominates here; the writer's short soundtrack above takes every prefix.
        SCOPED_TRACE("data/track.mp3");
        sweepmp3(music, spreadprefixes(music, 512, 4));
    }
    size_t images = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.at("show/gfx"))) {
        SCOPED_TRACE(e.path().filename().string());
        const bytes file = slurpbytes(e.path().string());
        sweepimage(file, spreadprefixes(file, 64, 16));
        sweeppool(file, spreadprefixes(file, 24, 4));
        images++;
    }
    EXPECT_GT(images, 0u);
}

}  // namespace
