#pragma once
// How the sound layer, on every backend, opens the soundtrack file.
#include <cstdint>
#include <string>

#include "io/reader.h"

// The largest track opened: stream positions are signed 32-bit byte offsets into the file.
const uint64_t maxtrackfile = 2147483647;

// Why a failed open failed, in the sound layer's codes; a refused file has said so on standard error.
int32_t openfailure(const std::string& refusal);

// The whole track at a system path, mapped into r: 0, or the code of the failed open.
int32_t readtrack(reader& r, const char* path);
