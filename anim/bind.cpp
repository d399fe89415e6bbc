#include "anim/anim.h"

void bindanim(scene& s, const anim& a) {
    // Tracks pair with geomobjs and camera records with cams by position.
    for (int32_t i = 0; s.geomobjlist && i < s.geomobjcount; i++) {
        geomobj& g = s.geomobjlist[i];
        if (a.tracks && i < a.trackcount) {
            g.animkeylist = a.tracks[i].animkeylist;
            g.keycount = a.tracks[i].keycount;
        } else {
            g.animkeylist = nullptr;
            g.keycount = 0;
        }
    }
    // A cam past the file's camera records gets no keys.
    for (int32_t i = 0; s.camlist && i < s.camcount; i++) {
        cam& c = s.camlist[i];
        if (a.camlist && i < a.camcount) {
            const cam& from = a.camlist[i];
            c.fovlist = from.fovlist;
            c.fovcount = from.fovcount;
            c.poslist = from.poslist;
            c.poscount = from.poscount;
            c.targetlist = from.targetlist;
            c.targetcount = from.targetcount;
        } else {
            c.fovlist = nullptr;
            c.fovcount = 0;
            c.poslist = nullptr;
            c.poscount = 0;
            c.targetlist = nullptr;
            c.targetcount = 0;
        }
    }
    s.firstframe = a.firstframe;
    s.lastframe = a.lastframe;
    s.spare = a.spare;
}

// Key 0's frame is never compared, and the scan stops at the first later key past f, so keys out of
// frame order give the key before that one.
template <typename key>
static int32_t scankeys(const key* keys, int32_t count, int32_t f) {
    for (int32_t i = 0; i < count; i++)
        if (i >= 1 && int32_t(keys[i].frame) > f) return i - 1;
    return count - 1;
}

int32_t selectkey(const animkey* keys, int32_t count, int32_t f) { return scankeys(keys, count, f); }
int32_t selectkey(const camkey* keys, int32_t count, int32_t f) { return scankeys(keys, count, f); }
