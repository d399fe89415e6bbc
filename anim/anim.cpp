#include "anim/anim.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/hostpath.h"

static int32_t nomem(const loadctx& c, const char* label) {
    reportsys(c, label, ENOMEM);
    return anim_refused;
}

static int32_t truncated(const loadctx& c, const reader& r) {
    reportline(c, report_failure, readerror(r));
    return anim_unreadable;
}

// Serves both the destructor and a reload by readanim, so pointers and counts are reset to let it
// run again. A negative camcount kept from a file makes the loop run zero times.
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

// bindanim hands these key arrays to the scene without copying them, so a scene bound earlier must
// be bound again before its keys are next read.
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

int32_t initanim(const loadctx& c, anim& a, geomobj* geomobjlist, int32_t geomobjcount) {
    releasetracks(a);
    releasecams(a);
    a.initialized = 0;
    if (geomobjcount < 0) return nomem(c, "nomem @ anim init");
    if (geomobjcount > 0) {
        a.tracks = new (std::nothrow) animtrack[size_t(geomobjcount)];
        if (!a.tracks) return nomem(c, "nomem @ anim init");
    }
    // The count covers the names copied so far, so a failed copy still releases the rest.
    for (int32_t i = 0; i < geomobjcount; i++) {
        const char* name = geomobjlist[i].name ? geomobjlist[i].name : "";
        size_t n = std::strlen(name);
        char* copy = new (std::nothrow) char[n + 1];
        if (!copy) return nomem(c, "nomem @ anim init name");
        std::memcpy(copy, name, n + 1);
        a.tracks[i].name = copy;
        a.trackcount = i + 1;
    }
    a.trackcount = geomobjcount;
    a.firstframe = a.lastframe = a.spare = 0;
    a.initialized = 1;
    return anim_loaded;
}

// The first match wins: when two objects share a name, the file's keys go to the one with the
// lower index.
int32_t findtrack(const anim& a, const char* name) {
    for (int32_t i = 0; a.tracks && i < a.trackcount; i++)
        if (a.tracks[i].name && std::strcmp(a.tracks[i].name, name) == 0) return i;
    return -1;
}

// Eleven characters and the terminating zero, which is compared as part of the file's signature.
static const char magic[12] = "_PellumAnim";

// Camera keys: a frame word and a point, 14 bytes, from bytes already checked.
static void getcamkeys(const uint8_t* p, camkey* keys, int32_t n) {
    for (int32_t k = 0; k < n; k++, p += 14) {
        keys[k].frame = gets16(p);
        keys[k].point = getvec3(p + 2);
    }
}

// Field-of-view entries: a real each.
static void getfovs(const uint8_t* p, float* fovs, int32_t n) {
    for (int32_t k = 0; k < n; k++) fovs[k] = getf32(p + 4 * k);
}

// One of a camera's three lists, each a count and its entries: anim_loaded, anim_unreadable truncated or
// anim_refused out of memory (a negative count is kept and refused as a failed allocation), reported under the list's label.
template <typename T>
static int32_t readcamlist(const loadctx& c, reader& r, const std::string& what, size_t entrybytes, const char* label,
                           T*& list, int32_t& count, void (*decode)(const uint8_t*, T*, int32_t)) {
    int16_t n = reads16(r, what.c_str());
    if (r.failed) return truncated(c, r);
    if (n < 0) {
        count = n;
        return nomem(c, label);
    }
    const uint8_t* p = take(r, size_t(n) * entrybytes, what.c_str());
    if (!p) return truncated(c, r);
    if (n > 0 && !(list = new (std::nothrow) T[size_t(n)])) return nomem(c, label);
    count = n;
    decode(p, list, n);
    return anim_loaded;
}

// A printable excerpt of a name for a report.
static std::string shown(const std::string& name) {
    std::string s;
    for (size_t i = 0; i < name.size() && i < 16; i++)
        s += (name[i] >= 0x20 && name[i] < 0x7f) ? name[i] : '?';
    if (name.size() > 16) s += "...";
    return s;
}

// The header: the magic, then the frame range and the list counts. The frames are kept once the whole
// header has been read.
static int32_t readheader(const loadctx& c, anim& a, reader& r, int16_t& camcount, int16_t& lightcount) {
    size_t have = bytesleft(r) < sizeof magic ? bytesleft(r) : sizeof magic;
    const uint8_t* start = peek(r, have);
    if (have > 0 && start && std::memcmp(start, magic, have) != 0) {
        reportsys(c, "This is not a valid anim file", 0);
        return anim_unreadable;
    }
    uint8_t head[sizeof magic];
    readbytes(r, head, sizeof head, "the header");
    reads16(r, "the header");  // reserved
    int16_t first = reads16(r, "the header");
    int16_t last = reads16(r, "the header");
    int16_t spare = reads16(r, "the header");
    camcount = reads16(r, "the header");
    lightcount = reads16(r, "the header");
    if (r.failed) return truncated(c, r);
    a.firstframe = first;
    a.lastframe = last;
    a.spare = spare;
    return anim_loaded;
}

// The camera and light lists the header counts, replacing those held; a negative count is kept and
// refused as a failed allocation.
static int32_t allocatecams(const loadctx& c, anim& a, reader& r, int16_t camcount, int16_t lightcount) {
    releasecams(a);
    if (camcount < 0) {
        a.camcount = camcount;
        return nomem(c, "nomem @ cam list init");
    }
    // Each camera record holds at least its three counts.
    if (!need(r, size_t(camcount) * 6, "the camera records")) return truncated(c, r);
    if (camcount > 0) {
        a.camlist = new (std::nothrow) cam[size_t(camcount)];
        if (!a.camlist) return nomem(c, "nomem @ cam list init");
    }
    a.camcount = camcount;
    if (lightcount < 0) {
        a.lightcount = lightcount;
        return nomem(c, "nomem @ light list init");
    }
    if (lightcount > 0) {
        a.lightlist = new (std::nothrow) light[size_t(lightcount)];
        if (!a.lightlist) return nomem(c, "nomem @ light list init");
    }
    a.lightcount = lightcount;
    return anim_loaded;
}

static int32_t readcams(const loadctx& c, anim& a, reader& r) {
    for (int32_t i = 0; i < a.camcount; i++) {
        cam& cm = a.camlist[i];
        const std::string where = " of camera " + std::to_string(i);
        int32_t status = readcamlist(c, r, "the field-of-view list" + where, 4, "camera fovlist", cm.fovlist,
                                     cm.fovcount, getfovs);
        if (!status) status = readcamlist(c, r, "the position keys" + where, 14, "camera animlist 1", cm.poslist,
                                          cm.poscount, getcamkeys);
        if (!status) status = readcamlist(c, r, "the target keys" + where, 14, "camera animlist 2", cm.targetlist,
                                          cm.targetcount, getcamkeys);
        if (status) return status;
    }
    return anim_loaded;
}

// A key is a frame word and twelve reals, 50 bytes, from bytes already checked; every field of the
// record is written here.
static void getanimkeys(const uint8_t* p, animkey* keys, int32_t n) {
    for (int32_t k = 0; k < n; k++, p += 50) {
        animkey& key = keys[k];
        key.frame = gets16(p);
        float f[12];
        for (int e = 0; e < 12; e++) f[e] = getf32(p + 2 + 4 * e);
        key.transform = expandkey(f);
    }
}

// One track record after its marker: the name of a track the mesh has, then its keys. A later record
// for the same object replaces the earlier one.
static int32_t readmusic(const loadctx& c, anim& a, reader& r) {
    size_t at = r.pos;
    std::string name;
    if (!readstring(r, name, bytesleft(r), "the name of a track record")) return truncated(c, r);
    if (name.size() > 11) {
        failreader(r, "track name '" + shown(name) + "' is longer than 11 characters");
        r.failpos = at;
        return truncated(c, r);
    }
    int32_t t = findtrack(a, name.c_str());
    if (t < 0) {
        reportsys(c, "Corrupted file", 0);
        return anim_refused;
    }
    animtrack& track = a.tracks[t];
    delete[] track.animkeylist;
    track.animkeylist = nullptr;
    track.keycount = 0;

    std::string keys = "the keys of object '" + shown(name) + "'";
    int16_t n = reads16(r, keys.c_str());
    if (r.failed) return truncated(c, r);
    if (n <= 0) {
        track.keycount = n;
        reportline(c, report_warning, "no animakeys!");
        return anim_loaded;
    }
    const uint8_t* p = take(r, size_t(n) * 50, keys.c_str());
    if (!p) return truncated(c, r);
    track.animkeylist = new (std::nothrow) animkey[size_t(n)];
    if (!track.animkeylist) return nomem(c, "animkeylist");
    track.keycount = n;
    getanimkeys(p, track.animkeylist, n);
    return anim_loaded;
}

// A count is stored with its list, so no count ever runs past an array; a negative count is kept as
// read (it names no entries). Track records follow the cameras up to a zero marker.
int32_t readanim(const loadctx& c, anim& a, reader& r) {
    int16_t camcount = 0, lightcount = 0;
    int32_t status = readheader(c, a, r, camcount, lightcount);
    if (!status) status = allocatecams(c, a, r, camcount, lightcount);
    if (!status) status = readcams(c, a, r);
    while (!status) {
        int16_t marker = reads16(r, "the track records (no end marker)");
        if (r.failed) return truncated(c, r);
        if (marker == 0) return anim_loaded;
        status = readmusic(c, a, r);
    }
    return status;
}

int32_t loadanim(const loadctx& c, anim& a, const char* path) {
    if (!a.initialized) {
        reportsys(c, "animation not initialized", 0);
        return anim_uninitialised;
    }
    if (a.trackcount < 1) {
        reportsys(c, "animation not initialized", 0);
        return anim_unreadable;
    }
    std::string host = hostpath(c.root, path ? path : "");
    reader r;
    if (!openreader(r, inroot(c.root, host), host, 0)) {
        reportopen(c, r, "Unable to open file");
        return anim_unreadable;
    }
    return readchecked(c, r, 1, [&](const loadctx& held) { return readanim(held, a, r); });
}
