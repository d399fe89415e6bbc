// The build installed as a Linux program, into a temporary prefix, and the installed programs run
// headless from there; the Debian package made by cpack from the same rules, checked by lintian; the
// changelog reader that makes the package's changelog from CHANGELOG.md.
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

const char* programs[] = {"mirewort", "mirewort-info", "mirewort-render", "mirewort-make", "mirewort-gltf"};
// The icon theme's sizes the build draws the icon at.
const char* iconsizes[] = {"256x256", "128x128", "64x64", "32x32", "16x16"};

ran shell(const std::string& command, const runopts& opts = {}) { return run({"/bin/sh", "-c", command}, opts); }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void writetext(const std::string& path, const std::string& text) {
    ASSERT_TRUE(writefile(path, std::vector<uint8_t>(text.begin(), text.end()))) << path;
}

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

    // The Blender add-on as the build packed it.
    EXPECT_EQ(slurp(in.prefix + "/share/mirewort/mirewort-blender.zip"), slurp(bin("mirewort-blender.zip")));

    // The desktop entry plays the installed show, with the installation's own paths, and names the
    // icon installed beside it.
    const std::string entry = in.prefix + "/share/applications/mirewort.desktop";
    const std::string text = slurp(entry);
    EXPECT_NE(text.find("\nIcon=mirewort\n"), std::string::npos) << text;
    for (const char* size : iconsizes) {
        const std::string installedicon = in.prefix + "/share/icons/hicolor/" + size + "/apps/mirewort.png";
        EXPECT_TRUE(fs::exists(installedicon)) << installedicon;
        EXPECT_EQ(slurp(installedicon), slurp(std::string(MIREWORT_BIN_DIR) + "/packaging/icon/" + size + "/mirewort.png"));
    }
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
        // The title line names the version the build was made as, with its release date.
        static const std::regex title(R"re(^\.TH [A-Z\\-]+ 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" "mirewort ([^"]+)" "User Commands"\n)re");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(roff.out, m, title)) << roff.out.substr(0, roff.out.find('\n'));
        EXPECT_EQ(m[1].str(), MIREWORT_VERSION);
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
        // A program that has --version prints the same one.
        if (options(help.out).count("--version")) {
            ran version = run({in.prefix + "/bin/" + prog, "--version"});
            EXPECT_EQ(version.status, 0) << version.err;
            EXPECT_EQ(version.out, std::string(prog) + " " + MIREWORT_VERSION + "\n");
        }
        for (const std::string& o : options(help.out)) {
            std::string escaped;  // roff's hyphens: "\-"
            for (char c : o) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(roff.out.find(escaped), std::string::npos) << o << " (" << escaped << ") is not in the page";
        }
    }
}

// The package as a packager makes it, naming themselves (example.org: a name kept for examples).
const char* const maintainer = "Mirewort Tests <tests@example.org>";

TEST(Install, DebianPackageIsCompleteAndLintianClean) {
    scratchdir d;
    ran pack = run({MIREWORT_CPACK, "-G", "DEB", "-B", d.path + "/deb", "--config",
                    std::string(MIREWORT_BIN_DIR) + "/CPackConfig.cmake", "-D",
                    std::string("CPACK_DEBIAN_PACKAGE_MAINTAINER=") + maintainer});
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb;
    for (auto& e : fs::directory_iterator(d.path + "/deb"))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << pack.out;

    // lintian at every level finds nothing: what stays by design is in the package's overrides, each
    // with its reason (packaging/lintian-overrides), and an override nothing matches would be a tag too.
    // A sanitizer build is for testing, unhardened and linked to the sanitizers' runtimes: lintian
    // judges only a build made to ship.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ran lint = run({"/usr/bin/lintian", "--display-info", "--display-experimental", "--pedantic",
                    "--tag-display-limit", "0", deb});
    EXPECT_EQ(lint.out, "");
    EXPECT_EQ(lint.status, 0) << lint.err;
#endif

    ran info = run({"/usr/bin/dpkg-deb", "-f", deb, "Package", "Version", "Maintainer", "Depends", "Recommends",
                    "Section"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Package: mirewort\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(std::string("\nVersion: ") + MIREWORT_VERSION + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(std::string("\nMaintainer: ") + maintainer + "\n"), std::string::npos) << info.out;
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
    EXPECT_NE(contents.out.find(" ./usr/share/mirewort/mirewort-blender.zip\n"), std::string::npos);

    const std::string root = d.path + "/root";
    ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-x", deb, root}).status, 0);
    // Its desktop entry names the paths the package installs to, and its icon: a PNG of each size in
    // the theme's folder of that size.
    const std::string entry = slurp(root + "/usr/share/applications/mirewort.desktop");
    EXPECT_NE(entry.find("\nExec=\"/usr/bin/mirewort\" \"/usr/share/mirewort/show\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=mirewort\n"), std::string::npos) << entry;
    for (const std::string size : iconsizes) {
        ran icon = run({"/usr/bin/pngcheck", "-v", root + "/usr/share/icons/hicolor/" + size + "/apps/mirewort.png"});
        EXPECT_EQ(icon.status, 0) << icon.out;
        const std::string side = size.substr(0, size.find('x'));
        EXPECT_NE(icon.out.find(side + " x " + side + " image, 24-bit RGB"), std::string::npos) << icon.out;
    }

    // The copyright file: Debian's machine-readable format, the MIT licence's words as LICENSE has them,
    // and the libraries the programs link.
    const std::string copyright = slurp(root + "/usr/share/doc/mirewort/copyright");
    // Debian's own reader of the format, strict: every field and paragraph in order, and each Files
    // paragraph's licence with its text.
    ran dep5 = run({"/usr/bin/python3", "-c", R"(
import sys, debian.copyright as c
doc = c.Copyright(open(sys.argv[1], encoding="utf-8"), strict=True)
texts = {p.license.synopsis for p in doc.all_license_paragraphs()}
for p in doc.all_files_paragraphs():
    if not p.license.text and p.license.synopsis not in texts:
        sys.exit("no text for the licence " + p.license.synopsis)
)", root + "/usr/share/doc/mirewort/copyright"});
    EXPECT_EQ(dep5.status, 0) << dep5.out << dep5.err;
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the mirewort developers\nLicense: Expat\n"),
              std::string::npos) << copyright;
    EXPECT_NE(copyright.find("\nLicense: Expat\n Permission is hereby granted, free of charge,"), std::string::npos)
        << copyright;
    EXPECT_NE(slurp(std::string(MIREWORT_SOURCE_DIR) + "/LICENSE").find("Copyright (c) 2026 the mirewort developers\n"),
              std::string::npos);
    std::string flat = copyright;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    flat = std::regex_replace(flat, std::regex("  +"), " ");
    for (const char* lib : {"SDL2 (Zlib)", "libmpg123 (LGPL-2.1)", "LAME (LGPL-2+)", "FreeType (FTL or GPL-2+)",
                            "libdeflate (Expat)"})
        EXPECT_NE(flat.find(lib), std::string::npos) << lib << " in " << copyright;

    // The changelog, made from CHANGELOG.md: its latest entry is this version, signed by the maintainer.
    const std::string changelog = root + "/usr/share/doc/mirewort/changelog.gz";
    ran plain = shell("gzip -dc " + quoted(changelog) + " > " + quoted(d.path + "/changelog"));
    ASSERT_EQ(plain.status, 0) << plain.err;
    ran parsed = run({"/usr/bin/dpkg-parsechangelog", "-l", d.path + "/changelog", "-S", "Version"});
    EXPECT_EQ(parsed.out, std::string(MIREWORT_VERSION) + "\n") << parsed.err;
    parsed = run({"/usr/bin/dpkg-parsechangelog", "-l", d.path + "/changelog", "-S", "Maintainer"});
    EXPECT_EQ(parsed.out, std::string(maintainer) + "\n") << parsed.err;
}

// packaging/debian.cmake on a staged tree as cpack hands it over: a program is stripped as dh_strip
// strips it, and one that links a library whose licence is not named stops the package.
ran debianfiles(const std::string& stage) {
    return run({MIREWORT_CMAKE, "-DCPACK_GENERATOR=DEB", "-DCPACK_TEMPORARY_DIRECTORY=" + stage,
                "-DCPACK_PACKAGING_INSTALL_PREFIX=/usr",
                "-DCPACK_PACKAGE_NAME=mirewort", std::string("-DCPACK_PACKAGE_VERSION=") + MIREWORT_VERSION,
                std::string("-DCPACK_DEBIAN_PACKAGE_MAINTAINER=") + maintainer,
                std::string("-DCPACK_MIREWORT_SOURCE_DIR=") + MIREWORT_SOURCE_DIR, "-DCPACK_MIREWORT_STRIP=/usr/bin/strip",
                "-DCPACK_MIREWORT_READELF=/usr/bin/readelf", "-P",
                std::string(MIREWORT_SOURCE_DIR) + "/packaging/debian.cmake"});
}

TEST(Install, DebianFilesStripTheProgramsAndNameEveryLinkedLibrary) {
    scratchdir d;
    const std::string ours = d.path + "/ours", other = d.path + "/other";
    fs::create_directories(ours + "/usr/bin");
    fs::copy_file(bin("mirewort"), ours + "/usr/bin/mirewort");
    ASSERT_NE(run({"/usr/bin/readelf", "-S", ours + "/usr/bin/mirewort"}).out.find(" .comment "), std::string::npos);
    ran made = debianfiles(ours);
    ASSERT_EQ(made.status, 0) << made.err;
    ran sections = run({"/usr/bin/readelf", "-S", "-W", ours + "/usr/bin/mirewort"});
    EXPECT_EQ(sections.out.find(" .comment "), std::string::npos) << sections.out;
    EXPECT_EQ(sections.out.find(" .symtab "), std::string::npos) << sections.out;
    for (const char* f : {"share/doc/mirewort/copyright", "share/doc/mirewort/changelog.gz", "share/lintian/overrides/mirewort"})
        EXPECT_TRUE(fs::exists(ours + "/usr/" + f)) << f;

    // file(1) links libmagic, which no program of ours does.
    fs::create_directories(other + "/usr/bin");
    fs::copy_file("/usr/bin/file", other + "/usr/bin/mirewort");
    ran refused = debianfiles(other);
    EXPECT_NE(refused.status, 0);
    const std::string words = std::regex_replace(refused.err, std::regex("\\s+"), " ");
    EXPECT_NE(words.find("links libmagic.so.1: name its licence in packaging/debian.cmake"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(other + "/usr/share/doc/mirewort/copyright"));
}

// CHANGELOG.md as the package build reads it (packaging/changelog.cmake), run by cmake on small files.
struct changelogcase {
    const char* name;
    const char* markdown;
    const char* version;
    const char* made;   // the Debian changelog, or empty when it is refused
    const char* error;  // a part of the refusal
};

TEST(Changelog, MadeIntoTheDebianChangelogOrRefused) {
    const changelogcase cases[] = {
        {"sections from the version down, the next one left out; items folded at 80 columns, ';' and brackets kept",
         "# Changelog\n\nWords before the first section.\n- not an item\n\n"
         "## 1.2.0 - unreleased\n\n- Not yet.\n\n"
         "## 1.1.0 - 2027-03-01\n\n- One; two [three] and `four`, a long item that goes on past the width of a line so that it\n"
         "  is folded, its continuation   joined.\n- Second [item.\n\n"
         "## 1.0.0 - 2026-12-21\n- First.\n",
         "1.1.0",
         "mirewort (1.1.0) unstable; urgency=medium\n\n"
         "  * One; two [three] and `four`, a long item that goes on past the width of a\n"
         "    line so that it is folded, its continuation joined.\n"
         "  * Second [item.\n\n"
         " -- A Packager <a@example.org>  Mon, 1 Mar 2027 00:00:00 +0000\n\n"
         "mirewort (1.0.0) unstable; urgency=medium\n\n"
         "  * First.\n\n"
         " -- A Packager <a@example.org>  Mon, 21 Dec 2026 00:00:00 +0000\n",
         ""},
        {"the day of the week in a leap year's February", "## 2.0.0 - 2028-02-29\n- Leap.\n", "2.0.0",
         "mirewort (2.0.0) unstable; urgency=medium\n\n  * Leap.\n\n"
         " -- A Packager <a@example.org>  Tue, 29 Feb 2028 00:00:00 +0000\n",
         ""},
        {"no section for the version", "## 1.0.0 - 2026-12-21\n- First.\n", "1.1.0", "",
         "has no section for version 1.1.0"},
        {"the version not yet dated", "## 1.1.0 - unreleased\n- Next.\n", "1.1.0", "", "date its section"},
        {"a released version above it", "## 1.2.0 - 2027-05-01\n- Later.\n## 1.1.0 - 2027-03-01\n- Now.\n", "1.1.0",
         "", "1.2.0 (2027-05-01) stands above 1.1.0"},
        {"a paragraph in a section", "## 1.0.0 - 2026-12-21\n- First.\n\nA paragraph.\n", "1.0.0", "",
         "CHANGELOG.md:4: inside a section only"},
        {"a heading not in the form", "## 1.0 (2026-12-21)\n- First.\n", "1.0", "", "CHANGELOG.md:1: a section starts"},
        {"an older section with no item", "## 1.1.0 - 2027-03-01\n- Now.\n## 1.0.0 - 2026-12-21\n", "1.1.0", "",
         "version 1.0.0 needs a date and at least one item"},
        {"a date that is none", "## 1.0.0 - 2026-13-01\n- First.\n", "1.0.0", "", "2026-13-01 is not a date"},
    };
    scratchdir d;
    writetext(d.path + "/make.cmake",
              std::string("include(\"") + MIREWORT_SOURCE_DIR + "/packaging/changelog.cmake\")\n"
              "changelog_debian(\"${FILE}\" mirewort \"${VERSION}\" \"A Packager <a@example.org>\" text)\n"
              "file(WRITE \"${OUT}\" \"${text}\")\n");
    for (const changelogcase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string md = d.path + "/CHANGELOG.md", out = d.path + "/changelog";
        std::filesystem::remove(out);
        writetext(md, c.markdown);
        ran made = run({MIREWORT_CMAKE, "-DFILE=" + md, "-DVERSION=" + std::string(c.version), "-DOUT=" + out, "-P",
                        d.path + "/make.cmake"});
        if (*c.made) {
            EXPECT_EQ(made.status, 0) << made.err;
            EXPECT_EQ(slurp(out), c.made);
            // Debian's own reader takes it, and no line is longer than 80 columns.
            ran parsed = run({"/usr/bin/dpkg-parsechangelog", "-l", out, "-S", "Version"});
            EXPECT_EQ(parsed.out, std::string(c.version) + "\n") << parsed.err;
            for (const std::string& line : lines(slurp(out))) EXPECT_LE(line.size(), 80u) << line;
        } else {
            EXPECT_NE(made.status, 0);
            // cmake folds its messages: the words are compared with every run of blanks as one.
            const std::string words = std::regex_replace(made.err, std::regex("\\s+"), " ");
            EXPECT_NE(words.find(c.error), std::string::npos) << made.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

}  // namespace
