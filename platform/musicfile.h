#pragma once
// How the sound layer, on every backend, opens the soundtrack file.
#include <cstdint>
#include <string>

#include "io/reader.h"

// The largest soundtrack opened: stream positions are signed 32-bit byte offsets into the file.
const uint64_t maxmusicfile = 2147483647;

// Why a failed open failed, in the sound layer's codes; a refused file says so through the sink.
int32_t openfailure(const loadctx& c, const std::string& refusal, int error);

// The whole soundtrack at a system path inside the context's root, read into r: 0, or the code of the
// failed open.
int32_t readmusic(const loadctx& c, reader& r, const char* path);
