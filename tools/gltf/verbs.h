#pragma once
// The two verbs of mirewort-gltf, each returning the program's exit status.
#include <string>

#include "tools/gltf/import.h"

struct importargs {
    std::string scene, outdir, music, cards;
    importoptions options;
    bool watch = false;
};

int runimport(const importargs& a);
// Imports, then again each time the scene's file is replaced or written, until a signal ends it.
int watchimport(const importargs& a);
int runexport(const std::string& dir, const std::string& out);
