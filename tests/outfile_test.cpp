/*
 * Checks that an output is built in a temporary which takes the target's place at commit, so a
 * dropped or failed write leaves the old file as it was. The usual course is to open or reserve an
 * outfile in a scratch folder, write, then commit or let it go, and to judge the result from
 * outside: by the file's bytes and by the sorted names in the folder, where a leftover temporary
 * would show. Targets that cannot be replaced, such as a device or a pipe, take a direct path with
 * no temporary. The last case runs the built programs and looks at how they treat a link given as
 * their output folder.
 */
#include "io/outfile.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/gltfbuild.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/tinyshow.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary object, closed at the end of the statement, so the text is in the file
// before the next line of a test runs.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Nothing but the named files: no temporary left in the folder.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    // Takes hidden files and subfolders too, but does not go down into them. The iterator gives no
    // fixed order, hence the sort before lists are compared.
    for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Writes beyond `bytes` fail as on a full disk (EFBIG), for this process only.
struct sizelimit {
    rlimit old;
    // SIGXFSZ would end the process by default; with it ignored, a write past the limit returns an
    // error instead. The signal stays ignored after the limit is lifted.
    explicit sizelimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Only the soft limit is lowered. The hard one is kept, so the destructor may raise the
        // soft limit again without privilege.
        rlimit l = old;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~sizelimit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(Outfile, ReplacesWholeAndLeavesNoTemporary) {
    scratchdir d;
    put(d.at("a.txt"), "old");
    outfile o;
    std::string why;
    ASSERT_TRUE(openout(o, d.at("a.txt"), why)) << why;
    EXPECT_EQ(contents(d.at("a.txt")), "old");  // not yet
    EXPECT_TRUE(writeout(o, "new", 3));
    ASSERT_TRUE(commitout(o, why)) << why;
    EXPECT_EQ(contents(d.at("a.txt")), "new");
    EXPECT_EQ(names(d.path), std::vector<std::string>{"a.txt"});
}

TEST(Outfile, AbandonedOrFailedLeavesTheOldFile) {
    scratchdir d;
    put(d.at("a.txt"), "old");
    {
        outfile o;
        std::string why;
        ASSERT_TRUE(openout(o, d.at("a.txt"), why));
        // The write's result does not matter here: without a commit the bytes must never reach
        // a.txt.
        writeout(o, "partial", 7);
    }  // dropped without commit
    EXPECT_EQ(contents(d.at("a.txt")), "old");
    EXPECT_EQ(names(d.path), std::vector<std::string>{"a.txt"});

    // 1 MiB against a limit of 4096 bytes, so the data cannot fit whatever size of piece it is
    // written in.
    std::string big(1 << 20, 'x');
    outfile o;
    std::string why;
    ASSERT_TRUE(openout(o, d.at("a.txt"), why));
    {
        // Set after openout, so the failure falls on the writing and not on the opening. The inner
        // scope lifts the limit before the checks below.
        sizelimit full(4096);
        // The result is left unread on purpose: a failed write must still come out at commit, for
        // callers that check only there.
        writeout(o, big.data(), big.size());
        EXPECT_FALSE(commitout(o, why));
    }
    // The reason names the target the caller asked for, not the temporary.
    EXPECT_NE(why.find("a.txt: "), std::string::npos) << why;
    EXPECT_EQ(contents(d.at("a.txt")), "old");
    // o is still alive here, so the failed commit itself must have removed the temporary; the
    // destructor has not run yet.
    EXPECT_EQ(names(d.path), std::vector<std::string>{"a.txt"});
}

TEST(Outfile, RefusesMissingFolderAndFolders) {
    scratchdir d;
    ::mkdir(d.at("dir").c_str(), 0755);
    struct {
        const char* path;
        std::string says;  // after the folder's path
    } cases[] = {
        {"nothere/a.png", "nothere/a.png: no such folder '" + d.at("nothere") + "'"},
        {"dir", "dir: it is a folder"},
        {"dir/", "dir/: not a file name"},
    };
    for (auto& c : cases) {
        outfile o;
        std::string why;
        EXPECT_FALSE(openout(o, d.at(c.path), why)) << c.path;
        EXPECT_EQ(why, d.path + "/" + c.says);
    }
    // A refusal must not create the missing folder on the way, nor, in the next check, leave a
    // temporary in the existing one.
    EXPECT_FALSE(std::filesystem::exists(d.at("nothere")));
    EXPECT_TRUE(std::filesystem::is_empty(d.at("dir")));
}

TEST(Outfile, ALinkStaysALinkAndTheModeIsKept) {
    scratchdir d;
    ::mkdir(d.at("real").c_str(), 0755);
    put(d.at("real/a.txt"), "old");
    ::chmod(d.at("real/a.txt").c_str(), 0640);
    // The link's text is relative to the folder the link lies in, so it leads to real/a.txt under
    // the scratch folder.
    ASSERT_EQ(::symlink("real/a.txt", d.at("link.txt").c_str()), 0);
    outfile o;
    std::string why;
    ASSERT_TRUE(openout(o, d.at("link.txt"), why)) << why;
    writeout(o, "new", 3);
    ASSERT_TRUE(commitout(o, why)) << why;
    EXPECT_TRUE(std::filesystem::is_symlink(d.at("link.txt")));
    EXPECT_EQ(contents(d.at("real/a.txt")), "new");
    struct stat st;
    ASSERT_EQ(::stat(d.at("real/a.txt").c_str(), &st), 0);
    // The new content arrives in a new file, whose mode would otherwise come from its creation.
    // 0640 differs from the common 0644 and 0600, so a mode not carried over shows.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Outfile, ReservedNameForAnotherWriterKeepsTheExtension) {
    scratchdir d;
    outfile o;
    std::string why;
    ASSERT_TRUE(reserveout(o, d.at("v.mp4"), why)) << why;
    // The same name, in a folder of our own that nobody else may enter.
    EXPECT_EQ(o.temp.substr(o.temp.size() - 6), "/v.mp4");
    struct stat st;
    ASSERT_EQ(::stat(o.folder.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so these must be clear besides
    // the owner having sole access.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_GE(o.fd, 0);
    // Written straight to the descriptor, past writeout, as another writer would do; commit must
    // still put these bytes in place.
    EXPECT_EQ(::write(o.fd, "video", 5), 5);
    ASSERT_TRUE(commitout(o, why)) << why;
    EXPECT_EQ(contents(d.at("v.mp4")), "video");
    // Commit has to remove the private folder as well as move the file out of it.
    EXPECT_EQ(names(d.path), std::vector<std::string>{"v.mp4"});
}

}  // namespace

namespace {

TEST(Outfile, AbandonAllTakesEveryOpenTemporary) {
    scratchdir d;
    put(d.at("a.txt"), "old");
    // abandonall holds its lock for good, as a process that ends on a signal does: so in a child.
    pid_t pid = fork();
    if (pid == 0) {
        outfile a, b, c;
        std::string why;
        bool ok = openout(a, d.at("a.txt"), why) && openout(b, d.at("b.txt"), why) && reserveout(c, d.at("c.mp4"), why);
        // Four names: the old a.txt, the temporaries of a and b, and the folder reserved for c.
        // b.txt and c.mp4 do not exist before a commit.
        ok = ok && writeout(a, "new", 3) && names(d.path).size() == 4;
        abandonall();
        // _exit runs no destructors, so a, b and c cannot do the cleaning in place of abandonall.
        // The verdict travels in the exit status, since a failed expectation in the child would
        // not count in the parent.
        _exit(ok && names(d.path) == std::vector<std::string>{"a.txt"} ? 0 : 1);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    // A child ended by a signal fails the first half, whatever its status bits say.
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_EQ(contents(d.at("a.txt")), "old");
    EXPECT_EQ(names(d.path), std::vector<std::string>{"a.txt"});
}

}  // namespace

namespace {

// A device or pipe cannot be replaced: it is written as it is, and stays what it was.
TEST(Outfile, ADeviceOrPipeIsWrittenAsItIs) {
    scratchdir d;
    outfile o;
    std::string why;
    ASSERT_TRUE(openout(o, "/dev/null", why)) << why;
    // An empty temp marks an output that is written directly, with nothing to move at commit.
    EXPECT_TRUE(o.temp.empty());
    EXPECT_TRUE(writeout(o, "x", 1));
    ASSERT_TRUE(commitout(o, why)) << why;
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // Reserved for another writer, a pipe is not opened here (that would wait for a reader).
    ASSERT_EQ(::mkfifo(d.at("pipe").c_str(), 0600), 0);
    outfile p;
    ASSERT_TRUE(reserveout(p, d.at("pipe"), why)) << why;
    // The other writer is given the pipe's own name, not one in a private folder.
    EXPECT_EQ(outname(p), d.at("pipe"));
    // Commit must succeed although nothing was opened or written through p.
    ASSERT_TRUE(commitout(p, why)) << why;
    ASSERT_EQ(::stat(d.at("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names(d.path), std::vector<std::string>{"pipe"});
}

}  // namespace

namespace {

// An output folder follows links by the rule an output file does: in a sticky folder open to all, another
// user's link is not followed (its target stays empty), one's own is.
TEST(Outfile, AnOutputFolderFollowsLinksAsAFileDoes) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody, to give a link to another user";
    struct row {
        const char* what;
        std::vector<std::string> args;  // run in a production folder holding shared/ (sticky, open to all)
        const char* link;               // made there, to ../real
        bool theirs;
    };
    const row rows[] = {
        {"--frames", {"mirewort-render", "--frames", "shared/to", "--size", "32x24"}, "shared/to", true},
        {"--frames DIR/", {"mirewort-render", "--frames", "shared/to/", "--size", "32x24"}, "shared/to", true},
        {"mirewort-make", {"mirewort-make", "shared/to"}, "shared/to", true},
        {"mirewort-make's data/ in a shared OUTDIR", {"mirewort-make", "--overwrite", "shared"}, "shared/data", true},
        {"the import", {"mirewort-gltf", "import", "s.glb", "shared/to", "--track", "data/track.mp3"}, "shared/to", true},
        {"--frames through one's own link", {"mirewort-render", "--frames", "shared/to", "--size", "32x24"}, "shared/to", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        showdir d(tinyshow::production());
        simplescene().saveglb(d.path + "/s.glb");
        const std::string shared = d.path + "/shared", real = d.path + "/real", link = d.path + "/" + r.link;
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask, so the sticky bit and the write permission for all are
        // set by a separate chmod.
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
        ASSERT_EQ(::symlink("../real", link.c_str()), 0);
        if (r.theirs) {
            // lchown changes the link itself; chown would follow it and give away the target
            // folder instead.
            ASSERT_EQ(::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        std::vector<std::string> args = r.args;
        // The table holds bare program names; bin turns the first argument into what is run. The
        // other paths are relative to the production folder passed to run.
        args[0] = bin(args[0]);
        ran o = run(args, {d.path});
        if (r.theirs) {
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_EQ(saidlines(o.err).size(), 1u) << o.err;
            EXPECT_NE(o.err.find(r.link), std::string::npos) << o.err;
            EXPECT_NE(o.err.find(": a link of another user's in a shared folder (sticky, writable by all) is not followed"),
                      std::string::npos)
                << o.err;
            EXPECT_TRUE(names(real).empty()) << "written through the link";
        } else {
            // The counterpart to the refusals: the same command as the first row succeeds when the
            // link belongs to the user running it, so the owner is what decides.
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_FALSE(names(real).empty());
        }
        // Refused or followed, the link itself must not be replaced by a folder.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
}

}  // namespace
