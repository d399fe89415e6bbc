#pragma once
// A fresh folder for a test, gone when it ends: the loaders are given it as their root, the programs
// a test runs start in it, and its files are named by at(). The test's working directory stays.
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
    std::string path;
    scratchdir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mirewort-XXXXXX").string();
        if (::mkdtemp(&tmpl[0])) path = tmpl;
        if (path.empty()) std::abort();
    }
    ~scratchdir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A file in the folder by its path there.
    std::string at(const std::string& name) const { return path + "/" + name; }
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
