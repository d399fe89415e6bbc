#include "anim/anim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/hostpath.h"

// The label, and the system's text where the failure has one.
static void report(const char* label) { reporterror(label); }

static int32_t nomem(const char* label) {
    errno = ENOMEM;
    report(label);
    return 2;
}

static int32_t truncated(const reader& r) {
    std::fprintf(stderr, "%s\n", readerror(r).c_str());
    return 1;
}

static void releasecams(anim& a) {
    for (int32_t i = 0; a.camlist && i < a.camcount; i++) {
        delete[] a.camlist[i].fovlist;
        delete[] a.camlist[i].poslist;
        delete[] a.camlist[i].targetlist;
    }
    delete[] a.camlist;
    a.camlist = nullptr;
    a.camcount = 0;
    delete[] a.lightlist;
    a.lightlist = nullptr;
    a.lightcount = 0;
}

static void releasetracks(anim& a) {
    for (int32_t i = 0; a.tracks && i < a.trackcount; i++) {
        delete[] a.tracks[i].animkeylist;
        delete[] a.tracks[i].name;
    }
    delete[] a.tracks;
    a.tracks = nullptr;
    a.trackcount = 0;
}

anim::~anim() {
    releasetracks(*this);
    releasecams(*this);
}

int32_t initanim(anim& a, geomobj* geomobjlist, int32_t geomobjcount) {
    releasetracks(a);
    releasecams(a);
    a.initialized = 0;
    if (geomobjcount < 0) return nomem("nomem @ anim init");
    if (geomobjcount > 0) {
        a.tracks = new (std::nothrow) animtrack[size_t(geomobjcount)];
        if (!a.tracks) return nomem("nomem @ anim init");
    }
    // The count covers the names copied so far, so a failed copy still releases the rest.
    for (int32_t i = 0; i < geomobjcount; i++) {
        const char* name = geomobjlist[i].name ? geomobjlist[i].name : "";
        size_t n = std::strlen(name);
        char* copy = new (std::nothrow) char[n + 1];
        if (!copy) return nomem("nomem @ anim init name");
        std::memcpy(copy, name, n + 1);
        a.tracks[i].name = copy;
        a.trackcount = i + 1;
    }
    a.trackcount = geomobjcount;
    a.firstframe = a.lastframe = a.spare = 0;
    a.initialized = 1;
    return 0;
}

int32_t findtrack(const anim& a, const char* name) {
    for (int32_t i = 0; a.tracks && i < a.trackcount; i++)
        if (a.tracks[i].name && std::strcmp(a.tracks[i].name, name) == 0) return i;
    return -1;
}

static const char magic[12] = "_PellumAnim";

// Camera keys: a frame word and a point, 14 bytes, from bytes already checked.
static void getcamkeys(const uint8_t* p, camkey* keys, int32_t n) {
    for (int32_t k = 0; k < n; k++, p += 14) {
        keys[k].frame = gets16(p);
        keys[k].point = getvec3(p + 2);
    }
}

// A printable excerpt of a name for a report.
static std::string shown(const std::string& name) {
    std::string s;
    for (size_t i = 0; i < name.size() && i < 16; i++)
        s += (name[i] >= 0x20 && name[i] < 0x7f) ? name[i] : '?';
    if (name.size() > 16) s += "...";
    return s;
}

// A count is stored with its list, so no count ever runs past an array; a negative count is kept as
// read (it names no entries).
int32_t readanim(anim& a, reader& r) {
    size_t have = bytesleft(r) < sizeof magic ? bytesleft(r) : sizeof magic;
    if (have > 0 && std::memcmp(r.data + r.pos, magic, have) != 0) {
        errno = 0;
        report("This is not a valid anim file");
        return 1;
    }
    uint8_t head[sizeof magic];
    readbytes(r, head, sizeof head, "the header");
    reads16(r, "the header");  // reserved
    int16_t first = reads16(r, "the header");
    int16_t last = reads16(r, "the header");
    int16_t spare = reads16(r, "the header");
    int16_t camcount = reads16(r, "the header");
    int16_t lightcount = reads16(r, "the header");
    if (r.failed) return truncated(r);
    a.firstframe = first;
    a.lastframe = last;
    a.spare = spare;

    releasecams(a);
    if (camcount < 0) {
        a.camcount = camcount;
        return nomem("nomem @ cam list init");
    }
    // Each camera record holds at least its three counts.
    if (!need(r, size_t(camcount) * 6, "the camera records")) return truncated(r);
    if (camcount > 0) {
        a.camlist = new (std::nothrow) cam[size_t(camcount)];
        if (!a.camlist) return nomem("nomem @ cam list init");
    }
    a.camcount = camcount;
    if (lightcount < 0) {
        a.lightcount = lightcount;
        return nomem("nomem @ light list init");
    }
    if (lightcount > 0) {
        a.lightlist = new (std::nothrow) light[size_t(lightcount)];
        if (!a.lightlist) return nomem("nomem @ light list init");
    }
    a.lightcount = lightcount;

    for (int32_t i = 0; i < a.camcount; i++) {
        cam& c = a.camlist[i];
        std::string where = " of camera " + std::to_string(i);
        std::string fovs = "the field-of-view list" + where;
        std::string poss = "the position keys" + where;
        std::string tgts = "the target keys" + where;

        int16_t n = reads16(r, fovs.c_str());
        if (r.failed) return truncated(r);
        if (n < 0) {
            c.fovcount = n;
            return nomem("camera fovlist");
        }
        const uint8_t* p = take(r, size_t(n) * 4, fovs.c_str());
        if (!p) return truncated(r);
        if (n > 0 && !(c.fovlist = new (std::nothrow) float[size_t(n)])) return nomem("camera fovlist");
        c.fovcount = n;
        for (int32_t k = 0; k < n; k++) c.fovlist[k] = getf32(p + 4 * k);

        n = reads16(r, poss.c_str());
        if (r.failed) return truncated(r);
        if (n < 0) {
            c.poscount = n;
            return nomem("camera animlist 1");
        }
        if (!(p = take(r, size_t(n) * 14, poss.c_str()))) return truncated(r);
        if (n > 0 && !(c.poslist = new (std::nothrow) camkey[size_t(n)])) return nomem("camera animlist 1");
        c.poscount = n;
        getcamkeys(p, c.poslist, n);

        n = reads16(r, tgts.c_str());
        if (r.failed) return truncated(r);
        if (n < 0) {
            c.targetcount = n;
            return nomem("camera animlist 2");
        }
        if (!(p = take(r, size_t(n) * 14, tgts.c_str()))) return truncated(r);
        if (n > 0 && !(c.targetlist = new (std::nothrow) camkey[size_t(n)])) return nomem("camera animlist 2");
        c.targetcount = n;
        getcamkeys(p, c.targetlist, n);
    }

    for (;;) {
        int16_t marker = reads16(r, "the track records (no end marker)");
        if (r.failed) return truncated(r);
        if (marker == 0) return 0;

        size_t at = r.pos;
        std::string name;
        if (!readstring(r, name, bytesleft(r), "the name of a track record")) return truncated(r);
        if (name.size() > 11) {
            failreader(r, "track name '" + shown(name) + "' is longer than 11 characters");
            r.failpos = at;
            return truncated(r);
        }
        int32_t t = findtrack(a, name.c_str());
        if (t < 0) {
            errno = 0;
            report("Corrupted file");
            return 2;
        }
        animtrack& track = a.tracks[t];
        // A later record for the same object replaces the earlier one.
        delete[] track.animkeylist;
        track.animkeylist = nullptr;
        track.keycount = 0;

        std::string keys = "the keys of object '" + shown(name) + "'";
        int16_t n = reads16(r, keys.c_str());
        if (r.failed) return truncated(r);
        if (n <= 0) {
            track.keycount = n;
            std::fputs("no animakeys!\n", stdout);
            continue;
        }
        const uint8_t* p = take(r, size_t(n) * 50, keys.c_str());
        if (!p) return truncated(r);
        track.animkeylist = new (std::nothrow) animkey[size_t(n)];
        if (!track.animkeylist) return nomem("animkeylist");
        track.keycount = n;
        // A key is a frame word and twelve reals, 50 bytes; every field of the record is written here.
        for (int32_t k = 0; k < n; k++, p += 50) {
            animkey& key = track.animkeylist[k];
            key.frame = gets16(p);
            float f[12];
            for (int e = 0; e < 12; e++) f[e] = getf32(p + 2 + 4 * e);
            key.transform = expandkey(f);
        }
    }
}

int32_t loadanim(anim& a, const char* path) {
    // Reports carry the errno of the step that failed, not one left over from earlier calls.
    errno = 0;
    if (!a.initialized) {
        report("animation not initialized");
        return 4;
    }
    if (a.trackcount < 1) {
        report("animation not initialized");
        return 1;
    }
    std::string host = hostpath(path ? path : "");
    reader r;
    if (!openreader(r, host, host, maxscenefile)) {
        reportopen(r, "Unable to open file");
        return 1;
    }
    errno = 0;
    return readanim(a, r);
}
