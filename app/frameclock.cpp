#include "app/frameclock.h"

int32_t frameat(int32_t playtime) {
    // The constant is a float widened to double (0.0010000000474974513), not the double 0.001.
    const double perms = double(0.001f);
    return int32_t(double(playtime) * perms * double(animrate));
}
