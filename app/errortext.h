#pragma once
// The message for a sound-library error code.
#include <cstdint>

const char* errortext(int32_t code);
