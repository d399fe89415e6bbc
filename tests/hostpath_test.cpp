#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hostpath.h"

namespace {

namespace fs = std::filesystem;

// A data set as made on a case-insensitive file system, the root of the paths mapped.
struct datatree : testing::Test {
    std::string root;
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mirewort-paths-XXXXXX").string();
        ASSERT_NE(::mkdtemp(&tmpl[0]), nullptr);
        root = tmpl;
        for (const char* d : {"Data", "gfx/Maps", "outside"}) fs::create_directories(root + "/" + d);
        for (const char* f : {"Data/Track.MP3", "Data/1.plm", "gfx/Plova.TGA", "gfx/Maps/Leaf.tga", "outside/x.tga"})
            std::ofstream(root + "/" + f) << "x";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

using HostPath = datatree;

TEST_F(HostPath, BackslashesBecomeSlashesAndCaseFallsBackPerComponent) {
    struct row {
        const char* sys;
        const char* host;
    };
    const row rows[] = {
        {"data\\1.plm", "Data/1.plm"},              // one component by case, the other exact
        {"DATA\\TRACK.mp3", "Data/Track.MP3"},
        {"Data\\Track.MP3", "Data/Track.MP3"},      // exists as it is
        {"gfx\\maps\\LEAF.TGA", "gfx/Maps/Leaf.tga"},
        {"gfx\\maps/leaf.tga", "gfx/Maps/Leaf.tga"},  // a forward slash separates on the host too
        {"data\\missing.mp3", "Data/missing.mp3"},  // no match: the rest stays as it is
        {"data\\track.mp", "Data/track.mp"},        // a name matches a whole entry, not the start of one
        {"data\\1.plm.bak", "Data/1.plm.bak"},      // nor an entry the start of the name
        {"nodir\\track.mp3", "nodir/track.mp3"},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(hostpath(root, r.sys), r.host) << r.sys;

    // Absolute paths are matched from the file system's root.
    EXPECT_EQ(hostpath("/nowhere", root + "\\DATA\\track.mp3"), root + "/Data/Track.MP3");

    // A name with no match fails to open like a missing file.
    errno = 0;
    EXPECT_EQ(std::fopen((root + "/" + hostpath(root, "data\\missing.mp3")).c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(HostPath, DataFileNamesStayInsideGfx) {
    std::string out = "stale";
    ASSERT_TRUE(datapath(root, "gfx\\plova.tga", out));
    EXPECT_EQ(out, "gfx/Plova.TGA");
    ASSERT_TRUE(datapath(root, "gfx\\Maps/LEAF.tga", out));
    EXPECT_EQ(out, "gfx/Maps/Leaf.tga");
    ASSERT_TRUE(datapath(root, "gfx\\none.tga", out));  // missing is for the loader to find out
    EXPECT_EQ(out, "gfx/none.tga");

    const char* refused[] = {"gfx\\..\\outside\\x.tga",  "gfx\\maps\\..\\..\\data\\1.plm", "gfx\\..",
                             "..\\gfx\\plova.tga",       "outside\\x.tga", "data\\1.plm",
                             "\\etc\\passwd",            "/etc/passwd",    "gfx",  ""};
    for (const char* name : refused) {
        out = "stale";
        errno = 0;
        EXPECT_FALSE(datapath(root, name, out)) << name;
        EXPECT_EQ(errno, ENOENT) << name;
        EXPECT_TRUE(out.empty()) << name;
    }
    // The refusal is by name, not by what happens to exist.
    EXPECT_FALSE(datapath(root, (root + "\\gfx\\plova.tga").c_str(), out));
}

}  // namespace
