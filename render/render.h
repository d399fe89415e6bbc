#pragma once
// Render set-up, frame drawing and the image overlays. Frame numbers are at animrate a second.
#include <cstdint>
#include <string>
#include <vector>

#include "anim/anim.h"
#include "platform/clock.h"
#include "scene/scene.h"
#include "scene/showfacts.h"
#include "scene/texpool.h"

// setup_done when the mesh and animation loaded, setup_failed after either failed; then *box holds the error box's text for
// the caller to show ("MESH error: couldn't load!" or "ANIM ..."). The files are found in the context's
// root; the loaders' lines go to its sink.
enum setupresult : int32_t { setup_failed = 0, setup_done = 1 };
int32_t setupscene(const loadctx& c, scene& s, texpool& pool, anim& a, const char** box);

// The texture name the object texture table gives a geomobj name (0 when no row names it): for the tools
// that check a production.
uint32_t objecttexture(const char* name);
// Each fixed image that would not load, in a line that names it and says why
// ("gfx\\floor.tga has a side that is not a power of two from 2 to 512 (loadimage 15)"); none when all do.
std::vector<std::string> fixedimagefaults(const loadctx& c);

// A row of the object texture table: what a mapped face of the geomobj so named binds, and whether it
// switches blending on. Null for a name in no row.
struct objtexture {
    const char* name;
    uint32_t texname;
    bool blend;
};
// The table itself, the one place its names are written: the sample production and the tests take
// them from here.
extern const objtexture objtextures[25];
const objtexture* findobjtexture(const char* name);

// The steps every frame path shares: the first cam posed for the frame (its view; the identity without
// a cam), and a geomobj's verts moved into the camera's frame by its key in force (tpos, tnormal).
matrix poseview(scene& s, int32_t frame);
void poseobject(geomobj& obj, int32_t frame, const matrix& V);

// Draws the scene at a frame number (0 or more), posed by its first cam; without a cam the view is the
// identity, and a geomobj without keys is drawn untransformed.
void drawscene(scene& s, int32_t frame);

// The five cards' alphas, alive for the whole run.
struct overlays {
    float alpha[5] = {cards[0].alpha, cards[1].alpha, cards[2].alpha, cards[3].alpha, cards[4].alpha};
};

void drawoverlay(uint32_t texname, float alpha);
// Draws the overlays whose position condition holds and advances their fades.
void drawoverlays(overlays& o, musicclock& clock);
// Advances the fades as drawoverlays would, drawing nothing (the exporter's skipped frames).
void stepoverlays(overlays& o, musicclock& clock);
