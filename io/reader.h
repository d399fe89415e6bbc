#pragma once
// The one byte reader every loader shares: a file's bytes in memory and a bounded cursor over them.
// Fields are read little-endian one at a time, or a list at once: take hands out a checked run of bytes
// that the loader decodes in one loop. The first read past the end sets a sticky error that records what
// was being read and where; later reads return zero. Loaders check it once, where they return, and
// print it with readerror.
//
// Where the bytes come from: openreader opens a file and reads it as the cursor reaches it, a megabyte
// ahead, into a window that slides along the file: the bytes are decoded while they are still in the
// caches, memory stays that of the largest list, and little past the last record is read. A run that
// take hands out stays valid until the next read. fillreader reads the file's start at once, a window
// that stays put (an image as far as its header says, a whole soundtrack). memreader views bytes the caller
// holds (fuzzing, tests), which must outlive the reader. Files are read, never mapped: a file cut or
// rewritten while a mapping is read kills the reader with SIGBUS, while a read just ends early, and a
// file that shrinks while it is read reads as a file cut short where it ended.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/input.h"
#include "io/loadctx.h"
#include "math/vecmath.h"

struct reader {
    std::string file;            // the name used in reports
    // Offsets are the file's: data holds its bytes from base up to size.
    const uint8_t* data = nullptr;
    size_t base = 0;
    size_t size = 0;
    size_t end = 0;              // bytes the file holds: its size at the open, less when it shrank since
    size_t pos = 0;
    bool failed = false;
    std::string what;            // what was being read when the end came
    size_t failpos = 0;
    std::string refusal;         // why the open refused the file, one line naming it; else empty
    int error = 0;               // the errno of a failed open or read, taken where it failed
    std::string memberwhy;       // why a member of an archive could not be read ("show.zip: CRC error")

    // What holds the bytes: the window read from the file, or nothing (a view).
    std::unique_ptr<uint8_t[]> window;
    size_t windowsize = 0;
    input in;                    // open while bytes remain to be read

    reader() = default;
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;
    ~reader();
};

// Opens the file at a host path; nothing is read yet. False when it cannot be opened (error tells why)
// or is refused: not a regular file, or larger than maxsize, 0 for no bound (refusal says which, error 0).
bool openreader(reader& r, const std::string& hostpath, const std::string& reportname, uint64_t maxsize);
// The same with no bound, for a file read in steps with fillreader (an image).
bool openprefix(reader& r, const std::string& hostpath, const std::string& reportname);
// Makes the file's bytes up to n readable, or all it has when it is shorter, keeping those already
// read; the cursor stays. From a fresh open, data then holds the file from its first byte. False on a
// read error (error). Bytes already there, as with memreader, are kept as they are.
bool fillreader(reader& r, size_t n);
// The next n bytes without moving the cursor (read in when needed); null when fewer are left.
const uint8_t* peek(reader& r, size_t n);
// A reader over bytes already in memory, not copied.
void memreader(reader& r, const uint8_t* data, size_t size, const std::string& reportname);
// Releases what the reader holds and resets it.
void closereader(reader& r);

// A member of an archive is checked against its checksum only once it is read to its end. This reads
// what is left of it, unkept (the reader's last read): false when the member is damaged, this read or an
// earlier one having failed, with the line in refusal. True for a file, bytes in memory, or a member
// read to its end without fault.
bool readtoend(reader& r);
// A loader's reading of r, read(ctx) giving its status: a file's as it is; a member's with the loader's
// lines held until the member has been read to its end, so that a damaged member is told as damaged,
// in one line, in place of whatever its bytes made the loader say (the status then failed).
// read is called directly, never through a pointer: on the page a read may wait for a fetch, and the
// build's asyncify cannot wait across a call through a pointer (the page stopped at "unreachable").
struct heldlines {
    struct held {
        reportkind kind;
        std::string line;
    };
    std::vector<held> lines;
};
loadctx holdlines(const loadctx& c, heldlines& h);
int32_t tellheld(const loadctx& c, reader& r, int32_t failed, int32_t status, const heldlines& h);
template <typename F>
int32_t readchecked(const loadctx& c, reader& r, int32_t failed, F&& read) {
    if (!r.in.member) return read(c);
    heldlines h;
    const int32_t status = read(holdlines(c, h));
    return tellheld(c, r, failed, status, h);
}

// A failed open or read, through the loader's sink: the refusal's line, or the standard error report
// under the label with the reader's error.
void reportopen(const loadctx& c, const reader& r, const char* label);

// Bytes between the cursor and the end of the file, read or not.
inline size_t bytesleft(const reader& r) { return r.failed ? 0 : r.end - r.pos; }

// True when n bytes are left; otherwise sets the error. Checks a count before anything is allocated.
bool need(reader& r, size_t n, const char* what);
// The next n bytes, the cursor moved past them; null (the error set) when fewer are left.
const uint8_t* take(reader& r, size_t n, const char* what);

uint8_t readu8(reader& r, const char* what);
uint16_t readu16(reader& r, const char* what);
int16_t reads16(reader& r, const char* what);
float readf32(reader& r, const char* what);
vec3 readvec3(reader& r, const char* what);
void readbytes(reader& r, void* out, size_t n, const char* what);

// Reads a zero-terminated string, the zero included. False (and nothing stored) when the file ends first
// or the string holds more than maxlen bytes before its zero; the error then says which.
bool readstring(reader& r, std::string& out, size_t maxlen, const char* what);

// "data/1.plm: file ends inside the vertex list of object 'bod' (byte 5123)"
std::string readerror(const reader& r);
// Sets the error by hand for a field that is present but unusable (a name too long, an index out of range).
void failreader(reader& r, const std::string& why);

// Little-endian fields at a pointer into bytes that take handed out.
inline uint16_t getu16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline int16_t gets16(const uint8_t* p) { return int16_t(getu16(p)); }
inline float getf32(const uint8_t* p) {
    uint32_t bits;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&bits, p, 4);
#else
    bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
#endif
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
inline vec3 getvec3(const uint8_t* p) { return vset(getf32(p), getf32(p + 4), getf32(p + 8)); }
