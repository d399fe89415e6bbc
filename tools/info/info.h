#pragma once
// mirewort-info: what the presentation's loaders make of a production, without a display.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "anim/anim.h"
#include "io/loadctx.h"
#include "scene/scene.h"
#include "scene/texpool.h"

struct production {
    loadctx ctx;                     // the production's folder, and where the loaders' lines go
    std::string meshpath, animpath;  // as the loaders open them, inside ctx.root; animpath empty: mesh only
    std::string meshname, animname;  // as the user named them, for the lines that name a file
    texpool pool;                    // declared before the scene, as the globals are
    scene s;
    anim a;
    int32_t meshstatus = 0;
    bool animread = false;           // loadanim ran (the mesh loaded)
    int32_t animstatus = 0;
    bool inproduction = false;       // a production's folder: its drawing profile is read too
    int32_t profilestatus = 0;
    bool posed = false;              // --at given
    int32_t frame = 0;
};

// One line for each file that did not load: its name, what it is and the loader's status.
std::vector<std::string> loadfailures(const production& p);

// Loads as render set-up does: budget, mesh, then initanim, loadanim and bindanim.
void loadproduction(production& p);
// The loader's status that decides the exit: the first non-zero one.
int32_t productionstatus(const production& p);
// Poses the scene at p.frame (the first cam through evalcam) when --at was given.
void posescene(production& p);

// The document's top-level keys, in its order; --only names some of them.
inline const char* const jsonkeys[] = {"status", "camcount", "lightcount", "materials", "geomobjs",
                                       "anim", "pose", "show", "profile"};

// facts: a production named by its folder; the document adds what the show makes of it ("show": the
// frame rate, first and last frame, length, the cards' times in its soundtrack, the object texture table,
// the image slots and each object's materials), for tools that work with the show. only: the keys
// written, each where the whole document has it; empty: all of them.
void writejson(FILE* f, const production& p, bool facts, const std::vector<std::string>& only = {});
void printsummary(FILE* f, const production& p);
// For a production named by its folder: the show's drawn frames and length, the soundtrack's length and
// bit rate, and each fixed image it is drawn without, and why.
void printshow(FILE* f, const production& p);
// What a production relies on that is probably a mistake; one line each.
std::vector<std::string> checkproduction(const production& p);
// The same of the drawing profile: warnings, since the show draws it all the same.
std::vector<std::string> checkprofile(const production& p);
