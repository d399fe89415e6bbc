#pragma once
// The story in keys: a camera and a track for every object, a key a frame wherever something moves.
#include "tools/make/rig.h"
#include "tools/writer/writer.h"

wanim makeanim();

// Where the fly is at a frame (its thorax, world coordinates); the story's shots lean on it.
v3 flyposition(int frame);
