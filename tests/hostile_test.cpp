// Hostile inputs: a device, a named pipe, a folder or an enormous sparse file in place of each kind of
// file a production holds. The presentation and `mirewort-info --check` must neither wait on it nor read
// it whole: each says in one line what the file is and ends (or, for an image, goes on without it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fixtures.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/tinyshow.h"

namespace {

// The tiny production, its box's material naming gfx/leaf.tga.
files production() {
    wmesh m = tinyshow::mesh();
    m.materials[0].image = "leaf.tga";
    files f = tinyshow::production(m);
    f["gfx/leaf.tga"] = writetga(4, 4, 24, fixture::pixels(4, 4, 3));
    return f;
}

enum kind { devzero, pipe, folder, sparse };
const char* const kindnames[] = {"a link to /dev/zero", "a named pipe", "a folder", "a 6 GB sparse file"};
const off_t sixgb = off_t(6) << 30;

// Puts the hostile thing at path in dir. The sparse file keeps the real file's bytes at its start.
bool plant(const std::string& dir, const std::string& path, kind k) {
    const std::string at = dir + "/" + path;
    if (k == sparse) return ::truncate(at.c_str(), sixgb) == 0;
    if (::unlink(at.c_str()) != 0) return false;
    if (k == devzero) return ::symlink("/dev/zero", at.c_str()) == 0;
    if (k == pipe) return ::mkfifo(at.c_str(), 0644) == 0;
    return ::mkdir(at.c_str(), 0755) == 0;
}

struct target {
    const char* path;
    // The line for the sparse file; null where it reads as the file it starts with: a mesh or animation
    // is read to its last record, an image as far as its header says.
    const char* toolarge;
    bool fatal;  // the presentation cannot go on without it
    bool fixed;  // a fixed image: its loader says nothing, whatever the file is
};
const target targets[] = {
    {"data/1.plm", nullptr, true, false},
    {"data/1a.plm", nullptr, true, false},
    {"data/track.mp3", "data/track.mp3: 6442450944 bytes, more than the 2147483647 this file may hold", true, false},
    {"gfx/sunset.tga", nullptr, false, true},
    {"gfx/leaf.tga", nullptr, false, false},  // a material image
};

// The line a case must print; empty where the file is fine to read.
std::string expectedline(const target& t, kind k) {
    if (k != sparse) return std::string(t.path) + ": not a regular file";
    return t.toolarge ? t.toolarge : "";
}

// Whether the presentation ends for the case: on a fatal file that it cannot read.
bool ends(const target& t, kind k) { return t.fatal && (k != sparse || t.toolarge); }

// A line that is, or ends in, the given one (--check puts "problem: " or "warning: " before its findings).
bool hasline(const ran& o, const std::string& line) {
    for (const std::string& text : {o.out, o.err})
        for (const std::string& l : lines(text))
            if (l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0) return true;
    return false;
}

// What a hostile file may add to the peak memory of a clean run of the same production: far below what
// reading any of them whole takes (a pipe or /dev/zero never ends, the sparse file is 6 GB).
const long extrakb = 50 * 1024;

// The peak memory of a clean run, the limit's base (the presentation's includes its GL driver).
ran presentation(const std::string& dir) { return run({bin("mirewort")}, {dir, {"MIREWORT_TRACE"}, 10}); }
ran check(const std::string& dir) { return run({bin("mirewort-info"), "--check", dir}, {"", {}, 10}); }
long cleanpeak(ran (*program)(const std::string&)) {
    showdir clean(production());
    ran o = program(clean.path);
    EXPECT_FALSE(o.hung);
    EXPECT_GT(o.maxrsskb, 0);
    return o.maxrsskb;
}

template <typename fn>
void eachcase(fn check) {
    for (const target& t : targets)
        for (kind k : {devzero, pipe, folder, sparse}) {
            SCOPED_TRACE(std::string(t.path) + " is " + kindnames[k]);
            showdir dir(production());
            ASSERT_TRUE(plant(dir.path, t.path, k));
            check(dir.path, t, k);
        }
}

TEST(HostileInputs, ThePresentationSaysWhatTheFileIsAndNeverWaitsOrGrows) {
    const long maxrsskb = cleanpeak(presentation) + extrakb;
    eachcase([&](const std::string& dir, const target& t, kind k) {
        // The guard (10 s) is no timing: a run that waits on a pipe never ends by itself.
        ran o = presentation(dir);
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.signal, 0);
        // An image the presentation goes on without; any other file ends it.
        EXPECT_EQ(o.status, ends(t, k) ? 1 : 0) << o.err;
        const std::string line = expectedline(t, k);
        if (t.fixed) {
            EXPECT_FALSE(hasline(o, std::string(t.path) + ": not a regular file")) << o.out << o.err;
        } else if (!line.empty()) {
            EXPECT_TRUE(hasline(o, line)) << "wanted \"" << line << "\" in\n" << o.out << o.err;
        }
        EXPECT_LT(o.maxrsskb, maxrsskb);
    });
}

TEST(HostileInputs, CheckSaysWhatTheFileIsAndNeverWaitsOrGrows) {
    const long maxrsskb = cleanpeak(check) + extrakb;
    eachcase([&](const std::string& dir, const target& t, kind k) {
        ran o = check(dir);
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1);  // the production leaves out most fixed images, so --check always finds some
        const std::string line = expectedline(t, k);
        if (!line.empty()) {
            EXPECT_TRUE(hasline(o, line)) << "wanted \"" << line << "\" in\n" << o.out << o.err;
        }
        EXPECT_LT(o.maxrsskb, maxrsskb);
    });
}

}  // namespace
