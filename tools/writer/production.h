#pragma once
// A whole production written into a folder: OUTDIR and its data/ and gfx/ made when missing (OUTDIR's
// parent never), every file under a temporary name first and renamed only once all of them are whole,
// so a failure (a full disk) leaves the folder as it was.
#include <cstdint>
#include <string>
#include <vector>

struct productionfile {
    std::string name;                  // under the folder: "data/1.plm", "gfx/skin.tga"
    const std::vector<uint8_t>* bytes;
};

// The folders the production goes into; made lists the ones this call created (for takefolders; a stop
// removes them too while they are empty). Links are followed as an output file's are. False with one
// line in why ("out: no such folder 'x'").
bool makefolders(const std::string& dir, std::vector<std::string>& made, std::string& why);
// Removes the folders makefolders made, after a failed write (only when empty).
void takefolders(const std::vector<std::string>& made);
// Writes every file whole or none of them; false with one line in why.
bool writeall(const std::string& dir, const std::vector<productionfile>& files, std::string& why);
