// The command line every program shares: the production named by a folder after the options, from
// anywhere; one wording for a production file that is not there; an option's value that is an option
// refused; a folder of any path length and a name that holds a newline.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/tinyshow.h"

namespace {

namespace fs = std::filesystem;

ran in(const std::string& dir, const std::vector<std::string>& args) { return run(args, {dir, {}, 60}); }

// The verdict --check gives for the lines it printed: "N problems found, W warnings".
std::string counted(const std::string& err) {
    size_t problems = 0, warnings = 0;
    for (const std::string& l : lines(err)) {
        problems += l.rfind("problem: ", 0) == 0;
        warnings += l.rfind("warning: ", 0) == 0;
    }
    return std::to_string(problems) + " problems found, " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
}

TEST(EveryProgram, ReadsTheFolderItIsGivenFromAnotherFolder) {
    showdir show(tinyshow::production());
    scratchdir elsewhere;
    // Played, summed up, posed and checked from elsewhere: the production's own lines, not a missing file.
    const ran played = in(elsewhere.path, {bin("mirewort"), show.path});
    EXPECT_EQ(played.status, 0) << played.err;
    const ran summed = in(elsewhere.path, {bin("mirewort-info"), show.path});
    EXPECT_EQ(summed.status, 0) << summed.err;
    EXPECT_NE(summed.out.find("object 'box'"), std::string::npos) << summed.out;
    const ran posed = in(elsewhere.path, {bin("mirewort-info"), "--at", "f2", show.path});
    EXPECT_EQ(posed.status, 0) << posed.err;
    EXPECT_NE(posed.out.find("pose at frame 2"), std::string::npos) << posed.out;
    const ran checked = in(elsewhere.path, {bin("mirewort-info"), "--check", show.path});
    EXPECT_EQ(lines(checked.out), std::vector<std::string>{show.path + ": " + counted(checked.err)})
        << checked.err;  // the tiny production leaves out most fixed images
    EXPECT_EQ(checked.err.find("no production here"), std::string::npos) << checked.err;

    // An output's relative path is where the user is, never inside the production.
    const ran json = in(elsewhere.path, {bin("mirewort-info"), "--json", "doc.json", show.path});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(fs::is_regular_file(elsewhere.at("doc.json")));
    EXPECT_FALSE(fs::exists(show.path + "/doc.json"));
}

TEST(EveryProgram, TellsAMissingProductionFileInTheSameWords) {
    files f = tinyshow::production();
    f.erase("data/1.plm");
    showdir show(f);
    scratchdir elsewhere;
    const std::string says = " data/1.plm in " + show.path +
                             ": No such file or directory; give the production's folder after the options (";
    struct row {
        std::string program;
        std::vector<std::string> args;  // after the program
        std::string form = "";          // how it is given its folder, when not "PROGRAM [options] DIR"
    };
    const row rows[] = {
        {"mirewort", {show.path}},
        {"mirewort-info", {show.path}},
        {"mirewort-info", {"--check", show.path}},
        {"mirewort-gltf", {"export", show.path, elsewhere.at("out.glb")}, "mirewort-gltf export [DIR] OUT.glb"},
    };
    for (const row& r : rows) {
        std::vector<std::string> args{bin(r.program)};
        args.insert(args.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.program + " " + r.args.front());
        const ran o = in(elsewhere.path, args);
        EXPECT_EQ(o.status, 1);
        const std::string line = r.program + ":" + says + (r.form.empty() ? r.program + " [options] DIR" : r.form) +
                                 "), or run " + r.program + " in it";
        bool found = false;
        for (const std::string& l : lines(o.err)) found = found || l == line;
        EXPECT_TRUE(found) << "wanted \"" << line << "\" in\n" << o.err;
    }
    // Without a folder, the working directory is the one named.
    const ran here = in(elsewhere.path, {bin("mirewort-info")});
    EXPECT_NE(here.err.find("mirewort-info: data/1.plm in " + fs::canonical(elsewhere.path).string() + ": "),
              std::string::npos)
        << here.err;
}

TEST(EveryProgram, RefusesAnOptionGivenAsAnOptionsValue) {
    showdir show(tinyshow::production());
    struct row {
        std::vector<std::string> args;
        std::string says;
    };
    const row rows[] = {
        {{"mirewort", "--still", "--window", "640x480"},
         "mirewort: --still: the time '--window' looks like an option; give the time after --still"},
        {{"mirewort", "--window", "--fullscreen"},
         "mirewort: --window: the size '--fullscreen' looks like an option; give the size after --window"},
        {{"mirewort-info", "--json", "--at", "f1"},
         "mirewort-info: --json: the file name '--at' looks like an option; give the file after --json"},
        {{"mirewort-info", "--at", "--json", "-"},
         "mirewort-info: --at: the time '--json' looks like an option; give the time after --at"},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = r.args;
        args[0] = bin(args[0]);
        SCOPED_TRACE(r.says);
        const ran o = in(show.path, args);
        EXPECT_EQ(o.status, 64);
        const std::string program = r.says.substr(0, r.says.find(':'));
        EXPECT_EQ(o.err, r.says + "; see " + program + " --help\n");
        EXPECT_EQ(o.out, "");
    }
    // A value with one dash is a value: standard output for --json, a time before 0 for --at.
    EXPECT_EQ(in(show.path, {bin("mirewort-info"), "--json", "-"}).status, 0);
    wanim early = tinyshow::anim();
    early.firstframe = -6;
    showdir before(tinyshow::production(tinyshow::mesh(), early));
    for (const char* at : {"f-5", "-0.2"}) {
        const ran o = in(before.path, {bin("mirewort-info"), "--at", at});
        EXPECT_EQ(o.status, 0) << at << ": " << o.err;
    }
    const ran o = in(before.path, {bin("mirewort-info"), "--at", "f-7"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("--at f-7 is outside the animation: it has frames -6 to 2"), std::string::npos) << o.err;
}

// A folder deeper than any path the system takes whole, made and filled a step at a time.
std::string deepfolder(const std::string& top, const files& f) {
    std::string path = top;
    int dir = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string name(200, 'd');
    while (path.size() <= PATH_MAX + 400) {
        if (::mkdirat(dir, name.c_str(), 0755) != 0) return "";
        int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
        path += "/" + name;
    }
    // The production goes in whole, moved from a short path.
    showdir show(f);
    const bool moved = ::renameat(AT_FDCWD, show.path.c_str(), dir, "show") == 0;
    ::close(dir);
    return moved ? path + "/show" : "";
}

// Removes what a folder holds, a step at a time, however deep it goes.
void emptydeep(int dir) {
    DIR* d = ::fdopendir(dir);
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            emptydeep(sub);
            ::unlinkat(::dirfd(d), name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(::dirfd(d), name.c_str(), 0);
        }
    }
    ::closedir(d);
}

TEST(EveryProgram, ChecksAFolderOfAnyPathLengthAndQuotesAName) {
    scratchdir top;
    struct cleanup {
        const std::string& path;
        ~cleanup() { emptydeep(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }
    } emptied{top.path};
    const std::string deep = deepfolder(top.path, tinyshow::production());
    ASSERT_FALSE(deep.empty());
    ASSERT_GT(deep.size(), size_t(PATH_MAX));
    const ran o = in("/", {bin("mirewort-info"), "--check", deep});
    EXPECT_EQ(o.err.find("File name too long"), std::string::npos) << o.err.substr(0, 400);
    ASSERT_EQ(lines(o.out).size(), 1u);
    EXPECT_EQ(o.out, deep + ": " + counted(o.err) + "\n");
    const ran played = in("/", {bin("mirewort"), deep});
    EXPECT_EQ(played.status, 0) << played.err.substr(0, 400);

    // A newline in the folder's name stays inside its one verdict line.
    showdir show(tinyshow::production());
    const std::string odd = top.at("odd\nname");
    ASSERT_EQ(::rename(show.path.c_str(), odd.c_str()), 0);
    const ran q = in("/", {bin("mirewort-info"), "--check", odd});
    ASSERT_EQ(lines(q.out).size(), 1u) << q.out;
    EXPECT_EQ(q.out.rfind("\"" + top.path + "/odd\\nname\": ", 0), 0u) << q.out;
    EXPECT_EQ(shownname("a\tb\x01\"c"), "\"a\\tb\\x01\\\"c\"");
    EXPECT_EQ(shownname("plain name"), "plain name");
}

}  // namespace
