#pragma once
// The pool of material images: 128 slots, a byte budget charged at 4 bytes a pixel, texture names equal
// to slot numbers. The GL upload goes through a seam so that a program without a GL context
// (mirewort-info) loads the pool with nothing uploaded.
#include <cstdint>
#include <string>

#include "io/loadctx.h"

struct texslot {
    char* name = nullptr;      // the rewritten path the image was loaded from
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* pixels = nullptr; // rows bottom-up, bytes as in the file
    int32_t used = 0;
    int32_t glname = 0;
    int32_t depth = 0;         // bits per pixel of the file: 32 when it has alpha
};

// Uploads a slot's pixels under a texture name; depth is the file's bits per pixel (24 or 32).
using texuploadfn = void (*)(uint32_t texname, const texslot& slot, int32_t depth);
// The upload sequence of the pool, on the current GL context.
void gltexupload(uint32_t texname, const texslot& slot, int32_t depth);

struct texpool {
    uint8_t* block = nullptr;
    int32_t size = 0;
    int32_t left = 0;
    texslot slots[128];
    int32_t usedcount = 0;
    int32_t status = 0;
    texuploadfn upload = gltexupload;  // null: load without uploading

    texpool() = default;
    texpool(const texpool&) = delete;
    texpool& operator=(const texpool&) = delete;
    ~texpool();
};

void reserve(texpool& pool, int32_t bytes);
std::string gfxpath(const char* name);
// The image files are found in the context's root and its lines go to its sink.
texslot* gettexture(const loadctx& c, texpool& pool, const char* name);
// Starts bringing the image gettexture will load for that name, where files come from elsewhere.
void prefetchtexture(const loadctx& c, const char* name);
// What loadtga and readtga return.
enum tgaresult : int32_t {
    tga_loaded = 0,
    tga_unreadable = 1,  // not opened or read, outside gfx/, or a depth other than 24 or 32
    tga_poolempty = 2,   // the pool's budget cannot take the pixels
    tga_nomemory = 3,    // the pixels not allocated
};
int32_t loadtga(const loadctx& c, texpool& pool, const char* path, texslot& slot, int32_t texname);
// The same from an opened reader (openprefix: read as far as the header says) or one over bytes in memory.
struct reader;
int32_t readtga(const loadctx& c, texpool& pool, reader& r, const char* path, texslot& slot, int32_t texname);
