#include "scene/reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool openreader(reader& r, const std::string& hostpath, const std::string& reportname) {
    r = reader();
    r.file = reportname;
    FILE* f = std::fopen(hostpath.c_str(), "rb");
    if (!f) return false;
    // A file of known size goes into one buffer of that size in one read: growing the buffer chunk by
    // chunk touches and copies twice the memory, which costs more than the read itself.
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        r.bytes.resize(size_t(st.st_size));
        r.bytes.resize(std::fread(r.bytes.data(), 1, r.bytes.size(), f));
    }
    // Whatever else the stream holds: all of it when the size was unknown, or what a growing file added.
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) r.bytes.insert(r.bytes.end(), chunk, chunk + n);
    bool bad = std::ferror(f) != 0;
    int saved = errno;
    std::fclose(f);
    if (bad) {
        errno = saved ? saved : EIO;
        return false;
    }
    return true;
}

void memreader(reader& r, const uint8_t* data, size_t size, const std::string& reportname) {
    r = reader();
    r.file = reportname;
    if (size) r.bytes.assign(data, data + size);
}

static void fail(reader& r, const char* what) {
    if (r.failed) return;
    r.failed = true;
    r.what = std::string("file ends inside ") + what;
    r.failpos = r.pos;
}

bool need(reader& r, size_t n, const char* what) {
    if (r.failed) return false;
    if (r.bytes.size() - r.pos < n) {
        fail(r, what);
        return false;
    }
    return true;
}

void readbytes(reader& r, void* out, size_t n, const char* what) {
    if (!need(r, n, what)) {
        std::memset(out, 0, n);
        return;
    }
    // An empty file has no buffer at all, and memcpy may not be given a null source even for 0 bytes.
    if (n) std::memcpy(out, r.bytes.data() + r.pos, n);
    r.pos += n;
}

uint8_t readu8(reader& r, const char* what) {
    if (!need(r, 1, what)) return 0;
    return r.bytes[r.pos++];
}

int8_t reads8(reader& r, const char* what) { return static_cast<int8_t>(readu8(r, what)); }

uint16_t readu16(reader& r, const char* what) {
    if (!need(r, 2, what)) return 0;
    uint16_t v = static_cast<uint16_t>(r.bytes[r.pos] | (r.bytes[r.pos + 1] << 8));
    r.pos += 2;
    return v;
}

int16_t reads16(reader& r, const char* what) { return static_cast<int16_t>(readu16(r, what)); }

float readf32(reader& r, const char* what) {
    if (!need(r, 4, what)) return 0.0f;
    const uint8_t* p = r.bytes.data() + r.pos;
    uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    r.pos += 4;
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

vec3 readvec3(reader& r, const char* what) {
    float x = readf32(r, what);
    float y = readf32(r, what);
    float z = readf32(r, what);
    return vset(x, y, z);
}

bool readstring(reader& r, std::string& out, size_t maxlen, const char* what) {
    out.clear();
    if (r.failed) return false;
    size_t start = r.pos;
    const uint8_t* p = r.bytes.data();
    size_t end = r.bytes.size();
    size_t i = start;
    while (i < end && p[i] != 0) i++;
    if (i == end) {
        r.pos = end;
        fail(r, what);
        return false;
    }
    if (i - start > maxlen) {
        failreader(r, std::string(what) + " is longer than " + std::to_string(maxlen) + " bytes");
        r.failpos = start;
        return false;
    }
    out.assign(reinterpret_cast<const char*>(p + start), i - start);
    r.pos = i + 1;
    return true;
}

void failreader(reader& r, const std::string& why) {
    if (r.failed) return;
    r.failed = true;
    r.what = why;
    r.failpos = r.pos;
}

std::string readerror(const reader& r) {
    return r.file + ": " + r.what + " (byte " + std::to_string(r.failpos) + ")";
}
