#include "anim/anim.h"
#include "scene/mesh.h"
#include "scene/showfacts.h"

void bindanim(scene& s, const anim& a) {
    // Tracks pair with geomobjs and camera records with cams by position.
    for (int32_t i = 0; s.geomobjlist && i < s.geomobjcount; i++) {
        geomobj& g = s.geomobjlist[i];
        if (a.tracks && i < a.trackcount) {
            g.keyat = keycursor();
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
        c.posat = c.targetat = keycursor();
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

// The scan's answer is the last i whose keys 1 to i all have frames at or before f (0 when key 1's is
// later), so the greatest of those frames tells whether a search may go on from the key found last:
// when it is at or before f, keys up to there pass and the scan would carry on from there.
template <typename key>
static int32_t cursorkeys(const key* keys, int32_t count, int32_t f, keycursor& c) {
    if (!keys || count <= 1) return scankeys(keys, count, f);
    if (c.keys != keys || c.count != count) {
        c = keycursor();
        c.keys = keys;
        c.count = count;
    }
    if (c.top > f) {
        if (c.ascending < 0) {
            c.ascending = 1;
            for (int32_t i = 2; i < count && c.ascending; i++)
                if (keys[i].frame < keys[i - 1].frame) c.ascending = 0;
        }
        if (c.ascending) {
            // Keys 1 to at in order: the last of them at or before f, by halves.
            int32_t lo = 0, hi = c.at;  // key lo is at or before f (or key 0), key hi is later
            while (hi - lo > 1) {
                const int32_t mid = lo + (hi - lo) / 2;
                if (int32_t(keys[mid].frame) > f) hi = mid; else lo = mid;
            }
            c.at = lo;
            c.top = lo >= 1 ? int32_t(keys[lo].frame) : INT32_MIN;
            return lo;
        }
        // Out of order, an earlier key may pass f: from key 0 again.
        c.at = 0;
        c.top = INT32_MIN;
    }
    int32_t i = c.at, top = c.top;
    while (i + 1 < count && int32_t(keys[i + 1].frame) <= f) {
        i++;
        if (int32_t(keys[i].frame) > top) top = keys[i].frame;
    }
    c.at = i;
    c.top = top;
    return i;
}

int32_t selectkey(const animkey* keys, int32_t count, int32_t f, keycursor& at) { return cursorkeys(keys, count, f, at); }
int32_t selectkey(const camkey* keys, int32_t count, int32_t f, keycursor& at) { return cursorkeys(keys, count, f, at); }

int32_t loadmeshanim(const loadctx& c, scene& s, anim& a) {
    if (loadmesh(c, s, meshfilename) != mesh_loaded) return meshanim_nomesh;
    // A failed initanim makes loadanim fail, which is reported there.
    initanim(c, a, s.geomobjlist, s.geomobjcount);
    if (loadanim(c, a, animfilename) != anim_loaded) return meshanim_noanim;
    bindanim(s, a);
    if (loadprofile(c, s.look, s.materialcount) != 0) return meshanim_noprofile;
    return meshanim_loaded;
}
