#include "io/reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

reader::~reader() { closereader(*this); }

void closereader(reader& r) {
    if (r.map) ::munmap(r.map, r.mapsize);
    r.map = nullptr;
    r.mapsize = 0;
    r.buffer.reset();
    closeinput(r.in);
    r.file.clear();
    r.data = nullptr;
    r.size = r.pos = r.failpos = 0;
    r.failed = false;
    r.what.clear();
    r.refusal.clear();
    r.error = 0;
}

bool openreader(reader& r, const std::string& hostpath, const std::string& reportname, uint64_t maxsize) {
    closereader(r);
    r.file = reportname;
    if (!openinput(r.in, hostpath, reportname, maxsize)) {
        r.refusal = r.in.refusal;
        r.error = r.in.error;
        return false;
    }
    // Mapped, not read: the loader's one pass over the bytes is the only one, and nothing is copied or
    // cleared first. An empty file has nothing to map.
    if (r.in.size > 0) {
        if (r.in.size > SIZE_MAX) {
            closeinput(r.in);
            r.error = EFBIG;
            return false;
        }
        void* p = ::mmap(nullptr, size_t(r.in.size), PROT_READ, MAP_PRIVATE, r.in.fd, 0);
        if (p == MAP_FAILED) {
            r.error = errno;
            closeinput(r.in);
            return false;
        }
        ::madvise(p, size_t(r.in.size), MADV_SEQUENTIAL);
        r.map = p;
        r.mapsize = size_t(r.in.size);
        r.data = static_cast<const uint8_t*>(p);
        r.size = r.mapsize;
    }
    closeinput(r.in);  // the mapping stays valid without the descriptor
    return true;
}

bool openprefix(reader& r, const std::string& hostpath, const std::string& reportname) {
    closereader(r);
    r.file = reportname;
    if (!openinput(r.in, hostpath, reportname, 0)) {
        r.refusal = r.in.refusal;
        r.error = r.in.error;
        return false;
    }
    return true;
}

bool fillreader(reader& r, size_t n) {
    if (r.in.fd < 0 || n <= r.size) return true;
    // Never more than the file holds: a header's claim is not an allocation.
    if (uint64_t(n) > r.in.size) n = size_t(r.in.size);
    if (n <= r.size) return true;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[n]);
    if (!grown) {
        r.error = ENOMEM;
        return false;
    }
    if (r.size) std::memcpy(grown.get(), r.data, r.size);
    size_t got = r.size;
    while (got < n) {
        ssize_t k = ::pread(r.in.fd, grown.get() + got, n - got, off_t(got));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            r.error = errno;
            return false;
        }
        if (k == 0) break;  // the file shrank since the open
        got += size_t(k);
    }
    r.buffer = std::move(grown);
    r.data = r.buffer.get();
    r.size = got;
    return true;
}

void memreader(reader& r, const uint8_t* data, size_t size, const std::string& reportname) {
    closereader(r);
    r.file = reportname;
    r.data = size ? data : nullptr;
    r.size = r.data ? size : 0;
}

void reportopen(const loadctx& c, const reader& r, const char* label) {
    if (!r.refusal.empty())
        reportline(c, report_failure, r.refusal);
    else
        reportsys(c, label, r.error);
}

static void fail(reader& r, const char* what) {
    if (r.failed) return;
    r.failed = true;
    r.what = std::string("file ends inside ") + what;
    r.failpos = r.pos;
}

bool need(reader& r, size_t n, const char* what) {
    if (r.failed) return false;
    if (r.size - r.pos < n) {
        fail(r, what);
        return false;
    }
    return true;
}

const uint8_t* take(reader& r, size_t n, const char* what) {
    static const uint8_t none = 0;
    if (!need(r, n, what)) return nullptr;
    if (n == 0) return &none;  // an empty list of an empty file: not null, and nothing to read
    const uint8_t* p = r.data + r.pos;
    r.pos += n;
    return p;
}

void readbytes(reader& r, void* out, size_t n, const char* what) {
    if (!need(r, n, what)) {
        std::memset(out, 0, n);
        return;
    }
    // An empty file has no bytes at all, and memcpy may not be given a null source even for 0 bytes.
    if (n) std::memcpy(out, r.data + r.pos, n);
    r.pos += n;
}

uint8_t readu8(reader& r, const char* what) {
    if (!need(r, 1, what)) return 0;
    return r.data[r.pos++];
}

int8_t reads8(reader& r, const char* what) { return static_cast<int8_t>(readu8(r, what)); }

uint16_t readu16(reader& r, const char* what) {
    const uint8_t* p = take(r, 2, what);
    return p ? getu16(p) : 0;
}

int16_t reads16(reader& r, const char* what) { return static_cast<int16_t>(readu16(r, what)); }

float readf32(reader& r, const char* what) {
    const uint8_t* p = take(r, 4, what);
    return p ? getf32(p) : 0.0f;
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
    const uint8_t* p = r.data;
    size_t end = r.size;
    const void* zero = end > start ? std::memchr(p + start, 0, end - start) : nullptr;
    if (!zero) {
        r.pos = end;
        fail(r, what);
        return false;
    }
    size_t i = size_t(static_cast<const uint8_t*>(zero) - p);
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
