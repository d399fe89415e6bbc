// The build installed as a Linux program, into a temporary prefix, and the installed programs run
// headless from there; the Debian package made by cpack from the same rules.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/scratchdir.h"

namespace {

namespace fs = std::filesystem;

const char* programs[] = {"mirewort", "mirewort-info", "mirewort-render", "mirewort-make"};

ran shell(const std::string& command, const runopts& opts = {}) { return run({"/bin/sh", "-c", command}, opts); }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A prefix with a blank in it, so that every path in the installed files must be quoted right.
struct installed {
    std::string prefix;
    ran how;
    explicit installed(const scratchdir& d) : prefix(d.path + "/in stall") {
        how = run({MIREWORT_CMAKE, "--install", MIREWORT_BIN_DIR, "--prefix", prefix});
    }
    std::string show() const { return prefix + "/share/mirewort/show"; }
};

// The files under a folder, by their path in it.
std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

TEST(Install, PutsProgramsShowPagesAndDesktopEntryUnderThePrefix) {
    scratchdir d;
    installed in(d);
    ASSERT_EQ(in.how.status, 0) << in.how.err;
    for (const char* prog : programs) {
        SCOPED_TRACE(prog);
        struct stat st;
        ASSERT_EQ(::stat((in.prefix + "/bin/" + prog).c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXOTH);
        EXPECT_TRUE(fs::exists(in.prefix + "/share/man/man1/" + prog + ".1.gz"));
    }
    // The sample production as the build wrote it, file for file.
    EXPECT_EQ(tree(in.show()), tree(std::string(MIREWORT_BIN_DIR) + "/show"));
    for (const std::string& f : tree(in.show()))
        EXPECT_EQ(slurp(in.show() + "/" + f), slurp(std::string(MIREWORT_BIN_DIR) + "/show/" + f)) << f;

    // The desktop entry plays the installed show, with the installation's own paths.
    const std::string entry = in.prefix + "/share/applications/mirewort.desktop";
    const std::string text = slurp(entry);
    EXPECT_NE(text.find("\nExec=\"" + in.prefix + "/bin/mirewort\" \"" + in.show() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + in.show() + "\n"), std::string::npos) << text;
    ran valid = run({"/usr/bin/desktop-file-validate", entry});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out + valid.err, "");
}

TEST(Install, InstalledProgramsRunHeadless) {
    scratchdir d;
    installed in(d);
    ASSERT_EQ(in.how.status, 0) << in.how.err;
    const std::string bindir = in.prefix + "/bin/";

    // The installed show checks as the built one does: nothing was lost on the way.
    ran check = run({bindir + "mirewort-info", "--check", in.show()});
    ran built = run({bin("mirewort-info"), "--check", std::string(MIREWORT_BIN_DIR) + "/show"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.status, built.status);
    EXPECT_EQ(check.err, built.err);
    ASSERT_NE(built.out.rfind(": "), std::string::npos) << built.out;
    EXPECT_EQ(check.out, in.show() + built.out.substr(built.out.rfind(": ")));

    // A still from it, run in its folder as the exporter is.
    ran still = run({bindir + "mirewort-render", "--still", "20", d.path + "/still.png"}, {in.show()});
    EXPECT_EQ(still.status, 0) << still.err;
    EXPECT_EQ(slurp(d.path + "/still.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

    // The installed maker writes the installed show again, byte for byte.
    ran made = run({bindir + "mirewort-make", d.path + "/made"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(tree(d.path + "/made"), tree(in.show()));
    for (const std::string& f : tree(in.show()))
        EXPECT_EQ(slurp(d.path + "/made/" + f), slurp(in.show() + "/" + f)) << f;

    // The presentation given the installed show's folder: it starts, draws, and ends through its
    // shutdown when told to.
    runopts opts{d.path, {"MIREWORT_TRACE=1"}, 120};
    bool signalled = false;
    opts.watch = [&](pid_t pid, const std::string& err) {
        if (!signalled && err.find(" drawn ") != std::string::npos) {
            ::kill(pid, SIGTERM);
            signalled = true;
        }
    };
    ran show = run({bindir + "mirewort", in.show()}, opts);
    EXPECT_TRUE(signalled) << show.err;
    EXPECT_FALSE(show.hung);
    EXPECT_EQ(show.signal, 0);
    EXPECT_EQ(show.status, 143);
    EXPECT_NE(show.err.find("trace: setupscene\n"), std::string::npos) << show.err;
    EXPECT_NE(show.err.find("trace: destroywindow\n"), std::string::npos) << show.err;
}

// The words --help names as options (--json, --at, ...).
std::set<std::string> options(const std::string& help) {
    std::set<std::string> out;
    static const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

TEST(Install, EachProgramHasAManualPageThatMatchesItsHelp) {
    scratchdir d;
    installed in(d);
    ASSERT_EQ(in.how.status, 0) << in.how.err;
    for (const char* prog : programs) {
        SCOPED_TRACE(prog);
        const std::string page = in.prefix + "/share/man/man1/" + prog + ".1.gz";
        ran roff = shell("gzip -dc " + quoted(page));
        ASSERT_EQ(roff.status, 0) << roff.err;
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"})
            EXPECT_NE(roff.out.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
        // It formats without a warning, and its NAME line is one man's index can read.
        ran groff = shell("gzip -dc " + quoted(page) + " | groff -man -ww -z 2>&1");
        EXPECT_EQ(groff.out, "");
        ran name = shell("lexgrog " + quoted(page));
        EXPECT_EQ(name.status, 0) << name.out;
        EXPECT_NE(name.out.find(std::string("\"") + prog + " - "), std::string::npos) << name.out;

        // Every option the program's --help gives is in the page.
        ran help = run({in.prefix + "/bin/" + prog, "--help"}, {d.path});
        if (help.status != 0 || help.out.find("usage") == std::string::npos) {
            // A presentation that takes no options yet plays instead (and fails here, with no show).
            EXPECT_EQ(std::string(prog), "mirewort") << help.err;
            continue;
        }
        for (const std::string& o : options(help.out)) {
            std::string escaped;  // roff's hyphens: "\-"
            for (char c : o) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(roff.out.find(escaped), std::string::npos) << o << " (" << escaped << ") is not in the page";
        }
    }
}

TEST(Install, DebianPackageDeclaresItsDependencies) {
    scratchdir d;
    ran pack = run({MIREWORT_CPACK, "-G", "DEB", "-B", d.path + "/deb", "--config",
                    std::string(MIREWORT_BIN_DIR) + "/CPackConfig.cmake"});
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb;
    for (auto& e : fs::directory_iterator(d.path + "/deb"))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << pack.out;

    ran info = run({"/usr/bin/dpkg-deb", "-f", deb, "Package", "Depends", "Recommends", "Section"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Package: mirewort\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Recommends: ffmpeg\n"), std::string::npos) << info.out;
    const size_t from = info.out.find("Depends: ");
    ASSERT_NE(from, std::string::npos) << info.out;
    const std::string depends = info.out.substr(from, info.out.find('\n', from) - from);
    for (const char* p : {"libsdl2-2.0-0", "libmpg123-0", "libdeflate0", "libmp3lame0", "libfreetype6", "libc6",
                          "libegl1", "libgl1-mesa-dri", "fonts-dejavu-core"})
        EXPECT_NE(depends.find(std::string(p)), std::string::npos) << p << " in " << depends;
    EXPECT_EQ(depends.find("ffmpeg"), std::string::npos) << depends;

    ran contents = run({"/usr/bin/dpkg-deb", "-c", deb});
    ASSERT_EQ(contents.status, 0) << contents.err;
    for (const char* prog : programs) {
        EXPECT_NE(contents.out.find(std::string(" ./usr/bin/") + prog + "\n"), std::string::npos) << prog;
        EXPECT_NE(contents.out.find(std::string(" ./usr/share/man/man1/") + prog + ".1.gz\n"), std::string::npos) << prog;
    }
    EXPECT_NE(contents.out.find(" ./usr/share/mirewort/show/data/1.plm\n"), std::string::npos);
    EXPECT_NE(contents.out.find(" ./usr/share/mirewort/show/data/track.mp3\n"), std::string::npos);

    // Its desktop entry names the paths the package installs to.
    ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-x", deb, d.path + "/root"}).status, 0);
    const std::string entry = slurp(d.path + "/root/usr/share/applications/mirewort.desktop");
    EXPECT_NE(entry.find("\nExec=\"/usr/bin/mirewort\" \"/usr/share/mirewort/show\"\n"), std::string::npos) << entry;
}

}  // namespace
