#pragma once
// Running Blender headless from the tests, and reading what its scripts write: shared by the peer
// tests and the add-on's.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "math/vecmath.h"
#include "tests/program.h"

// A program found on PATH, or empty.
inline std::string onpath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    for (size_t at = 0; at <= p.size();) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        const std::string f = p.substr(at, end - at) + "/" + name;
        if (::access(f.c_str(), X_OK) == 0) return f;
        at = end + 1;
    }
    return "";
}

// blender -b --factory-startup -P tests/blender/SCRIPT -- ARGS..., run in dir; its user folders in dir,
// so that an add-on it installs goes nowhere else. With a window: on an X display of its own (xvfb-run),
// not in the background.
inline ran blender(const std::string& dir, const std::string& script, std::vector<std::string> args,
                   std::vector<std::string> vars = {}, bool window = false) {
    std::vector<std::string> a;
    if (window)
        a = {onpath("xvfb-run"), "-a", "-s", "-screen 0 1280x1024x24", onpath("blender")};
    else
        a = {onpath("blender"), "-b"};
    for (const std::string& s : {std::string("--factory-startup"), std::string("-P"),
                                 std::string(MIREWORT_SOURCE_DIR) + "/tests/blender/" + script, std::string("--")})
        a.push_back(s);
    a.insert(a.end(), args.begin(), args.end());
    runopts o;
    o.guard = 120;
    o.dir = dir;
    o.vars = {"BLENDER_USER_CONFIG=" + dir + "/blender/config", "BLENDER_USER_SCRIPTS=" + dir + "/blender/scripts"};
    o.vars.insert(o.vars.end(), vars.begin(), vars.end());
    return run(a, o);
}

inline nlohmann::json readjson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

// Blender's matrix_world, row-major for column vectors, as the show's matrix (rows the axes).
inline matrix fromblender(const nlohmann::json& m) {
    matrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r.m[4 * i + j] = float(m[size_t(4 * j + i)].get<double>());
    return r;
}
