// Files rewritten in place while the programs read them, as an editor saving or cp over a file does:
// cut to nothing and written again, over and over. Every start either runs or says what it made of the
// file; none dies by a signal (a mapped file cut under its reader faults with SIGBUS).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fixtures.h"
#include "tests/program.h"
#include "tests/scratchdir.h"

namespace {

// A production whose mesh, animation and soundtrack are each a megabyte or more, so that a rewrite often
// falls inside a read. It plays to frame 3.
files bigproduction() {
    wobject o;
    o.name = "box";
    for (int i = 0; i < 30000; i++) o.verts.push_back({float(i % 100), 0, float(i / 100)});
    o.edges = {1, 1, 1};
    o.faces.resize(30000);
    wmesh m;
    m.materials.resize(1);
    m.objects = {o};
    wtrack t;
    t.name = "box";
    for (int16_t k = 0; k < 32000; k++) t.keys.push_back(movekey(k, {0, 0, 0}));
    wanim a;
    a.lastframe = 3;
    a.cams = {stillcam({0, -60, 0}, {0, 0, 0}, 0.8f)};
    a.tracks = {t};
    files f;
    f["data/1.plm"] = writemesh(m);
    f["data/1a.plm"] = writeanim(a);
    f["data/track.mp3"] = fixture::music(60);
    return f;
}

// Cuts the file to nothing and writes it again in 64 KiB steps, until told to stop.
struct rewriter {
    std::atomic<bool> stop{false};
    std::thread writer;
    rewriter(const std::string& path, const std::vector<uint8_t>& bytes) {
        writer = std::thread([this, path, bytes] {
            while (!stop) {
                int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd < 0) return;
                for (size_t at = 0; at < bytes.size() && !stop;) {
                    ssize_t n = ::write(fd, bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
                    if (n <= 0) break;
                    at += size_t(n);
                }
                ::close(fd);
            }
        });
    }
    ~rewriter() {
        stop = true;
        writer.join();
    }
};

TEST(Rewrite, AFileRewrittenWhileItIsReadKillsNoProgram) {
    const files f = bigproduction();
    showdir show(f);
    scratchdir out;
    struct program {
        const char* what;
        std::vector<std::string> args;
    };
    const program programs[] = {
        {"mirewort", {bin("mirewort")}},
        {"mirewort-info --check", {bin("mirewort-info"), "--check"}},
        {"mirewort-render --still", {bin("mirewort-render"), "--overwrite", "--still", "0.1", out.at("still.png")}},
    };
    for (const char* file : {"data/1.plm", "data/1a.plm", "data/track.mp3"}) {
        rewriter loop(show.path + "/" + file, f.at(file));
        for (const program& p : programs) {
            SCOPED_TRACE(std::string(p.what) + " while " + file + " is rewritten");
            int died = 0, other = 0;
            std::string said;
            for (int start = 0; start < 12; start++) {
                const ran o = run(p.args, {show.path, {}, 60});
                ASSERT_FALSE(o.hung);
                if (o.signal) died++;
                if (!o.signal && o.status != 0 && o.status != 1) other++, said = o.err;
            }
            EXPECT_EQ(died, 0) << "of 12 starts";
            EXPECT_EQ(other, 0) << said;
        }
    }
}

}  // namespace
