#pragma once
// The one byte reader every loader shares: the whole file in memory and a bounded cursor over it.
// Fields are read little-endian one at a time. The first read past the end sets a sticky error that
// records what was being read and where; later reads return zero. Loaders check it once, where they
// return, and print it with readerror.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "math/vecmath.h"

struct reader {
    std::string file;            // the name used in reports
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    bool failed = false;
    std::string what;            // what was being read when the end came
    size_t failpos = 0;
};

// Reads the whole file at a host path. False when it cannot be opened or read; errno tells why.
bool openreader(reader& r, const std::string& hostpath, const std::string& reportname);
// A reader over bytes already in memory (fuzzing, tests).
void memreader(reader& r, const uint8_t* data, size_t size, const std::string& reportname);

inline size_t bytesleft(const reader& r) { return r.failed ? 0 : r.bytes.size() - r.pos; }

// True when n bytes are left; otherwise sets the error. Checks a count before anything is allocated.
bool need(reader& r, size_t n, const char* what);

uint8_t readu8(reader& r, const char* what);
int8_t reads8(reader& r, const char* what);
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
