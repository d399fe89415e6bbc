#pragma once
// Changes to a production's files, for a preview that loads them again (mirewort --watch): its data/
// and gfx/ folders, and the production's own folder for those two coming or going. Writers here
// rename a whole file into place, so a rename into a folder counts as a change like a write.
#include <cstdint>
#include <string>
#include <vector>

struct filewatch;

// Watches the production under root ("" for the working directory); null where files cannot be watched.
filewatch* watchproduction(const std::string& root);
// The files changed since the last call, by their path in the production ("data/1a.plm"), without
// waiting; a folder of the production that came or went is named as "data/" or "gfx/".
void takechanges(filewatch* w, std::vector<std::string>& names);
// Waits until a change is there to take or ms have passed.
void waitchange(filewatch* w, int32_t ms);
void endwatch(filewatch* w);
