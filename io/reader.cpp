#include "io/reader.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

reader::~reader() { closereader(*this); }

namespace {

// How far a read reaches past what the cursor needs: few calls, a window that stays near the size of the
// largest list (measured: 256 KiB keeps it in the caches best), little read past the last record.
const size_t readahead = size_t(1) << 18;

// Reads the file on up to byte upto (at most its end) into the window, which keeps its start when
// keep is set and otherwise may move up to the cursor, dropping what lies behind it; false on a read
// error.
bool readto(reader& r, size_t upto, bool keep) {
    if (!isopen(r.in) || upto <= r.size) return true;
    if (upto > r.end) upto = r.end;
    const size_t from = keep ? r.base : r.pos;
    if (upto - r.base > r.windowsize) {
        if (upto - from > r.windowsize) {
            // A larger window: the bytes still ahead of the cursor come along.
            std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[upto - from]);
            if (!grown) {
                r.error = ENOMEM;
                return false;
            }
            if (r.size > from) std::memcpy(grown.get(), r.window.get() + (from - r.base), r.size - from);
            r.window = std::move(grown);
            r.windowsize = upto - from;
        } else if (r.size > from) {
            std::memmove(r.window.get(), r.window.get() + (from - r.base), r.size - from);
        }
        r.base = from;
        r.data = r.window.get();
    }
    while (r.size < upto) {
        uint8_t* to = r.window.get() + (r.size - r.base);
        // A member is read on from where the last read ended, as the window is filled.
        int64_t k = r.in.member ? r.in.readmember(r.in.member, to, upto - r.size, r.memberwhy)
                                : ::pread(r.in.fd, to, upto - r.size, off_t(r.size));
        if (k < 0 && !r.in.member && errno == EINTR) continue;
        if (k < 0) {
            r.error = r.in.member ? EIO : errno;
            // Told as a refusal is: one line naming the file and the archive's cause.
            if (r.in.member) r.refusal = r.file + ": " + r.memberwhy;
            return false;
        }
        if (k == 0) {  // the file shrank since the open: it ends here
            r.end = r.size;
            break;
        }
        r.size += size_t(k);
    }
    if (r.size == r.end) closeinput(r.in);  // all read
    return true;
}

// Makes n bytes past the cursor readable where the file has them, reading ahead; a read error stops
// the reader with the system's text.
void want(reader& r, size_t n) {
    if (r.size - r.pos >= n || !isopen(r.in) || n > r.end - r.pos) return;
    const size_t upto = r.pos + n;
    if (!readto(r, upto + readahead < upto ? r.end : upto + readahead, false)) {
        failreader(r, std::string("read error: ") + (r.memberwhy.empty() ? std::strerror(r.error) : r.memberwhy));
        r.failpos = r.size;
    }
}

}  // namespace

void closereader(reader& r) {
    r.window.reset();
    r.windowsize = 0;
    closeinput(r.in);
    r.file.clear();
    r.data = nullptr;
    r.base = r.size = r.end = r.pos = r.failpos = 0;
    r.failed = false;
    r.what.clear();
    r.refusal.clear();
    r.memberwhy.clear();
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
    if (r.in.size > SIZE_MAX / 2) {
        closeinput(r.in);
        r.error = EFBIG;
        return false;
    }
    r.end = size_t(r.in.size);
    if (r.end == 0) closeinput(r.in);
    return true;
}

bool openprefix(reader& r, const std::string& hostpath, const std::string& reportname) {
    return openreader(r, hostpath, reportname, 0);
}

bool fillreader(reader& r, size_t n) { return readto(r, n, true); }

const uint8_t* peek(reader& r, size_t n) {
    if (r.failed) return nullptr;
    want(r, n);
    if (r.failed || r.size - r.pos < n) return nullptr;
    return r.data + (r.pos - r.base);
}

void memreader(reader& r, const uint8_t* data, size_t size, const std::string& reportname) {
    closereader(r);
    r.file = reportname;
    r.data = size ? data : nullptr;
    r.size = r.end = r.data ? size : 0;
}

bool readtoend(reader& r) {
    if (!r.refusal.empty()) return false;
    if (!r.in.member) return true;
    uint8_t scratch[1 << 16];
    for (size_t at = r.size; at < r.end;) {
        const int64_t k = r.in.readmember(r.in.member, scratch, std::min(sizeof scratch, r.end - at), r.memberwhy);
        if (k < 0) {
            r.refusal = r.file + ": " + r.memberwhy;
            closeinput(r.in);
            return false;
        }
        if (k == 0) break;
        at += size_t(k);
    }
    closeinput(r.in);
    return true;
}

namespace {

void hold(void* to, reportkind kind, const std::string& line) {
    static_cast<heldlines*>(to)->lines.push_back({kind, line});
}

}  // namespace

loadctx holdlines(const loadctx& c, heldlines& h) {
    loadctx holding = c;
    holding.report = hold;
    holding.to = &h;
    return holding;
}

int32_t tellheld(const loadctx& c, reader& r, int32_t failed, int32_t status, const heldlines& h) {
    if (!readtoend(r)) {
        reportline(c, report_failure, r.refusal);
        return failed;
    }
    for (const heldlines::held& l : h.lines)
        if (c.report) c.report(c.to, l.kind, l.line);
    return status;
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
    want(r, n);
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
    const uint8_t* p = r.data + (r.pos - r.base);
    r.pos += n;
    return p;
}

void readbytes(reader& r, void* out, size_t n, const char* what) {
    if (!need(r, n, what)) {
        std::memset(out, 0, n);
        return;
    }
    // An empty file has no bytes at all, and memcpy may not be given a null source even for 0 bytes.
    if (n) std::memcpy(out, r.data + (r.pos - r.base), n);
    r.pos += n;
}

uint8_t readu8(reader& r, const char* what) {
    if (!need(r, 1, what)) return 0;
    return r.data[r.pos++ - r.base];
}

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
    const size_t start = r.pos;
    // Searched in what is read, reading on until the zero or the end of the file; offsets are the
    // file's, since the window may move up to the string's start.
    size_t searched = start, zero = 0;
    bool found = false;
    for (;;) {
        if (r.size > searched) {
            const void* z = std::memchr(r.data + (searched - r.base), 0, r.size - searched);
            if (z) {
                zero = r.base + size_t(static_cast<const uint8_t*>(z) - r.data);
                found = true;
                break;
            }
            searched = r.size;
        }
        if (r.size >= r.end) break;
        if (searched - start > maxlen) {
            // Refused whatever follows: what is read on is only searched, the window sliding along.
            r.pos = searched;
            want(r, 1);
        } else {
            // Twice what is held, so that the window, which keeps the string's start, is copied a number
            // of times that grows with the log of the string's length, its bytes once or twice in all.
            want(r, std::min(2 * (r.size - start) + 1, r.end - start));
        }
        if (r.failed) return false;
        if (r.size == searched) break;  // nothing more came: the file ended
    }
    if (!found) {
        r.pos = r.size;
        fail(r, what);
        return false;
    }
    if (zero - start > maxlen) {
        failreader(r, std::string(what) + " is longer than " + std::to_string(maxlen) + " bytes");
        r.failpos = start;
        return false;
    }
    out.assign(reinterpret_cast<const char*>(r.data + (start - r.base)), zero - start);
    r.pos = zero + 1;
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
