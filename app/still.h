#pragma once
// A moment of the show as the exporter draws it (mirewort-render --still): the clock at a chosen sample
// of the decoded soundtrack, the fades stepped through every frame a run at the export rate shows first.
#include "app/timeline.h"
#include "render/render.h"
#include "scene/scene.h"

// The fades a run at tl.rate has stepped through its frames before frame `upto` of the timeline (the
// frames before the range count from the live run's first, at 0).
void stepfades(overlays& fades, const decodedmusic& music, const timeline& tl, int64_t upto);
// Draws the frame at tl.from into the current context, with the presentation's drawing calls.
void drawstill(scene& s, overlays& fades, const decodedmusic& music, const timeline& tl);
