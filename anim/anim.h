#pragma once
// The animation object, its file reader, the binding to the scene and key selection.
// 15 animation frames a second of play time; keys are steps, never interpolated.
#include <cstdint>

#include "io/loadctx.h"
#include "io/reader.h"
#include "scene/scene.h"

struct animtrack {
    animkey* animkeylist = nullptr;  // owned
    int32_t keycount = 0;            // zero or less: no keys, no array
    char* name = nullptr;            // owned copy of the geomobj's name
};

struct anim {
    animtrack* tracks = nullptr;
    int32_t trackcount = 0;
    cam* camlist = nullptr;          // owns each cam's three lists
    int32_t camcount = 0;
    light* lightlist = nullptr;
    int32_t lightcount = 0;
    int32_t firstframe = 0;
    int32_t lastframe = 0;
    int32_t spare = 0;
    int32_t initialized = 0;

    anim() = default;
    anim(const anim&) = delete;
    anim& operator=(const anim&) = delete;
    ~anim();
};

// What initanim, loadanim and readanim return; the numbers are the format's own.
enum animresult : int32_t {
    anim_loaded = 0,
    anim_unreadable = 1,  // not opened, not an anim file, empty table, truncated or a name too long
    anim_refused = 2,     // allocation, negative list count or unknown track
    anim_uninitialised = 4,
};

// anim_loaded, or anim_refused out of memory (told through the sink).
int32_t initanim(const loadctx& c, anim& a, geomobj* geomobjlist, int32_t geomobjcount);
// Index of the first track named exactly name, or -1.
int32_t findtrack(const anim& a, const char* name);
// An animresult. The path is a system path; the file is found in the context's root; lines go to its
// sink.
int32_t loadanim(const loadctx& c, anim& a, const char* path);
// The same from a reader already holding the file's bytes (loadanim after opening; fuzzing).
int32_t readanim(const loadctx& c, anim& a, reader& r);
// Hands the anim's key lists and frame values to the scene; cams past the anim's records get no keys.
void bindanim(scene& s, const anim& a);
// A production's data\\1.plm and data\\1a.plm read into s and a and bound, and its drawing profile
// (data\\profile.txt) into s.look where it has one, as set-up does (the loaders' lines say why one did
// not load). Material images load into s.pool, if it has one.
enum meshanimresult : int32_t { meshanim_loaded = 0, meshanim_nomesh = 1, meshanim_noanim = 2, meshanim_noprofile = 3 };
int32_t loadmeshanim(const loadctx& c, scene& s, anim& a);

// Index of the key in force at frame f; count - 1 (negative) for an empty list.
int32_t selectkey(const animkey* keys, int32_t count, int32_t f);
int32_t selectkey(const camkey* keys, int32_t count, int32_t f);
// The same answer for every list and frame, found from where the cursor's last search in that list
// ended: a step forward costs a comparison or two, a step back in a list of ascending frames a binary
// search. The list's frames must not change while a cursor names it.
int32_t selectkey(const animkey* keys, int32_t count, int32_t f, keycursor& at);
int32_t selectkey(const camkey* keys, int32_t count, int32_t f, keycursor& at);

// Poses a cam at frame f: its eye and view. Without keys: identity view, eye at the origin.
void evalcam(cam& c, int32_t f);
