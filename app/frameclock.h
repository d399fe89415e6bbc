#pragma once
// The music clock's arithmetic: the frame number for a play time, at animrate frames a second.
#include <cstdint>

#include "scene/showfacts.h"

// Play time in ms times the float constant 0.001 and then animrate (15), formed in double and truncated toward zero.
// It runs a hair ahead of (t * 15) / 1000 and first differs from it just after 116 minutes.
int32_t frameat(int32_t playtime);
