#pragma once
// The story in keys: a camera and a track for every object, a key a frame wherever something moves.
#include "tools/make/rig.h"
#include "tools/writer/writer.h"

wanim makeanim();
