#pragma once
// A fresh working directory for a test: loaders find data/ and gfx/ relative to it, as the
// presentation does. The old directory comes back and the scratch one goes when it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/writer/writer.h"

struct scratchdir {
    std::string old, path;
    scratchdir() {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) old = cwd;
        std::string tmpl = (std::filesystem::temp_directory_path() / "mirewort-XXXXXX").string();
        if (::mkdtemp(&tmpl[0])) path = tmpl;
        if (path.empty() || ::chdir(path.c_str()) != 0) std::abort();
    }
    ~scratchdir() {
        if (!old.empty() && ::chdir(old.c_str()) != 0) std::perror("chdir");
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    scratchdir(const scratchdir&) = delete;
    scratchdir& operator=(const scratchdir&) = delete;
};

// A production's files by their path in its folder.
using files = std::map<std::string, std::vector<uint8_t>>;

// A temporary production folder for a program the test runs there; the test's own directory stays.
struct showdir {
    std::string path;
    explicit showdir(const files& f) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mirewort-show-XXXXXX").string();
        if (::mkdtemp(&tmpl[0])) path = tmpl;
        for (const auto& [name, bytes] : f) EXPECT_TRUE(writefile(path + "/" + name, bytes)) << name;
    }
    ~showdir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    showdir(const showdir&) = delete;
    showdir& operator=(const showdir&) = delete;
};
