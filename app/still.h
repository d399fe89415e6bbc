#pragma once
// A moment of the show as the exporter draws it (mirewort-render --still): the clock at a chosen sample
// of the decoded track, the fades stepped through every frame a run at the export rate shows first.
#include "app/timeline.h"
#include "render/render.h"
#include "scene/scene.h"

// Draws the frame at tl.from into the current context, with the presentation's drawing calls.
void drawstill(scene& s, overlays& fades, const decodedtrack& track, const timeline& tl);
